#include "cmd/action.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "internal/cluster.h"
#include "internal/db.h"
#include "internal/doctor.h"
#include "internal/extract.h"
#include "internal/func.h"
#include "internal/helm.h"
#include "internal/help.h"
#include "internal/k3s.h"
#include "internal/kind.h"
#include "internal/names.h"
#include "internal/services.h"
#include "internal/values.h"
#include "internal/version.h"
#include "utils/dry_run.h"
#include "utils/output.h"
#include "utils/run_log.h"
#include "utils/settings.h"
#include "utils/text.h"

namespace {

// The option values of one run, with the target word when there is one.
struct Options {
  std::string folder, release, ns, branch, target, jobs, database, arch, version, confFile, user,
      password;
  bool build = false;
  std::optional<std::string> targetWord;
};

// A row of the table with the entry that runs its command and how that
// command's failure is reported.
struct Command {
  CommandRow row;
  Status (*entry)(const Options&);
  ErrorReport report;
};

constexpr ErrorReport kHelp = ErrorReport::WithHelp;
constexpr ErrorReport kLine = ErrorReport::LineOnly;

Status helpSection(const Options& o) {
  printHelpFor(o.targetWord.value_or(""));
  return std::nullopt;
}

// A missing values file, or a branch or make target the build refuses, is
// reported before the teardown.
Status startAll(const Options& o) {
  if (auto error = requireValuesFile(o.folder, o.release)) return error;
  if (o.build) {
    if (auto error = checkBuildOptions(o.branch, o.target, o.jobs)) return error;
  }
  return Start(o.folder, o.release, o.ns, o.branch, o.build, o.target, o.jobs);
}

// The command table: rows are tried in order by action word, then by target word;
// a command no row takes is a usage error. The summaries are the help's where its
// listings name the command.
constexpr Command kCommands[] = {
    {{"help", kAnyTarget, "", "Show this help message"}, helpSection, kLine},
    {{"stop", kAnyTarget, "f r n dry-run", "Stop velmora k8s"},
     [](const Options& o) { return Stop(o.folder, o.release, o.ns); },
     kLine},
    {{"start", kAnyTarget, "f r n b t j build dry-run", "Start velmora k8s"}, startAll, kLine},
    {{"doctor", kAnyTarget, "f r", "Check this host for what velmora k8s needs"},
     [](const Options& o) { return Check_Host(o.folder, o.release); },
     kLine},
    {{"version", kAnyTarget, "", "Show the versions of tq-k8s and of what it deploys"},
     [](const Options&) { return Show_Version(); },
     kLine},

    {{"create", "db", "f r n d m M dry-run", "Add datas in db"},
     [](const Options& o) {
       return Create_DB(o.folder, o.release, o.ns, o.database, o.user, o.password);
     },
     kHelp},
    {{"create", "helm", "f r n dry-run",
      "Install a helm release for the given environment (default: dev)"},
     [](const Options& o) { return Create_Helm(o.folder, o.release, o.ns); },
     kHelp},
    {{"create", "values", "f r c dry-run", "Create a new values release yaml"},
     [](const Options& o) { return Create_Values(o.folder, o.release, o.confFile); },
     kHelp},
    {{"create", "cluster", "f r dry-run", "Create a new kind cluster"},
     [](const Options& o) { return Create_Cluster(o.folder, o.release); },
     kHelp},
    {{"create", "services", "f r b t j build dry-run", "Build all velmora services"},
     [](const Options& o) {
       return Create_Service(o.folder, o.release, o.branch, o.target, o.jobs, o.build);
     },
     kHelp},

    {{"delete", "db", "r n d m M dry-run", "Delete datas in db"},
     [](const Options& o) { return Delete_DB(o.release, o.ns, o.database, o.user, o.password); },
     kHelp},
    {{"delete", "helm", "r n dry-run",
      "Uninstall a helm release for the given environment (default: dev)"},
     [](const Options& o) { return Delete_Helm(o.release, o.ns); },
     kHelp},
    {{"delete", "cluster", "f r dry-run", "Delete the kind cluster"},
     [](const Options& o) { return Delete_Cluster(o.folder, o.release); },
     kHelp},

    {{"extract", "charts", "dry-run", "Write the embedded chart into ./velmora-chart"},
     [](const Options&) { return dryRun() ? std::nullopt : ExtractTrees("assets", kChartFolder); },
     kHelp},

    {{"install", "k3s", "dry-run", "Install k3s"},
     [](const Options&) { return Install_K3S(); },
     kHelp},
    {{"install", "helm", "dry-run", "Install Helm"},
     [](const Options&) { return Install_Helm(); },
     kHelp},
    {{"install", "kind", "a v dry-run", "Install kind"},
     [](const Options& o) { return Install_Kind(o.arch, o.version); },
     kHelp},
    {{"install", kAnyTarget, "a v dry-run", "Install velmora dependancies [arch] [version]"},
     [](const Options& o) { return Install_Func(o.arch, o.version); },
     kLine},

    {{"upgrade", "db", "f r n d m M dry-run", "Replace datas in db"},
     [](const Options& o) {
       return Upgrade_DB(o.folder, o.release, o.ns, o.database, o.user, o.password);
     },
     kHelp},
    {{"upgrade", "helm", "f r n dry-run",
      "Upgrade a helm release for the given environment (default: dev)"},
     [](const Options& o) { return Upgrade_Helm(o.folder, o.release, o.ns); },
     kHelp},
};

// The table's rows without their entries, as commandTable shows them.
constexpr auto kRows = [] {
  std::array<CommandRow, std::size(kCommands)> rows{};
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = kCommands[i].row;
  return rows;
}();

bool takes(const CommandRow& row, const std::optional<std::string>& target) {
  if (row.target == kAnyTarget) return true;
  return target && *target == row.target;
}

// The table's command nearest to `words`, word by word: the action word, then
// when the action takes only certain target words the target word; empty when
// no command is near.
std::string nearestCommand(const std::vector<std::string>& words) {
  std::vector<std::string> actions;
  for (const CommandRow& row : kRows) actions.emplace_back(row.action);
  const bool knownAction = std::find(actions.begin(), actions.end(), words[0]) != actions.end();
  const std::string action = knownAction ? words[0] : nearMiss(words[0], actions);
  if (action.empty()) return "";
  std::vector<std::string> targets;
  for (const CommandRow& row : kRows) {
    if (row.action != action) continue;
    if (row.target == kAnyTarget) return action;
    targets.emplace_back(row.target);
  }
  if (words.size() < 2) return "";
  const bool knownTarget = std::find(targets.begin(), targets.end(), words[1]) != targets.end();
  const std::string target = knownTarget ? words[1] : nearMiss(words[1], targets);
  return target.empty() ? "" : action + " " + target;
}

// Prints the full help and, on standard error, the unknown command with the
// table's nearest command when one is near.
void reportUnknownCommand(const std::vector<std::string>& words) {
  Help_Func();
  std::string typed = words[0];
  if (words.size() >= 2) typed += " " + words[1];
  std::string line = "tq-k8s: unknown command " + quote(typed);
  if (std::string nearest = nearestCommand(words); !nearest.empty())
    line += " (did you mean " + quote(nearest) + "?)";
  printErrorLine(line);
}

// Index of the first word the option parser reads.
size_t optionWindowStart(const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  if (words.size() >= 2 &&
      (verb == "start" || verb == "help" || verb == "stop" || verb == "doctor"))
    return 1;
  if (words.size() >= 3) return 2;
  return 0;
}

// True when any word is the dry-run switch, read by the option parser or not (a
// target word, a word after a plain word or "--"): running for real what the
// operator asked only to see, such as "install -dry-run", cannot be undone.
bool namesDryRun(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return word == "-dry-run" || word == "--dry-run";
  });
}

// `folder` with a leading "~" (alone or before "/") replaced by HOME, as bash
// expands it at the start of a word; as it is when HOME is unset.
std::string withHomeExpanded(const std::string& folder) {
  const char* home = getenv("HOME");
  if (!home || !(folder == "~" || folder.starts_with("~/"))) return folder;
  return home + folder.substr(1);
}

}  // namespace

std::span<const CommandRow> commandTable() { return kRows; }

bool readsOption(const CommandRow& row, std::string_view name) {
  std::string_view rest = row.options;
  while (!rest.empty()) {
    const size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

ActionEnd action(const std::string& program, const std::vector<std::string>& words) {
  OptionSet options(program);
  const auto& folder = options.text("f", ".", "Folder to reach config/datas");
  const auto& release = options.text("r", "dev", "Release name in run");
  const auto& ns = options.text("n", "dev", "Namespace in run");
  const auto& branch = options.text("b", "main", "Git branch/version of a TQ build");
  const auto& target = options.text("t", "all", "Makefile build up mode");
  const auto& jobs =
      options.text("j", "1", "Number of service builds at once (0: one per processor)");
  const auto& database = options.text("d", "velmora", "DBName in use");
  const auto& arch = options.text("a", "amd64", "Arch expected");
  const auto& version = options.text("v", settings::kKindVersion, "version of arch");
  const auto& confFile = options.text("c", "", "Configuration files to map");
  const auto& user = options.text("m", "admin", "Mongo user");
  const auto& password =
      options.text("M", settings::kMongoAdminPassword, "Mongo password", ShowDefault::No);
  const auto& build = options.flag("build", "build mode");
  const auto& dryRunFlag =
      options.flag("dry-run", "show the host commands, run none, write nothing");

  const auto read = std::span(words).subspan(optionWindowStart(words));
  std::vector<std::string> window(read.begin(), read.end());
  if (ParseEnd end = options.parse(window); end != ParseEnd::Done)
    return {end, false, std::nullopt};
  setDryRun(dryRunFlag || namesDryRun(words));

  const Options values{withHomeExpanded(folder),
                       release,
                       ns,
                       branch,
                       target,
                       jobs,
                       database,
                       arch,
                       version,
                       confFile,
                       user,
                       password,
                       build,
                       words.size() >= 2 ? std::optional(words[1]) : std::nullopt};
  for (const Command& command : kCommands) {
    const CommandRow& row = command.row;
    if (row.action != words[0] || !takes(row, values.targetWord)) continue;
    // A release name no command may use is refused before anything runs.
    if (readsOption(row, "r")) {
      if (auto error = checkReleaseName(values.release))
        return {ParseEnd::Done, false, error, command.report};
    }
    return {ParseEnd::Done, false, command.entry(values), command.report};
  }
  reportUnknownCommand(words);
  return {ParseEnd::Done, true, std::nullopt};
}

int runCommandLine(const std::string& program, const std::vector<std::string>& words) {
  if (words.empty()) {
    Help_Func();
    printLine("Error: Not enough arguments");
    return 2;
  }
  beginRunLog(words);
  ActionEnd end = action(program, words);
  if (end.parse == ParseEnd::Invalid || end.unknownCommand) return 2;
  if (!end.error) return 0;
  if (end.report == ErrorReport::WithHelp) printHelpFor(words.size() >= 2 ? words[1] : "");
  printLine("ERROR " + end.error->text);
  printRunLogPath();
  return 1;
}

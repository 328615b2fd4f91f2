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
#include "internal/kube_config.h"
#include "internal/names.h"
#include "internal/release.h"
#include "internal/services.h"
#include "internal/status.h"
#include "internal/up.h"
#include "internal/values.h"
#include "internal/version.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/run_log.h"
#include "utils/settings.h"
#include "utils/text.h"

namespace {

// The option table: each option's definition, in the order of Opt.
constexpr OptionDefinition kOptions[] = {
    {Opt::Folder, "f", ".", "Folder to reach config/datas"},
    {Opt::Release, "r", "dev", "Release name in run"},
    {Opt::Namespace, "n", "dev", "Namespace in run"},
    {Opt::Branch, "b", "main", "Git branch/version of a TQ build"},
    {Opt::Target, "t", "all", "Makefile build up mode"},
    {Opt::Jobs, "j", "1", "Number of service builds at once (0: one per processor)"},
    {Opt::Database, "d", "velmora", "DBName in use"},
    {Opt::Arch, "a", "amd64", "Arch expected"},
    {Opt::Version, "v", settings::kKindVersion, "version of arch"},
    {Opt::ConfFile, "c", "", "Configuration files to map"},
    {Opt::User, "m", "admin", "Mongo user"},
    {Opt::Password, "M", settings::kMongoAdminPassword, "Mongo password", false, ShowDefault::No},
    {Opt::Output, "o", "", "Output format of status (json)"},
    {Opt::Build, "build", "", "build mode", true},
    {Opt::DryRun, "dry-run", "", "show the host commands, run none, write nothing", true},
};

constexpr bool inTableOrder() {
  for (size_t i = 0; i < std::size(kOptions); ++i)
    if (static_cast<size_t>(kOptions[i].id) != i) return false;
  return true;
}
static_assert(inTableOrder(), "the option table follows Opt");

using enum Opt;

// The option values of one run, with the target word when there is one.
struct Options {
  std::string folder, release, ns, branch, target, jobs, database, arch, version, confFile, user,
      password, output;
  bool build = false;
  std::optional<std::string> targetWord;
};

// What a command has read before its entry runs: nothing, or its release (from
// the values file of -f and -r, or of the working folder where -f names the seed
// files), refused before anything runs or, for doctor, handed on with its refusal.
enum class Loads { Nothing, Release, ReleaseOfWorkingFolder, ReleaseWithRefusal };

// Where a command may act: on any release's cluster, or only on the kind cluster
// of this host (it would change this host's cluster for a release elsewhere).
enum class Acts { Anywhere, OnKindClusterOnly };

// A row of the table with what its command loads, the entry that runs it and how
// its failure is reported. An entry of a command that loads nothing is handed an
// empty release.
struct Command {
  CommandRow row;
  Loads loads;
  Needs needs;
  Acts acts;
  Status (*entry)(const Options&, const Result<::Release>&);
  ErrorReport report;
};

constexpr ErrorReport kHelp = ErrorReport::WithHelp;
constexpr ErrorReport kLine = ErrorReport::LineOnly;
constexpr Loads kNothing = Loads::Nothing;
constexpr Loads kRelease = Loads::Release;
constexpr Acts kAnywhere = Acts::Anywhere;
constexpr Acts kKindOnly = Acts::OnKindClusterOnly;

BuildRequest buildRequest(const Options& o) { return {o.branch, o.target, o.jobs, o.build}; }

Status helpSection(const Options& o, const Result<::Release>&) {
  printHelpFor(o.targetWord.value_or(""));
  return std::nullopt;
}

// A branch or make target the build refuses is reported before the teardown.
Status startAll(const Options& o, const Result<::Release>& r) {
  if (o.build) {
    if (auto error = checkBuildOptions(o.branch, o.target, o.jobs)) return error;
  }
  return Start(r.value, buildRequest(o));
}

Status installAll(const Options& o, const Result<::Release>&) {
  return Install_Func(o.arch, o.version);
}

constexpr Needs kCluster = needsOf({Need::ClusterName});
constexpr Needs kClusterAndPort = needsOf({Need::ClusterName, Need::HostPort});
constexpr Needs kFileClusterAndPort =
    needsOf({Need::ValuesFile, Need::ClusterName, Need::HostPort});

// The command table: rows are tried in order by action word, then by target word;
// a command no row takes is a usage error. The summaries are the help's where its
// listings name the command.
constexpr Command kCommands[] = {
    {{"help", kAnyTarget, 0, "Show this help message"}, kNothing, 0, kAnywhere, helpSection, kLine},
    {{"stop", kAnyTarget, optionsOf({Folder, Release, Namespace, DryRun}), "Stop velmora k8s"},
     kRelease,
     kCluster,
     kKindOnly,
     [](const Options&, const Result<::Release>& r) { return Stop(r.value); },
     kLine},
    {{"start", kAnyTarget,
      optionsOf({Folder, Release, Namespace, Branch, Target, Jobs, Build, DryRun}),
      "Start velmora k8s"},
     kRelease,
     kFileClusterAndPort,
     kKindOnly,
     startAll,
     kLine},
    {{"up", kAnyTarget,
      optionsOf({Folder, Release, Namespace, Branch, Target, Jobs, Build, DryRun}),
      "Bring velmora k8s to its files, changing only what differs"},
     kRelease,
     kFileClusterAndPort,
     kAnywhere,
     [](const Options& o, const Result<::Release>& r) { return Up(r.value, buildRequest(o)); },
     kLine},
    {{"doctor", kAnyTarget, optionsOf({Folder, Release, DryRun}),
      "Check this host for what velmora k8s needs"},
     Loads::ReleaseWithRefusal,
     0,
     kAnywhere,
     [](const Options&, const Result<::Release>& r) { return Check_Host(r); },
     kLine},
    {{"status", kAnyTarget, optionsOf({Folder, Release, Namespace, Output}),
      "Show the state of the release"},
     kRelease,
     needsOf({Need::ValuesFile, Need::ClusterName}),
     kAnywhere,
     [](const Options& o, const Result<::Release>& r) { return Show_Status(r.value, o.output); },
     kLine},
    {{"version", kAnyTarget, 0, "Show the versions of tq-k8s and of what it deploys"},
     kNothing,
     0,
     kAnywhere,
     [](const Options&, const Result<::Release>&) { return Show_Version(); },
     kLine},

    {{"create", "db", optionsOf({Folder, Release, Namespace, Database, User, Password, DryRun}),
      "Add datas in db"},
     Loads::ReleaseOfWorkingFolder,
     kCluster,
     kAnywhere,
     [](const Options& o, const Result<::Release>& r) {
       return Create_DB(o.folder, r.value, o.database, o.user, o.password);
     },
     kHelp},
    {{"create", "helm", optionsOf({Folder, Release, Namespace, DryRun}),
      "Install a helm release for the given environment (default: dev)"},
     kRelease,
     kCluster,
     kAnywhere,
     [](const Options&, const Result<::Release>& r) { return Create_Helm(r.value); },
     kHelp},
    {{"create", "values", optionsOf({Folder, Release, ConfFile, DryRun}),
      "Create a new values release yaml"},
     kNothing,
     0,
     kAnywhere,
     [](const Options& o, const Result<::Release>&) {
       return Create_Values(o.folder, o.release, o.confFile);
     },
     kHelp},
    {{"create", "cluster", optionsOf({Folder, Release, DryRun}), "Create a new kind cluster"},
     kRelease,
     kClusterAndPort,
     kKindOnly,
     [](const Options&, const Result<::Release>& r) { return Create_Cluster(r.value); },
     kHelp},
    {{"create", "services", optionsOf({Folder, Release, Branch, Target, Jobs, Build, DryRun}),
      "Build all velmora services"},
     kRelease,
     kClusterAndPort,
     kAnywhere,
     [](const Options& o, const Result<::Release>& r) {
       return Create_Service(r.value, buildRequest(o));
     },
     kHelp},

    {{"delete", "db", optionsOf({Release, Namespace, Database, User, Password, DryRun}),
      "Delete datas in db"},
     Loads::ReleaseOfWorkingFolder,
     kCluster,
     kAnywhere,
     [](const Options& o, const Result<::Release>& r) {
       return Delete_DB(r.value, o.database, o.user, o.password);
     },
     kHelp},
    {{"delete", "helm", optionsOf({Folder, Release, Namespace, DryRun}),
      "Uninstall a helm release for the given environment (default: dev)"},
     kRelease,
     kCluster,
     kAnywhere,
     [](const Options&, const Result<::Release>& r) { return Delete_Helm(r.value); },
     kHelp},
    {{"delete", "cluster", optionsOf({Folder, Release, DryRun}), "Delete the kind cluster"},
     kRelease,
     kCluster,
     kKindOnly,
     [](const Options&, const Result<::Release>& r) { return Delete_Cluster(r.value); },
     kHelp},

    {{"extract", "charts", optionsOf({DryRun}), "Write the embedded chart into ./velmora-chart"},
     kNothing,
     0,
     kAnywhere,
     [](const Options&, const Result<::Release>&) {
       return host().write({std::string("write the chart into ") + kChartFolder,
                            [] { return ExtractTrees("assets", kChartFolder); }});
     },
     kHelp},

    {{"install", "k3s", optionsOf({DryRun}), "Install k3s"},
     kNothing,
     0,
     kAnywhere,
     [](const Options&, const Result<::Release>&) { return Install_K3S(); },
     kHelp},
    {{"install", "helm", optionsOf({Arch, DryRun}), "Install Helm"},
     kNothing,
     0,
     kAnywhere,
     [](const Options& o, const Result<::Release>&) { return Install_Helm(o.arch); },
     kHelp},
    {{"install", "kind", optionsOf({Arch, Version, DryRun}), "Install kind"},
     kNothing,
     0,
     kAnywhere,
     [](const Options& o, const Result<::Release>&) { return Install_Kind(o.arch, o.version); },
     kHelp},
    {{"install", "all", optionsOf({Arch, Version, DryRun}),
      "Install velmora dependancies [arch] [version]"},
     kNothing,
     0,
     kAnywhere,
     installAll,
     kLine},
    {{"install", kNoTarget, optionsOf({Arch, Version, DryRun}),
      "Install velmora dependancies [arch] [version]"},
     kNothing,
     0,
     kAnywhere,
     installAll,
     kLine},

    {{"upgrade", "db", optionsOf({Folder, Release, Namespace, Database, User, Password, DryRun}),
      "Replace datas in db"},
     Loads::ReleaseOfWorkingFolder,
     kCluster,
     kAnywhere,
     [](const Options& o, const Result<::Release>& r) {
       return Upgrade_DB(o.folder, r.value, o.database, o.user, o.password);
     },
     kHelp},
    {{"upgrade", "helm", optionsOf({Folder, Release, Namespace, DryRun}),
      "Upgrade a helm release for the given environment (default: dev)"},
     kRelease,
     kCluster,
     kAnywhere,
     [](const Options&, const Result<::Release>& r) { return Upgrade_Helm(r.value); },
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
  if (row.target == kNoTarget) return !target || target->starts_with('-');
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
    if (row.target != kNoTarget) targets.emplace_back(row.target);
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

// The command of `words`: the first row of its action that takes its target
// word, or none.
const Command* findCommand(const std::vector<std::string>& words) {
  const std::optional<std::string> target =
      words.size() >= 2 ? std::optional(words[1]) : std::nullopt;
  for (const Command& command : kCommands) {
    if (command.row.action == words[0] && takes(command.row, target)) return &command;
  }
  return nullptr;
}

// How many words name the command of `row`: the action, and the target word of
// a row that takes one (or of help, whose target word names a section).
size_t commandWordCount(const CommandRow& row, const std::vector<std::string>& words) {
  if (row.target == kNoTarget) return 1;
  if (row.target != kAnyTarget || (row.action == "help" && words.size() >= 2)) return 2;
  return 1;
}

// Reports a word the options left unread, with what the operator may have meant:
// a switch's value written with "=", or a release name as -r's value.
void reportUnexpectedWord(const CommandRow& row, const std::vector<std::string>& words,
                          size_t unread, const std::string& switchBefore) {
  std::string command(row.action);
  if (row.target != kAnyTarget && row.target != kNoTarget) command.append(" ").append(row.target);
  const std::string& word = words[unread];
  std::string line = "tq-k8s: unexpected word " + quote(word) + " after " + command;
  const bool afterEnd = unread > 0 && words[unread - 1] == "--";
  if (!switchBefore.empty() && !afterEnd && isSwitchValue(word))
    line += " (did you mean -" + switchBefore + "=" + word + "?)";
  else if (readsOption(row, "r") && !checkReleaseName(word))
    line += " (did you mean -r " + word + "?)";
  printErrorLine(line);
}

// `folder` with a leading "~" (alone or before "/") replaced by HOME, as bash
// expands it at the start of a word; as it is when HOME is unset.
std::string withHomeExpanded(const std::string& folder) {
  const char* home = getenv("HOME");
  if (!home || !(folder == "~" || folder.starts_with("~/"))) return folder;
  return home + folder.substr(1);
}

// True for a word the option parser reads as the dry-run switch: "-dry-run" or
// "--dry-run", alone or with "=<value>".
bool isDryRunSpelling(std::string_view word) {
  if (word.starts_with("--")) word.remove_prefix(1);
  return word == "-dry-run" || word.starts_with("-dry-run=");
}

// The release `command` loads, checked as its row says: for a command that acts
// only on the kind cluster of this host, and for -build, a release elsewhere is
// refused. An empty release for a command that loads none.
Result<::Release> loadReleaseFor(const Command& command, const Options& o) {
  if (command.loads == Loads::Nothing) return {};
  const std::string folder = command.loads == Loads::ReleaseOfWorkingFolder ? "." : o.folder;
  Result<::Release> loaded = loadRelease(folder, o.release, o.ns, command.needs);
  if (loaded.error) return loaded;
  std::string words(command.row.action);
  if (command.row.target != kAnyTarget) words.append(" ").append(command.row.target);
  if (command.acts == Acts::OnKindClusterOnly)
    loaded.error = refuseElsewhere(loaded.value, words,
                                   "use tq-k8s up, or create helm, upgrade helm and delete helm");
  else if (o.build && readsOption(command.row, "build"))
    loaded.error = refuseElsewhere(loaded.value, "-build", "run " + words + " without -build");
  return loaded;
}

}  // namespace

std::span<const CommandRow> commandTable() { return kRows; }

bool readsOption(const CommandRow& row, std::string_view name) {
  for (const OptionDefinition& option : kOptions) {
    if (option.name == name) return (row.options & optionsOf({option.id})) != 0;
  }
  return false;
}

std::span<const OptionDefinition> optionTable() { return kOptions; }

ActionEnd action(const std::string& program, const std::vector<std::string>& words) {
  OptionSet options(program);
  std::array<const std::string*, std::size(kOptions)> texts{};
  std::array<const bool*, std::size(kOptions)> switches{};
  for (const OptionDefinition& option : kOptions) {
    const auto at = static_cast<size_t>(option.id);
    if (option.isSwitch)
      switches[at] = &options.flag(std::string(option.name), std::string(option.usage));
    else
      texts[at] = &options.text(std::string(option.name), std::string(option.defaultValue),
                                std::string(option.usage), option.show);
  }
  // Options before any command word: a help request or an option error.
  const Command* command = findCommand(words);
  if (!command && words[0].starts_with('-')) {
    if (ParseEnd end = options.parse(words); end != ParseEnd::Done)
      return {end, false, std::nullopt};
  }
  if (!command) {
    reportUnknownCommand(words);
    return {ParseEnd::Done, true, std::nullopt};
  }
  const CommandRow& row = command->row;
  const size_t first = commandWordCount(row, words);
  const std::vector<std::string> window(words.begin() + static_cast<long>(first), words.end());
  if (ParseEnd end = options.parse(window); end != ParseEnd::Done)
    return {end, false, std::nullopt};
  if (options.firstUnread() < window.size() && row.action != "help") {
    reportUnexpectedWord(row, words, first + options.firstUnread(), options.switchBeforeUnread());
    return {ParseEnd::Invalid, false, std::nullopt};
  }
  for (const OptionDefinition& option : kOptions) {
    const auto at = static_cast<size_t>(option.id);
    if (option.isSwitch || !readsOption(row, option.name) || !isDryRunSpelling(*texts[at]))
      continue;
    printErrorLine("tq-k8s: -" + std::string(option.name) + " took " + quote(*texts[at]) +
                   " as its value: give -" + std::string(option.name) + " a value before it");
    return {ParseEnd::Invalid, false, std::nullopt};
  }
  if (auto format = *texts[static_cast<size_t>(Output)]; !format.empty() && format != "json") {
    printErrorLine("tq-k8s: unknown output format " + quote(format) + " for -o (json)");
    return {ParseEnd::Invalid, false, std::nullopt};
  }
  if (*switches[static_cast<size_t>(DryRun)]) planHost();
  // kubectl from k3s reads k3s's own file when KUBECONFIG is unset: every command
  // is told the operator's kube config, so that every tool reads the same one.
  addToEveryCommand(kubeConfigSetting());
  rememberKubeConfig();

  auto text = [&](Opt option) { return *texts[static_cast<size_t>(option)]; };
  const Options values{withHomeExpanded(text(Folder)),
                       text(Opt::Release),
                       text(Namespace),
                       text(Branch),
                       text(Target),
                       text(Jobs),
                       text(Database),
                       text(Arch),
                       text(Version),
                       text(ConfFile),
                       text(User),
                       text(Password),
                       text(Output),
                       *switches[static_cast<size_t>(Build)],
                       words.size() >= 2 ? std::optional(words[1]) : std::nullopt};
  // A release or namespace name no command may use is refused before anything runs.
  if (readsOption(row, "r")) {
    if (auto error = checkReleaseName(values.release))
      return {ParseEnd::Done, false, error, command->report};
  }
  if (readsOption(row, "n")) {
    if (auto error = checkNamespace(values.ns))
      return {ParseEnd::Done, false, error, command->report};
  }
  Result<::Release> release = loadReleaseFor(*command, values);
  if (release.error && command->loads != Loads::ReleaseWithRefusal)
    return {ParseEnd::Done, false, release.error, command->report};
  return {ParseEnd::Done, false, command->entry(values, release), command->report};
}

int runCommandLine(const std::string& program, const std::vector<std::string>& words) {
  if (words.empty()) {
    Help_Func();
    printLine("Error: Not enough arguments");
    return 2;
  }
  // The commands that only look at the host write no log either.
  if (words[0] != "doctor" && words[0] != "status") beginRunLog(words);
  ActionEnd end = action(program, words);
  if (end.parse == ParseEnd::Invalid || end.unknownCommand) return 2;
  if (!end.error) return 0;
  if (end.error->text == kNotReady) return 1;
  if (end.report == ErrorReport::WithHelp) printHelpFor(words.size() >= 2 ? words[1] : "");
  printLine("ERROR " + end.error->text);
  printRunLogPath();
  return 1;
}

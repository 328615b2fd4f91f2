#include "cmd/action.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "internal/cluster.h"
#include "internal/db.h"
#include "internal/extract.h"
#include "internal/func.h"
#include "internal/helm.h"
#include "internal/help.h"
#include "internal/k3s.h"
#include "internal/kind.h"
#include "internal/names.h"
#include "internal/services.h"
#include "internal/values.h"
#include "utils/output.h"
#include "utils/settings.h"

namespace {

// The option values of one run, with the target word when there is one.
struct Options {
  std::string folder, release, ns, branch, target, database, arch, version, confFile, user,
      password;
  bool build = false;
  std::optional<std::string> targetWord;
};

// Whether `action` returns what a row's entry returned, or success whatever it returned.
enum class Passes { Result, Success };

// The targets a row takes besides one word: no target word at all, and any
// target word (or none) that the action's earlier rows do not take.
constexpr char kNoTarget[] = "(none)";
constexpr char kAnyTarget[] = "(any)";

struct Command {
  std::string_view action;
  const char* target;  // a word, kNoTarget or kAnyTarget
  Status (*entry)(const Options&);
  Passes passes;
};

Status fullHelp(const Options&) {
  Help_Func();
  return std::nullopt;
}

Status nothing(const Options&) { return std::nullopt; }

Status helpSection(const Options& o) {
  printHelpFor(o.targetWord.value_or(""));
  return std::nullopt;
}

// A branch or make target the build refuses is reported before the teardown:
// the only error start passes on, since Start's own result is not.
Status startAll(const Options& o) {
  if (o.build) {
    if (auto error = checkBuildOptions(o.branch, o.target)) return error;
  }
  (void)Start(o.folder, o.release, o.ns, o.branch, o.build, o.target);
  return std::nullopt;
}

// The command table: rows are tried in order by action word, then by target word;
// an action word no row names prints the full help.
constexpr Command kCommands[] = {
    {"help", kAnyTarget, helpSection, Passes::Success},
    {"stop", kAnyTarget, [](const Options& o) { return Stop(o.folder, o.release, o.ns); },
     Passes::Success},
    {"start", kAnyTarget, startAll, Passes::Result},

    {"create", "db",
     [](const Options& o) {
       return Create_DB(o.folder, o.release, o.ns, o.database, o.user, o.password);
     },
     Passes::Result},
    {"create", "helm", [](const Options& o) { return Create_Helm(o.folder, o.release, o.ns); },
     Passes::Result},
    {"create", "values",
     [](const Options& o) { return Create_Values(o.folder, o.release, o.confFile); },
     Passes::Result},
    {"create", "cluster", [](const Options& o) { return Create_Cluster(o.folder, o.release); },
     Passes::Result},
    {"create", "services",
     [](const Options& o) {
       return Create_Service(o.folder, o.release, o.branch, o.target, o.build);
     },
     Passes::Result},
    {"create", kNoTarget, nothing, Passes::Success},
    {"create", kAnyTarget, fullHelp, Passes::Success},

    {"delete", "db",
     [](const Options& o) { return Delete_DB(o.release, o.ns, o.database, o.user, o.password); },
     Passes::Result},
    {"delete", "helm", [](const Options& o) { return Delete_Helm(o.release, o.ns); },
     Passes::Result},
    {"delete", "cluster", [](const Options& o) { return Delete_Cluster(o.folder, o.release); },
     Passes::Result},
    {"delete", kAnyTarget, fullHelp, Passes::Success},

    {"extract", "charts", [](const Options&) { return ExtractTrees("assets", kChartFolder); },
     Passes::Result},
    {"extract", kAnyTarget, nothing, Passes::Success},

    {"install", "k3s", [](const Options&) { return Install_K3S(); }, Passes::Result},
    {"install", "helm", [](const Options&) { return Install_Helm(); }, Passes::Result},
    {"install", "kind", [](const Options& o) { return Install_Kind(o.arch, o.version); },
     Passes::Result},
    {"install", kAnyTarget, [](const Options& o) { return Install_Func(o.arch, o.version); },
     Passes::Success},

    {"upgrade", "db",
     [](const Options& o) {
       return Upgrade_DB(o.folder, o.release, o.ns, o.database, o.user, o.password);
     },
     Passes::Result},
    {"upgrade", "helm", [](const Options& o) { return Upgrade_Helm(o.folder, o.release, o.ns); },
     Passes::Result},
    {"upgrade", kAnyTarget, fullHelp, Passes::Success},
};

// Whether a row's entry reads the release name: start, stop, and every create,
// delete and upgrade of a target it names.
bool readsRelease(const Command& row) {
  if (row.action == "start" || row.action == "stop") return true;
  const bool named = row.target != kNoTarget && row.target != kAnyTarget;
  return named && (row.action == "create" || row.action == "delete" || row.action == "upgrade");
}

bool takes(const Command& row, const std::optional<std::string>& target) {
  if (row.target == kAnyTarget) return true;
  if (row.target == kNoTarget) return !target;
  return target && *target == row.target;
}

// Index of the first word the option parser reads.
size_t optionWindowStart(const std::vector<std::string>& words) {
  const std::string& verb = words[0];
  if (words.size() >= 2 && (verb == "start" || verb == "help" || verb == "stop")) return 1;
  if (words.size() >= 3) return 2;
  return 0;
}

// `folder` with a leading "~" (alone or before "/") replaced by HOME, as bash
// expands it at the start of a word; as it is when HOME is unset.
std::string withHomeExpanded(const std::string& folder) {
  const char* home = getenv("HOME");
  if (!home || !(folder == "~" || folder.starts_with("~/"))) return folder;
  return home + folder.substr(1);
}

}  // namespace

ActionEnd action(const std::string& program, const std::vector<std::string>& words) {
  OptionSet options(program);
  const auto& folder = options.text("f", ".", "Folder to reach config/datas");
  const auto& release = options.text("r", "dev", "Release name in run");
  const auto& ns = options.text("n", "dev", "Namespace in run");
  const auto& branch = options.text("b", "main", "Git branch/version of a TQ build");
  const auto& target = options.text("t", "all", "Makefile build up mode");
  const auto& database = options.text("d", "velmora", "DBName in use");
  const auto& arch = options.text("a", "amd64", "Arch expected");
  const auto& version = options.text("v", "v0.31.0", "version of arch");
  const auto& confFile = options.text("c", "", "Configuration files to map");
  const auto& user = options.text("m", "admin", "Mongo user");
  const auto& password =
      options.text("M", settings::kMongoAdminPassword, "Mongo password", ShowDefault::No);
  const auto& build = options.flag("build", "build mode");

  std::vector<std::string> window(words.begin() + optionWindowStart(words), words.end());
  if (ParseEnd end = options.parse(window); end != ParseEnd::Done) return {end, std::nullopt};

  const Options values{withHomeExpanded(folder),
                       release,
                       ns,
                       branch,
                       target,
                       database,
                       arch,
                       version,
                       confFile,
                       user,
                       password,
                       build,
                       words.size() >= 2 ? std::optional(words[1]) : std::nullopt};
  for (const Command& row : kCommands) {
    if (row.action != words[0] || !takes(row, values.targetWord)) continue;
    // A release name no command may use is refused before anything runs, even
    // where the entry's own result is not passed on.
    if (readsRelease(row)) {
      if (auto error = checkReleaseName(values.release)) return {ParseEnd::Done, error};
    }
    Status error = row.entry(values);
    return {ParseEnd::Done, row.passes == Passes::Result ? error : std::nullopt};
  }
  Help_Func();
  return {ParseEnd::Done, std::nullopt};
}

int runCommandLine(const std::string& program, const std::vector<std::string>& words) {
  if (words.empty()) {
    Help_Func();
    printLine("Error: Not enough arguments");
    return 0;
  }
  ActionEnd end = action(program, words);
  if (end.parse == ParseEnd::Invalid) return 2;
  if (end.error) {
    printHelpFor(words.size() >= 2 ? words[1] : "");
    printLine("ERROR " + end.error->text);
  }
  return 0;
}

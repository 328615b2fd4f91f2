#include "cmd/action.h"

#include <cstdio>
#include <cstdlib>

#include "cmd/flags.h"
#include "internal/cluster.h"
#include "internal/db.h"
#include "internal/extract.h"
#include "internal/func.h"
#include "internal/helm.h"
#include "internal/help.h"
#include "internal/k3s.h"
#include "internal/kind.h"
#include "internal/services.h"
#include "internal/values.h"
#include "utils/output.h"
#include "utils/settings.h"

namespace {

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

Status action(const std::string& program, const std::vector<std::string>& words) {
  OptionSet options(program);
  const auto& folderOption = options.text("f", ".", "Folder to reach config/datas");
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
  switch (options.parse(window)) {
    case ParseEnd::Done: break;
    case ParseEnd::Help: std::exit(0);
    case ParseEnd::Invalid: std::exit(2);
  }

  const std::string folder = withHomeExpanded(folderOption);
  const std::string& verb = words[0];
  const bool hasObject = words.size() >= 2;
  const std::string object = hasObject ? words[1] : "";

  if (verb == "help") {
    printHelpFor(object);
    return std::nullopt;
  }
  if (verb == "stop") {
    (void)Stop(folder, release, ns);
    return std::nullopt;
  }
  if (verb == "start") {
    // Refused before the teardown, and reported, since start passes no error on.
    if (build) {
      if (auto error = checkBuildOptions(branch, target)) return error;
    }
    (void)Start(folder, release, ns, branch, build, target);
    return std::nullopt;
  }
  if (verb == "create") {
    if (!hasObject) return std::nullopt;
    if (object == "db") return Create_DB(folder, release, ns, database, user, password);
    if (object == "helm") return Create_Helm(folder, release, ns);
    if (object == "values") return Create_Values(folder, release, confFile);
    if (object == "cluster") return Create_Cluster(folder, release);
    if (object == "services") return Create_Service(folder, release, branch, target, build);
    Help_Func();
    return std::nullopt;
  }
  if (verb == "delete") {
    if (object == "db") return Delete_DB(release, ns, database, user, password);
    if (object == "helm") return Delete_Helm(release, ns);
    if (object == "cluster") return Delete_Cluster(folder, release);
    Help_Func();
    return std::nullopt;
  }
  if (verb == "extract") {
    if (object == "charts") return ExtractTrees("assets", "./velmora-chart");
    return std::nullopt;
  }
  if (verb == "install") {
    if (object == "k3s") return Install_K3S();
    if (object == "helm") return Install_Helm();
    if (object == "kind") return Install_Kind(arch, version);
    (void)Install_Func(arch, version);
    return std::nullopt;
  }
  if (verb == "upgrade") {
    if (object == "db") return Upgrade_DB(folder, release, ns, database, user, password);
    if (object == "helm") return Upgrade_Helm(folder, release, ns);
    Help_Func();
    return std::nullopt;
  }
  Help_Func();
  return std::nullopt;
}

void runCommandLine(const std::string& program, const std::vector<std::string>& words) {
  if (words.empty()) {
    Help_Func();
    printLine("Error: Not enough arguments");
    return;
  }
  if (auto error = action(program, words)) {
    printHelpFor(words.size() >= 2 ? words[1] : "");
    printLine("ERROR " + error->text);
  }
}

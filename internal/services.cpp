#include "internal/services.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/exec.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/settings.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

// The service repositories, in build order; each is also its folder's name.
constexpr std::array<std::string_view, 12> REPOS = {
    "tq-auth",   "tq-catalog",   "tq-datacenter", "tq-front",    "tq-monitord",  "tq-peer",
    "tq-shared", "tq-scheduler", "tq-schedulerd", "tq-workflow", "tq-workspace", "tq-discovery"};

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

std::string cloneCommand(const std::string& repo, const std::string& branch) {
  return "git clone --branch " + shellArg(branch) + " " + std::string(settings::kForge) + "/core/" +
         shellWord(repo) + ".git";
}

// "--" after the branch: git takes it for a branch or tag, never for a file to restore.
std::string checkoutCommand(const std::string& repo, const std::string& branch) {
  return "cd " + shellWord(repo) + " && git checkout " + shellArg(branch) + " --";
}

// The make targets -t names: its words, split at blanks (spaces and tabs).
std::vector<std::string> makeTargets(const std::string& text) {
  std::vector<std::string> targets;
  size_t start = 0;
  while ((start = text.find_first_not_of(" \t", start)) != std::string::npos) {
    size_t end = text.find_first_of(" \t", start);
    targets.push_back(text.substr(start, end - start));
    start = end;
  }
  return targets;
}

Error invalidValue(const std::string& value, const char* option, const char* reason) {
  return Error{"invalid value " + quote(value) + " for -" + option + ": " + reason};
}

// A command substitution printing one field of the current kube context.
std::string kubeConfigField(const std::string& jsonPath) {
  return "$(kubectl config view --raw --minify -o jsonpath='{" + jsonPath + "}')";
}

// The repository's make targets run with the cluster's address and credentials
// exported, each target one word; the command substitutions are left for bash to evaluate.
std::string buildCommand(const std::string& repo, const ReleaseSettings& release,
                         const std::string& target) {
  std::string targetWords;
  for (const std::string& word : makeTargets(target)) {
    if (!targetWords.empty()) targetWords += ' ';
    targetWords += shellWord(word);
  }
  return "cd " + shellWord(repo) + " && export CLUSTER_NAME=" + shellWord(release.clusterName) +
         " && export HOST=" + shellWord(release.scheme) + "://" + shellWord(release.host) + ":" +
         shellWord(release.hostPort) +
         " && export KUBERNETES_SERVICE_HOST="
         "$(ip -4 addr show $(ip route | awk '/default/ {print $5}')"
         " | awk '/inet / {print $2}' | cut -d/ -f1)"
         " && export KUBERNETES_SERVICE_PORT=6443"
         " && export KUBE_CA=" +
         kubeConfigField(".clusters[0].cluster.certificate-authority-data") +
         " && export KUBE_CERT=" + kubeConfigField(".users[0].user.client-certificate-data") +
         " && export KUBE_DATA=" + kubeConfigField(".users[0].user.client-key-data") + " && make " +
         targetWords;
}

}  // namespace

Status checkBuildOptions(const std::string& branch, const std::string& target) {
  if (branch.empty()) return invalidValue(branch, "b", "a branch name cannot be empty");
  if (branch.starts_with('-'))
    return invalidValue(branch, "b", "a branch name cannot begin with \"-\"");
  for (const std::string& word : makeTargets(target)) {
    if (word.starts_with('-'))
      return invalidValue(word, "t", "a make target cannot begin with \"-\"");
  }
  return std::nullopt;
}

Status buildService(const std::string& folder, const std::string& release,
                    const std::string& branch, const std::string& target) {
  if (auto error = checkBuildOptions(branch, target)) return error;
  auto read = readReleaseSettings(folder, release, {"clusterName", "hostPort"});
  if (read.error) return read.error;
  const ReleaseSettings& values = read.value;
  for (std::string_view name : REPOS) {
    const std::string repo(name);
    const bool cloned = !isDirectory("./" + repo);
    if (cloned) {
      printLine("Cloning repository: " + repo);
      if (auto error = Exec({cloneCommand(repo, branch)})) return error;
    }
    printLine("Repository '" + repo + "' now exists. Pulling latest changes...");
    if (!cloned) {
      if (auto error = Exec({checkoutCommand(repo, branch)})) return error;
    }
    (void)Exec({"cd " + shellWord(repo) + " && git pull"});
    printLine("Build '" + repo + "'...");
    if (auto error = Exec({buildCommand(repo, values, target)})) {
      printLine("ERR " + error->text);
      return error;
    }
  }
  return std::nullopt;
}

Status Create_Service(const std::string& folder, const std::string& release,
                      const std::string& branch, const std::string& target, bool build) {
  if (!build) return std::nullopt;
  return buildService(folder, release, branch, target);
}

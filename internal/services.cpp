#include "internal/services.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "utils/exec.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/settings.h"
#include "utils/shell.h"

namespace {

// The service repositories, in build order; each is also its folder's name.
constexpr std::array<std::string_view, 12> REPOS = {
    "tq-auth",   "tq-catalog",   "tq-datacenter", "tq-front",    "tq-monitord",  "tq-peer",
    "tq-shared", "tq-scheduler", "tq-schedulerd", "tq-workflow", "tq-workspace", "tq-discovery"};

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

std::string cloneCommand(const std::string& repo) {
  return "git clone " + std::string(settings::kForge) + "/core/" + shellWord(repo) + ".git";
}

// A command substitution printing one field of the current kube context.
std::string kubeConfigField(const std::string& jsonPath) {
  return "$(kubectl config view --raw --minify -o jsonpath='{" + jsonPath + "}')";
}

// The repository's make target run with the cluster's address and credentials
// exported; the command substitutions are left for bash to evaluate.
std::string buildCommand(const std::string& repo, const ReleaseSettings& release,
                         const std::string& target) {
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
         shellWord(target);
}

}  // namespace

// The branch stays in the signature for the callers but is not used: a clone
// takes each repository's default branch and a pull updates whatever branch the
// folder has checked out.
Status buildService(const std::string& folder, const std::string& release,
                    [[maybe_unused]] const std::string& branch, const std::string& target) {
  const ReleaseSettings values = readReleaseSettings(folder, release);
  for (std::string_view name : REPOS) {
    const std::string repo(name);
    if (!isDirectory("./" + repo)) {
      printLine("Cloning repository: " + repo);
      if (auto error = Exec({cloneCommand(repo)})) return error;
    }
    printLine("Repository '" + repo + "' now exists. Pulling latest changes...");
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

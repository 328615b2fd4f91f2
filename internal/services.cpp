#include "internal/services.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/kube_context.h"
#include "utils/host.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/run_log.h"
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

CommandLine cloneCommand(const std::string& repo, const std::string& branch) {
  return CommandLine("git clone --branch ")
      .arg(branch)
      .raw(" ")
      .raw(settings::kForge)
      .raw("/core/")
      .word(repo)
      .raw(".git");
}

// "--" after the branch: git takes it for a branch or tag, never for a file to restore.
CommandLine checkoutCommand(const std::string& repo, const std::string& branch) {
  return CommandLine("cd ").word(repo).raw(" && git checkout ").arg(branch).raw(" --");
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

// The kube configuration's read of one field of the kube context `context` (`jsonPath`).
std::vector<std::string> kubeConfigRead(const std::string& context, const std::string& jsonPath) {
  return {"kubectl", "config",   "view",
          "--raw",   "--minify", "--context",
          context,   "-o",       "jsonpath={" + jsonPath + "}"};
}

// The cluster's credentials the builds get: KUBE_CA, KUBE_CERT and KUBE_DATA
// (the client key, a secret) as settings of the build command.
struct BuildCredentials {
  std::vector<std::string> settings;
  std::vector<std::string> secrets;
};

// Reads the credentials of the release's kube context, once per build run; a
// field kubectl cannot give is empty, as the builds have always had it then.
BuildCredentials readBuildCredentials(const std::string& context) {
  struct Field {
    const char* name;
    const char* jsonPath;
    bool secret;
  };
  constexpr Field kFields[] = {
      {"KUBE_CA", ".clusters[0].cluster.certificate-authority-data", false},
      {"KUBE_CERT", ".users[0].user.client-certificate-data", false},
      {"KUBE_DATA", ".users[0].user.client-key-data", true},
  };
  BuildCredentials credentials;
  for (const Field& field : kFields) {
    HostCommand read = probeCommand(kubeConfigRead(context, field.jsonPath));
    if (field.secret) read.secretOutput = "the client key";
    std::string value = host().run(read).value;
    // As a command substitution gives it: without its last line feeds.
    while (value.ends_with('\n')) value.pop_back();
    if (field.secret && !value.empty()) credentials.secrets.push_back(value);
    credentials.settings.push_back(std::string(field.name) + "=" + std::move(value));
  }
  return credentials;
}

// The repository's make targets run with the cluster's address exported, each
// target one word; the host's address is left for bash to evaluate.
CommandLine buildCommand(const std::string& repo, const ReleaseSettings& release,
                         const std::string& target) {
  CommandLine line("cd ");
  line.word(repo)
      .raw(" && export CLUSTER_NAME=")
      .word(release.clusterName)
      .raw(" && export HOST=")
      .word(release.scheme)
      .raw("://")
      .word(release.host)
      .raw(":")
      .word(release.hostPort)
      .raw(
          " && export KUBERNETES_SERVICE_HOST="
          "$(ip -4 addr show $(ip route | awk '/default/ {print $5}')"
          " | awk '/inet / {print $2}' | cut -d/ -f1)"
          " && export KUBERNETES_SERVICE_PORT=6443"
          " && make ");
  bool first = true;
  for (const std::string& word : makeTargets(target)) {
    if (!first) line.raw(" ");
    line.word(word);
    first = false;
  }
  return line;
}

// The build of one repository, the credentials in its environment.
HostCommand buildStep(const std::string& repo, const ReleaseSettings& release,
                      const std::string& target, const BuildCredentials& credentials) {
  HostCommand command = shellCommand(buildCommand(repo, release, target));
  command.settings = credentials.settings;
  command.secrets = credentials.secrets;
  return command;
}

// The number -j names: digits only, 0 for one per processor, at most one per repository.
Result<size_t> buildJobs(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {0, invalidValue(text, "j", "not a number of builds at once")};
  size_t jobs = std::stoul(text);
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  return {std::min(jobs, REPOS.size()), std::nullopt};
}

// How one repository's steps ended.
struct RepositoryEnd {
  Status error;
  bool buildFailed = false;  // the error is the build's: an "ERR" line reports it
};

// Clones or switches and pulls one repository, then builds it.
RepositoryEnd handleRepository(const std::string& repo, const ReleaseSettings& values,
                               const std::string& branch, const std::string& target,
                               const BuildCredentials& credentials) {
  const bool cloned = !isDirectory("./" + repo);
  if (cloned) {
    printLine("Cloning repository: " + repo);
    if (auto error = Exec(shellCommand(cloneCommand(repo, branch)))) return {error};
  }
  printLine("Repository '" + repo + "' now exists. Pulling latest changes...");
  if (!cloned) {
    if (auto error = Exec(shellCommand(checkoutCommand(repo, branch)))) return {error};
  }
  (void)Exec(shellCommand(CommandLine("cd ").word(repo).raw(" && git pull")));
  printLine("Build '" + repo + "'...");
  if (auto error = Exec(buildStep(repo, values, target, credentials))) return {error, true};
  return {};
}

Status reported(const RepositoryEnd& end) {
  if (end.buildFailed) printLine("ERR " + end.error->text);
  return end.error;
}

// `jobs` workers take `repos` in order; after the first failure none starts
// another, and the first failure is reported once every worker is done, its
// error naming the repository. Each repository's error lines carry its name, its
// log entries stay together; `outcome` says which repositories built and whose
// failure is reported.
Status buildInParallel(std::span<const std::string_view> repos, const ReleaseSettings& values,
                       const std::string& branch, const std::string& target, size_t jobs,
                       const BuildCredentials& credentials, BuildOutcome& outcome) {
  outcome.built.assign(repos.size(), 0);
  std::atomic<size_t> next = 0;
  std::atomic<bool> failed = false;
  RepositoryEnd first;  // written by the one worker that sets `failed`
  std::string failedRepo;
  auto work = [&] {
    for (size_t i; !failed && (i = next++) < repos.size();) {
      const std::string repo(repos[i]);
      ErrorLinePrefix prefix("[" + repo + "] ");
      RunLogGroup group;
      RepositoryEnd end = handleRepository(repo, values, branch, target, credentials);
      if (!end.error) {
        outcome.built[i] = 1;
      } else if (!failed.exchange(true)) {
        first = end;
        failedRepo = repo;
        outcome.failed = i;
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t n = 0; n < std::min(jobs, repos.size()); ++n) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer builds at once
    }
  }
  if (workers.empty()) work();
  for (auto& worker : workers) worker.join();
  if (!failed) return std::nullopt;
  return Error{failedRepo + ": " + reported(first)->text};
}

}  // namespace

Status checkBuildOptions(const std::string& branch, const std::string& target,
                         const std::string& jobs) {
  if (branch.empty()) return invalidValue(branch, "b", "a branch name cannot be empty");
  if (branch.starts_with('-'))
    return invalidValue(branch, "b", "a branch name cannot begin with \"-\"");
  for (const std::string& word : makeTargets(target)) {
    if (word.starts_with('-'))
      return invalidValue(word, "t", "a make target cannot begin with \"-\"");
  }
  return buildJobs(jobs).error;
}

Status buildService(const std::string& folder, const std::string& release,
                    const std::string& branch, const std::string& target, const std::string& jobs) {
  if (auto error = checkBuildOptions(branch, target, jobs)) return error;
  auto read = readReleaseSettings(folder, release, {Need::ClusterName, Need::HostPort});
  if (read.error) return read.error;
  const ReleaseSettings& values = read.value;
  const size_t parallel = buildJobs(jobs).value;
  // A dry run's plan is one sequence, in build order.
  const BuildCredentials credentials = readBuildCredentials(releaseContext(values));
  if (parallel > 1 && !host().plans()) {
    BuildOutcome ignored;
    return buildInParallel(REPOS, values, branch, target, parallel, credentials, ignored);
  }
  for (std::string_view name : REPOS) {
    RepositoryEnd end = handleRepository(std::string(name), values, branch, target, credentials);
    if (end.error) return reported(end);
  }
  return std::nullopt;
}

Status Create_Service(const std::string& folder, const std::string& release,
                      const std::string& branch, const std::string& target, const std::string& jobs,
                      bool build) {
  if (!build) return std::nullopt;
  return buildService(folder, release, branch, target, jobs);
}

std::span<const std::string_view> serviceRepositories() { return REPOS; }

Status buildRepository(const std::string& repo, const ReleaseSettings& values,
                       const std::string& branch, const std::string& target) {
  return reported(
      handleRepository(repo, values, branch, target, readBuildCredentials(releaseContext(values))));
}

size_t buildsAtOnce(const std::string& jobs) { return buildJobs(jobs).value; }

Status buildRepositories(std::span<const std::string_view> repos, const ReleaseSettings& values,
                         const std::string& branch, const std::string& target, size_t jobs,
                         BuildOutcome& outcome) {
  return buildInParallel(repos, values, branch, target, jobs,
                         readBuildCredentials(releaseContext(values)), outcome);
}

#include "internal/services.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/built_images.h"
#include "internal/registry.h"
#include "utils/host.h"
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

// What a build for the kind cluster is to make: the image IMAGE:IMAGE_TAG for
// the registry REGISTRY. Empty for a release elsewhere.
struct ImageContract {
  std::string registry, image, tag;
};

// Whether `text` is a commit as git prints it: 40 hexadecimal digits.
bool isCommit(const std::string& text) { return text.size() == 40 && isLowerHex(text); }

// The tag of the repository's build: the commit of its HEAD, with "-dirty" when its
// work tree has changes. Returns git's error, or one for output that is no commit.
Result<std::string> imageTag(const std::string& repo) {
  HostCommand head = gitRead(repo, "rev-parse HEAD");
  head.planned = "<commit>";
  auto commit = host().run(head);
  const std::string unknown = "the commit of " + repo + " is unknown: git rev-parse HEAD";
  if (commit.error) return {"", fail(unknown + ": " + commit.error->text)};
  std::string tag = trimSpace(commit.value);
  if (!host().plans() && !isCommit(tag))
    return {"", fail(unknown + " gave " + quotedBeginning(tag))};
  auto changes = host().run(gitRead(repo, "status --porcelain"));
  if (changes.error)
    return {"", fail("the state of " + repo + " is unknown: git status: " + changes.error->text)};
  if (!trimSpace(changes.value).empty()) tag += "-dirty";
  return {tag, std::nullopt};
}

// The image the build of `repo` is to make for the release's kind cluster; none
// for a release elsewhere. Returns the registry port's or imageTag's error.
Result<ImageContract> imageContract(const std::string& repo, const Release& release) {
  if (!release.onKindCluster()) return {};
  auto port = registryPort(release);
  if (port.error) return {{}, port.error};
  auto tag = imageTag(repo);
  if (tag.error) return {{}, tag.error};
  const std::string registry = registryHost(port.value);
  return {{registry, registry + "/" + repo, tag.value}, std::nullopt};
}

// The repository's make targets run with the cluster's address and the image's
// registry and name exported (its tag is in make's environment), each target one
// word; the host's address is left for bash to evaluate.
CommandLine buildCommand(const std::string& repo, const Release& release, const std::string& target,
                         const ImageContract& contract) {
  const ReleaseSettings& values = release.settings();
  CommandLine line("cd ");
  line.word(repo)
      .raw(" && export CLUSTER_NAME=")
      .word(values.clusterName)
      .raw(" && export HOST=")
      .word(values.scheme)
      .raw("://")
      .word(values.host)
      .raw(":")
      .word(values.hostPort)
      .raw(
          " && export KUBERNETES_SERVICE_HOST="
          "$(ip -4 addr show $(ip route | awk '/default/ {print $5}')"
          " | awk '/inet / {print $2}' | cut -d/ -f1)"
          " && export KUBERNETES_SERVICE_PORT=6443");
  if (!contract.registry.empty()) {
    line.raw(" && export REGISTRY=")
        .word(contract.registry)
        .raw(" && export IMAGE=")
        .word(contract.image);
  }
  line.raw(" && make ");
  bool first = true;
  for (const std::string& word : makeTargets(target)) {
    if (!first) line.raw(" ");
    line.word(word);
    first = false;
  }
  return line;
}

// The build of one repository, the credentials in its environment.
HostCommand buildStep(const std::string& repo, const Release& release, const std::string& target,
                      const ImageContract& contract) {
  const BuildCredentials& credentials = release.credentials();
  HostCommand command = shellCommand(buildCommand(repo, release, target, contract));
  command.settings = credentials.settings;
  // The commit is read from git as the build starts: a plan, which reads nothing, shows the line
  // alike.
  if (!contract.registry.empty()) command.settings.push_back("IMAGE_TAG=" + contract.tag);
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

// Clones or switches and pulls one repository, then builds it; for the kind
// cluster, makes sure the registry holds the image the build was to make and
// records it as the image its services run.
RepositoryEnd handleRepository(const std::string& repo, const Release& release,
                               const std::string& branch, const std::string& target) {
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
  auto contract = imageContract(repo, release);
  if (contract.error) return {contract.error};
  printLine("Build '" + repo + "'...");
  if (auto error = Exec(buildStep(repo, release, target, contract.value))) return {error, true};
  if (contract.value.registry.empty()) return {};
  if (auto error = pushBuiltImage(release, repo, contract.value.tag)) return {error, true};
  return {recordBuiltImage(release, repo, contract.value.image + ":" + contract.value.tag)};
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
Status buildInParallel(std::span<const std::string_view> repos, const Release& release,
                       const std::string& branch, const std::string& target, size_t jobs,
                       BuildOutcome& outcome) {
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
      RepositoryEnd end = handleRepository(repo, release, branch, target);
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

HostCommand gitRead(const std::string& repo, const char* command) {
  HostCommand read = shellCommand(CommandLine("git -C ").arg(repo).raw(" ").raw(command));
  read.output = Stdout::Capture;
  read.errors = Errors::Logged;
  return read;
}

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

Status buildService(const Release& release, const BuildRequest& request) {
  if (auto error = checkBuildOptions(request.branch, request.target, request.jobs)) return error;
  if (release.onKindCluster()) {
    if (auto error = registryPort(release).error) return error;
  }
  const size_t parallel = buildJobs(request.jobs).value;
  // Read once, before the builds start side by side.
  (void)release.credentials();
  // A dry run's plan is one sequence, in build order.
  if (parallel > 1 && !host().plans()) {
    BuildOutcome ignored;
    return buildInParallel(REPOS, release, request.branch, request.target, parallel, ignored);
  }
  for (std::string_view name : REPOS) {
    RepositoryEnd end =
        handleRepository(std::string(name), release, request.branch, request.target);
    if (end.error) return reported(end);
  }
  return std::nullopt;
}

Status Create_Service(const Release& release, const BuildRequest& request) {
  if (!request.build) return std::nullopt;
  return buildService(release, request);
}

std::span<const std::string_view> serviceRepositories() { return REPOS; }

Status buildRepository(const std::string& repo, const Release& release, const std::string& branch,
                       const std::string& target) {
  return reported(handleRepository(repo, release, branch, target));
}

size_t buildsAtOnce(const std::string& jobs) { return buildJobs(jobs).value; }

Status buildRepositories(std::span<const std::string_view> repos, const Release& release,
                         const std::string& branch, const std::string& target, size_t jobs,
                         BuildOutcome& outcome) {
  (void)release.credentials();
  return buildInParallel(repos, release, branch, target, jobs, outcome);
}

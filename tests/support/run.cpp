#include "support/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace {

std::string callFailed(const std::string& call, int err) {
  return call + ": " + std::strerror(err);
}

std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (const auto& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

// Writes all of `text` at the start of `fd`, leaving its offset where it was.
bool writeAtStart(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Everything the file `fd` holds, read from its start.
std::string contentOf(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// The file the run reads its standard input from, or why there is none.
Fd inputFile(const std::optional<std::string>& input, std::string& failure) {
  if (!input) {
    Fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null.valid()) failure = callFailed("open /dev/null", errno);
    return null;
  }
  Fd file(memfd_create("tq-test-stdin", MFD_CLOEXEC));
  if (!file.valid())
    failure = callFailed("memfd_create", errno);
  else if (!writeAtStart(file.get(), *input))
    failure = callFailed("pwrite", errno);
  return file;
}

// posix_spawn's file actions and attributes for one start, destroyed with it.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actionsMade = false, attrMade = false;
  ~SpawnSetup() {
    if (actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (attrMade) posix_spawnattr_destroy(&attr);
  }
};

// Starts the run that `run` describes; "" or why it could not.
std::string spawn(Running& run, const std::string& folder, const std::vector<std::string>& argv,
                  const Environment& env, const std::optional<std::string>& input) {
  if (argv.empty()) return "no program to run";
  std::string failure;
  Fd in = inputFile(input, failure);
  if (!failure.empty()) return failure;
  run.out.reset(memfd_create("tq-test-stdout", MFD_CLOEXEC));
  run.err.reset(memfd_create("tq-test-stderr", MFD_CLOEXEC));
  if (!run.out.valid() || !run.err.valid()) return callFailed("memfd_create", errno);

  SpawnSetup setup;
  if (int err = posix_spawn_file_actions_init(&setup.actions))
    return callFailed("posix_spawn_file_actions_init", err);
  setup.actionsMade = true;
  if (int err = posix_spawnattr_init(&setup.attr)) return callFailed("posix_spawnattr_init", err);
  setup.attrMade = true;

  const std::pair<int, int> streams[] = {{in.get(), 0}, {run.out.get(), 1}, {run.err.get(), 2}};
  for (const auto& [fd, target] : streams)
    if (int err = posix_spawn_file_actions_adddup2(&setup.actions, fd, target))
      return callFailed("posix_spawn_file_actions_adddup2", err);
  if (int err = posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str()))
    return callFailed("posix_spawn_file_actions_addchdir_np", err);

  // Every signal handled by default and none blocked, however the test was started.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int err = posix_spawnattr_setsigdefault(&setup.attr, &all))
    return callFailed("posix_spawnattr_setsigdefault", err);
  if (int err = posix_spawnattr_setsigmask(&setup.attr, &none))
    return callFailed("posix_spawnattr_setsigmask", err);
  if (int err =
          posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
    return callFailed("posix_spawnattr_setflags", err);

  std::vector<std::string> variables;
  for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
  auto args = cStrings(argv);
  auto envp = cStrings(variables);
  pid_t pid = -1;
  if (int err = posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(),
                             envp.data()))
    return callFailed("posix_spawnp " + argv[0], err);
  run.pid = pid;
  return "";
}

}  // namespace

Environment inheritedEnvironment() {
  Environment env;
  for (char** entry = environ; *entry; ++entry) {
    std::string variable = *entry;
    size_t equals = variable.find('=');
    if (equals != std::string::npos)
      env.emplace(variable.substr(0, equals), variable.substr(equals + 1));
  }
  return env;
}

Running startIn(const std::string& folder, const std::vector<std::string>& argv,
                const Environment& env, const std::optional<std::string>& input) {
  Running run;
  run.failure = spawn(run, folder, argv, env, input);
  return run;
}

RunResult finish(Running& run) {
  RunResult result;
  if (run.pid < 0) {
    result.err = run.failure;
    return result;
  }
  pid_t pid = std::exchange(run.pid, -1);
  int status = 0;
  std::string waitFailure;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    waitFailure = callFailed("waitpid", errno);
    break;
  }
  result.out = contentOf(run.out.get());
  result.err = contentOf(run.err.get()) + waitFailure;
  if (waitFailure.empty()) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

RunResult runIn(const std::string& folder, const std::vector<std::string>& argv,
                const Environment& env, const std::optional<std::string>& input) {
  Running run = startIn(folder, argv, env, input);
  return finish(run);
}

#include "utils/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "utils/fd.h"
#include "utils/interrupt.h"

extern char** environ;

namespace {

const char* signalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGSTKFLT: return "stack fault";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
    case SIGPWR: return "power failure";
    case SIGSYS: return "bad system call";
    default: return nullptr;
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

Error spawnError(const char* call, int err) {
  return Error{std::string(call) + ": " + std::strerror(err)};
}

// The streams of one child: the descriptors it gets and the parent's ends.
struct Pipes {
  Fd inputRead, inputWrite;
  Fd outputRead, outputWrite;
  Fd errorsRead, errorsWrite;
};

Status openPipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return spawnError("pipe", errno);
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return std::nullopt;
}

Status addOutput(posix_spawn_file_actions_t& actions, Output mode, int target, Fd& readEnd,
                 Fd& writeEnd) {
  switch (mode) {
    case Output::Inherit: return std::nullopt;
    case Output::Null:
      if (int err = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0))
        return spawnError("posix_spawn_file_actions_addopen", err);
      return std::nullopt;
    case Output::Capture:
    case Output::Discard:
    case Output::Lines:
      if (auto error = openPipe(readEnd, writeEnd)) return error;
      if (int err = posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), target))
        return spawnError("posix_spawn_file_actions_adddup2", err);
      return std::nullopt;
  }
  return std::nullopt;
}

Status addInput(posix_spawn_file_actions_t& actions, Input mode, Pipes& pipes) {
  switch (mode) {
    case Input::Inherit: return std::nullopt;
    case Input::Null:
      if (int err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0))
        return spawnError("posix_spawn_file_actions_addopen", err);
      return std::nullopt;
    case Input::Text:
      if (auto error = openPipe(pipes.inputRead, pipes.inputWrite)) return error;
      if (int err = posix_spawn_file_actions_adddup2(&actions, pipes.inputRead.get(), 0))
        return spawnError("posix_spawn_file_actions_adddup2", err);
      return std::nullopt;
  }
  return std::nullopt;
}

// Hands a stream's text to `onLine` line by line; does nothing without one.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> onLine)
      : onLine_(std::move(onLine)) {}

  void add(std::string_view text) {
    if (!onLine_) return;
    for (size_t end; (end = text.find('\n')) != std::string_view::npos;) {
      pending_.append(text.substr(0, end));
      onLine_(pending_);
      pending_.clear();
      text.remove_prefix(end + 1);
    }
    pending_.append(text);
    if (pending_.size() >= kLongestLine) {
      onLine_(pending_);
      pending_.clear();
    }
  }

  // Hands on the last line when it has no line feed.
  void finish() {
    if (onLine_ && !pending_.empty()) onLine_(pending_);
    pending_.clear();
  }

 private:
  static constexpr size_t kLongestLine = 65536;
  std::function<void(std::string_view)> onLine_;
  std::string pending_;
};

// Reads what `fd` holds now without waiting, handing it to `lines`. True at end of file.
bool drainReady(int fd, LineSplitter& lines) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    lines.add(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

// Stops reading standard error lines once the child has ended: what is there is
// read, and a pipe a background job still holds is left open (not read, never
// closed) so that the job's later writes neither hold the run nor kill the job.
void stopReadingLines(Fd& errorsRead, LineSplitter& lines) {
  if (errorsRead.valid() && !drainReady(errorsRead.get(), lines)) (void)errorsRead.release();
  errorsRead.reset();
  lines.finish();
}

// Feeds the input text and drains the output pipes until every one is done. The
// input end does not block, so a child that writes before it reads all its input
// is drained meanwhile. Standard error read as lines is read only while `child`
// runs. Once the run is interrupted the input ends, the output is still drained
// (a child's trap may print before it cleans up) until `child` itself has ended,
// and the pipes that others may hold are closed. The interrupting signals are
// blocked on entry; `waiting` is the mask to wait with.
// What pump found beside the output: the time limit or the output limit passed.
struct PumpEnd {
  bool timedOut = false;
  bool overflowed = false;
};

// Adds `text` to `captured` within the output limit of `spec`.
void keep(const ProcessSpec& spec, std::string& captured, std::string_view text, PumpEnd& end) {
  if (end.overflowed) return;
  captured.append(text);
  const size_t limit = spec.outputLimit;
  if (limit == 0 || captured.size() <= limit) return;
  if (!spec.keepTail) {
    end.overflowed = true;
    captured.clear();
  } else if (captured.size() > 2 * limit) {
    captured.erase(0, captured.size() - limit);
  }
}

PumpEnd pump(Pipes& pipes, const ProcessSpec& spec, std::string& captured, pid_t child,
             pid_t target, const sigset_t& waiting) {
  const std::string& inputText = spec.inputText;
  const bool keepOutput = spec.output == Output::Capture;
  LineSplitter errorLines(spec.errors == Output::Lines ? spec.onLine : nullptr);
  size_t written = 0;
  if (pipes.inputWrite.valid() && inputText.empty()) pipes.inputWrite.reset();
  if (pipes.inputWrite.valid()) fcntl(pipes.inputWrite.get(), F_SETFL, O_NONBLOCK);
  // Readable once the child has ended; opened for lines, or when the run is interrupted.
  Fd ended;
  if (spec.errors == Output::Lines)
    ended.reset(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  bool childEnded = false;
  PumpEnd end;
  using Clock = std::chrono::steady_clock;
  const bool limited = spec.timeLimit.count() > 0;
  const Clock::time_point deadline = Clock::now() + spec.timeLimit;
  char buffer[65536];
  while (pipes.inputWrite.valid() || pipes.outputRead.valid() || pipes.errorsRead.valid()) {
    if (limited && !end.timedOut && Clock::now() >= deadline) {
      kill(target, SIGKILL);
      end.timedOut = true;
      break;
    }
    if (interruptSignal()) {
      pipes.inputWrite.reset();
      if (childEnded) break;
      if (!ended.valid()) ended.reset(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
      if (!ended.valid()) break;
    }
    if (childEnded && !pipes.inputWrite.valid() && !pipes.outputRead.valid()) break;
    pollfd fds[4];
    int count = 0;
    if (pipes.inputWrite.valid()) fds[count++] = {pipes.inputWrite.get(), POLLOUT, 0};
    if (pipes.outputRead.valid()) fds[count++] = {pipes.outputRead.get(), POLLIN, 0};
    if (pipes.errorsRead.valid()) fds[count++] = {pipes.errorsRead.get(), POLLIN, 0};
    if (ended.valid() && !childEnded) fds[count++] = {ended.get(), POLLIN, 0};
    timespec left{};
    if (limited) {
      const auto rest =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      const long long nanos = std::max<long long>(rest.count(), 0);
      left = {static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
    }
    if (ppoll(fds, static_cast<nfds_t>(count), limited ? &left : nullptr, &waiting) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == ended.get()) {
        childEnded = true;
        continue;
      }
      if (fds[i].fd == pipes.inputWrite.get()) {
        ssize_t n = write(fds[i].fd, inputText.data() + written, inputText.size() - written);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == inputText.size()) pipes.inputWrite.reset();
        continue;
      }
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const bool isOutput = fds[i].fd == pipes.outputRead.get();
      if (n <= 0) {
        (isOutput ? pipes.outputRead : pipes.errorsRead).reset();
        if (!isOutput) errorLines.finish();
        continue;
      }
      if (isOutput && keepOutput)
        keep(spec, captured, std::string_view(buffer, static_cast<size_t>(n)), end);
      if (!isOutput) errorLines.add(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }
  stopReadingLines(pipes.errorsRead, errorLines);
  pipes = Pipes();
  if (spec.keepTail && spec.outputLimit && captured.size() > spec.outputLimit)
    captured.erase(0, captured.size() - spec.outputLimit);
  return end;
}

std::vector<char*> cStrings(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (const auto& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

// Blocks the interrupting signals while it lives, so that none arrives between
// a child's start and its registration as the one to pass them on to.
class InterruptsBlocked {
 public:
  InterruptsBlocked() { sigprocmask(SIG_BLOCK, &interruptSignals(), &previous_); }
  ~InterruptsBlocked() { unblock(); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

  // The signal mask from before.
  const sigset_t& previous() const { return previous_; }
  void unblock() {
    if (blocked_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
    blocked_ = false;
  }

 private:
  sigset_t previous_;
  bool blocked_ = true;
};

// Whether the program's process group is the foreground of its controlling terminal.
bool inTerminalForeground() {
  Fd terminal(open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  return terminal.valid() && tcgetpgrp(terminal.get()) == getpgrp();
}

// Waits for the child `pid` to end, passing interrupting signals on to it (by its
// forwarding `slot`) until then, and reaps it; its status goes to `status`. The
// child is reaped only after it stopped receiving signals, so a signal never
// reaches a reused pid.
Status waitForChild(pid_t pid, int slot, int& status) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    stopForwardingTo(slot);
    return spawnError("waitid", errno);
  }
  stopForwardingTo(slot);
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return spawnError("waitpid", errno);
  }
  return std::nullopt;
}

// "exit status N" or "signal: <name>" for a status from waitpid; absent for 0.
Status waitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    const char* name = signalName(WTERMSIG(status));
    return Error{std::string("signal: ") +
                 (name ? name : "signal " + std::to_string(WTERMSIG(status)))};
  }
  return Error{"exit status -1"};
}

// Full path of `name` found through the program's PATH the way a shell would,
// or an error naming the program.
Result<std::string> findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return {name, std::nullopt};
    return {"", Error{"exec: \"" + name + "\": executable file not found"}};
  }
  for (const std::string& dir : searchPathEntries()) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (isExecutableFile(candidate)) return {candidate, std::nullopt};
  }
  return {"", Error{"exec: \"" + name + "\": executable file not found in $PATH"}};
}

}  // namespace

std::vector<std::string> searchPathEntries() {
  const char* path = getenv("PATH");
  std::string_view rest = path ? path : "";
  std::vector<std::string> entries;
  if (rest.empty()) return entries;
  while (true) {
    size_t colon = rest.find(':');
    entries.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) return entries;
    rest.remove_prefix(colon + 1);
  }
}

Result<std::string> runProcess(const ProcessSpec& spec) {
  auto program = findProgram(spec.argv.at(0));
  if (program.error) return {"", program.error};

  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions))
    return {"", spawnError("posix_spawn_file_actions_init", err)};
  posix_spawnattr_t attr;
  if (int err = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return {"", spawnError("posix_spawnattr_init", err)};
  }
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&actions, &attr};

  // The child starts with no blocked signal and default dispositions (the program
  // ignores SIGPIPE), but for the signals ignored when the program started.
  sigset_t defaults, none;
  sigfillset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&signalsIgnoredAtStart(), sig)) sigdelset(&defaults, sig);
  }
  sigemptyset(&none);
  if (int err = posix_spawnattr_setsigdefault(&attr, &defaults))
    return {"", spawnError("posix_spawnattr_setsigdefault", err)};
  if (int err = posix_spawnattr_setsigmask(&attr, &none))
    return {"", spawnError("posix_spawnattr_setsigmask", err)};
  // Away from the terminal's foreground the child leads a process group of its own,
  // so that a signal reaches every process it starts; in the foreground it shares
  // the program's group, which keeps the terminal (sudo's password prompt).
  const bool ownGroup = !inTerminalForeground();
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
  if (int err = posix_spawnattr_setflags(&attr, flags))
    return {"", spawnError("posix_spawnattr_setflags", err)};

  Pipes pipes;
  if (auto error = addInput(actions, spec.input, pipes)) return {"", error};
  if (auto error = addOutput(actions, spec.output, 1, pipes.outputRead, pipes.outputWrite))
    return {"", error};
  if (auto error = addOutput(actions, spec.errors, 2, pipes.errorsRead, pipes.errorsWrite))
    return {"", error};

  auto argv = cStrings(spec.argv);
  std::vector<char*> envp = spec.env ? cStrings(*spec.env) : std::vector<char*>{};
  InterruptsBlocked blocked;
  startingChild();
  pid_t pid = 0;
  if (int err = posix_spawn(&pid, program.value.c_str(), &actions, &attr, argv.data(),
                            spec.env ? envp.data() : environ)) {
    childNotStarted();
    return {"", Error{"fork/exec " + program.value + ": " + std::strerror(err)}};
  }
  const int slot = forwardInterruptsTo(pid, ownGroup);

  // Only the child holds the write ends now, so end of file means every writer is gone.
  pipes.inputRead.reset();
  pipes.outputWrite.reset();
  pipes.errorsWrite.reset();
  std::string captured;
  const PumpEnd end = pump(pipes, spec, captured, pid, ownGroup ? -pid : pid, blocked.previous());
  blocked.unblock();

  int status = 0;
  if (auto error = waitForChild(pid, slot, status)) return {captured, error};
  if (end.timedOut) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(spec.timeLimit);
    return {captured, Error{"timed out after " + std::to_string(seconds.count()) + " s"}};
  }
  if (end.overflowed)
    return {"", Error{"output over " + std::to_string(spec.outputLimit) + " bytes"}};
  return {captured, waitStatusError(status)};
}

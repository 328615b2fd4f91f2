#include "utils/interrupt.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "utils/descendants.h"

namespace {

// The signal that interrupted the run, or 0.
std::atomic<int> interruptedBy = 0;

// How long an interrupted run waits for the orphans it adopted to end.
constexpr std::chrono::milliseconds kOrphansWaitedFor{5000};

// The running children a signal is passed on to: a pid, a process group as its
// negative, 0 for a free slot.
std::array<std::atomic<pid_t>, 64> runningChildren{};

// Handlers passing a signal on now, on any thread. The run ends and a child is
// reaped only once none is, so that every registered child gets the signal and
// none is sent to a reaped child's reused pid.
std::atomic<int> handlersRunning = 0;

// Children started but not yet registered: the run ends only once none is.
std::atomic<int> childrenStarting = 0;

// Host commands in flight on every thread, and on this one.
std::atomic<int> commandsInFlight = 0;
thread_local int ownCommandsInFlight = 0;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler uses them");

void waitUntilNone(const std::atomic<int>& count) {
  while (count.load() != 0) sched_yield();
}

// The signals whose disposition the program itself changes (it handles the
// interrupts and ignores SIGPIPE), and those of them it was started with ignored.
constexpr std::array kChangedSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
sigset_t changedIgnoredAtStart;

bool isIgnored(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
         old.sa_handler == SIG_IGN;
}

std::vector<std::string>& registeredPaths() {
  static std::vector<std::string> paths;
  return paths;
}

void onInterrupt(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  const pid_t self = getpid();
  // The program's own signal to its group comes back to it: it is already noted.
  if (info->si_code == SI_USER && info->si_pid == self) return;
  ++handlersRunning;
  interruptedBy = sig;
  const bool fromTerminal = info->si_code == SI_KERNEL;
  // The groups and the children the signal reaches here; every other descendant
  // gets it on its own after them.
  pid_t groups[std::tuple_size_v<decltype(runningChildren)> + 1];
  pid_t children[std::tuple_size_v<decltype(runningChildren)>];
  size_t groupCount = 0, childCount = 0;
  if (fromTerminal) groups[groupCount++] = getpgrp();
  bool groupSignalled = false;
  for (auto& slot : runningChildren) {
    const pid_t target = slot.load();
    if (target < 0) {
      kill(target, sig);
      groups[groupCount++] = -target;
    } else if (target > 0 && !fromTerminal) {
      if (getpgrp() != self) {
        kill(target, sig);
        children[childCount++] = target;
      } else if (!groupSignalled) {
        kill(0, sig);
        groupSignalled = true;
        groups[groupCount++] = self;
      }
    }
  }
  signalDescendants(sig, groups, groupCount, children, childCount);
  --handlersRunning;
  errno = saved;
}

sigset_t makeInterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
  return signals;
}

}  // namespace

const sigset_t& interruptSignals() {
  static const sigset_t signals = makeInterruptSignals();
  return signals;
}

void handleInterrupts() {
  adoptOrphans();
  sigemptyset(&changedIgnoredAtStart);
  for (int sig : kChangedSignals) {
    if (isIgnored(sig)) sigaddset(&changedIgnoredAtStart, sig);
  }
  struct sigaction action {};
  action.sa_sigaction = onInterrupt;
  action.sa_mask = interruptSignals();
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (!sigismember(&changedIgnoredAtStart, sig)) sigaction(sig, &action, nullptr);
  }
}

// Read on first use, when the first child starts, so that a run that starts none
// asks about no other signal: the program changes no other disposition, so one
// ignored then was ignored at start.
const sigset_t& signalsIgnoredAtStart() {
  static const sigset_t ignored = [] {
    sigset_t set = changedIgnoredAtStart;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (std::find(kChangedSignals.begin(), kChangedSignals.end(), sig) == kChangedSignals.end() &&
          isIgnored(sig))
        sigaddset(&set, sig);
    }
    return set;
  }();
  return ignored;
}

void startingChild() {
  ++childrenStarting;
  if (interruptedBy != 0) {
    --childrenStarting;
    endIfInterrupted();
  }
}

void childNotStarted() { --childrenStarting; }

int forwardInterruptsTo(pid_t pid, bool ownGroup) {
  const pid_t target = ownGroup ? -pid : pid;
  int slot = -1;
  for (size_t i = 0; i < runningChildren.size() && slot < 0; ++i) {
    pid_t free = 0;
    if (runningChildren[i].compare_exchange_strong(free, target)) slot = static_cast<int>(i);
  }
  // A signal handled on another thread before the slot was taken missed this child.
  if (int sig = interruptedBy) kill(target, sig);
  --childrenStarting;
  return slot;
}

void stopForwardingTo(int slot) {
  if (slot < 0) return;
  runningChildren[static_cast<size_t>(slot)].store(0);
  waitUntilNone(handlersRunning);
}

int interruptSignal() { return interruptedBy; }

CommandInFlight::CommandInFlight() {
  ++commandsInFlight;
  ++ownCommandsInFlight;
}

CommandInFlight::~CommandInFlight() {
  --ownCommandsInFlight;
  --commandsInFlight;
}

void endIfInterrupted() {
  int sig = interruptedBy;
  if (sig == 0) return;
  // A handler on another thread may still be passing the signal on, and a child
  // just started may not have it yet: the run ends after them.
  waitUntilNone(handlersRunning);
  waitUntilNone(childrenStarting);
  while (commandsInFlight.load() != ownCommandsInFlight) usleep(1000);
  // One thread ends the run; any other that gets here waits for that end.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set()) {
    while (true) pause();
  }
  // A descendant started after the signal went round gets it now; the orphans
  // the program adopted are waited for, a while.
  signalDescendants(sig, nullptr, 0, nullptr, 0);
  reapChildren(kOrphansWaitedFor);
  auto& paths = registeredPaths();
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
    std::error_code ignored;
    std::filesystem::remove_all(*path, ignored);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(sig, &fallback, nullptr);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);
}

void removeIfInterrupted(const std::string& path) { registeredPaths().push_back(path); }

void keepIfInterrupted(const std::string& path) {
  auto& paths = registeredPaths();
  auto found = std::find(paths.rbegin(), paths.rend(), path);
  if (found != paths.rend()) paths.erase(std::next(found).base());
}

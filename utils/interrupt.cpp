#include "utils/interrupt.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

static_assert(sizeof(pid_t) <= sizeof(sig_atomic_t), "a child's pid must fit a sig_atomic_t");

volatile sig_atomic_t interruptedBy = 0;
volatile sig_atomic_t runningChild = 0;

std::vector<std::string>& registeredPaths() {
  static std::vector<std::string> paths;
  return paths;
}

void onInterrupt(int sig) {
  int saved = errno;
  interruptedBy = sig;
  if (pid_t child = runningChild; child > 0) kill(child, sig);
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
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_mask = interruptSignals();
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void forwardInterruptsTo(pid_t pid) { runningChild = pid; }

int interruptSignal() { return interruptedBy; }

void endIfInterrupted() {
  int sig = interruptedBy;
  if (sig == 0) return;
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

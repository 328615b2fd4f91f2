#include "utils/waiting.h"

#include <pthread.h>
#include <unistd.h>

#include <system_error>

#include "utils/host.h"
#include "utils/interrupt.h"
#include "utils/output.h"

WaitingStyle waitingStyle() { return isatty(2) ? WaitingStyle::Terminal : WaitingStyle::Lines; }

std::chrono::milliseconds waitingInterval(WaitingStyle style) {
  return style == WaitingStyle::Terminal ? std::chrono::seconds(1) : std::chrono::seconds(30);
}

WaitingShown::WaitingShown(std::string what, WaitingStyle style, std::chrono::milliseconds interval)
    : what_(std::move(what)),
      prefix_(ErrorLinePrefix::current()),
      style_(style),
      interval_(interval),
      started_(std::chrono::steady_clock::now()) {
  if (what_.empty()) return;
  // The interrupting signals go to the threads that wait for commands, never to this one.
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &interruptSignals(), &previous);
  try {
    shower_ = std::thread([this] { show(); });
  } catch (const std::system_error&) {
    // No thread to be had: the wait goes unshown.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

WaitingShown::~WaitingShown() {
  if (!shower_.joinable()) return;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stop_.notify_one();
  shower_.join();
  if (style_ == WaitingStyle::Terminal) clearErrorStatus();
}

void WaitingShown::show() {
  std::unique_lock guard(lock_);
  for (auto next = started_ + interval_;
       !stop_.wait_until(guard, next, [this] { return stopping_; }); next += interval_) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started_);
    const std::string text = what_ + ": " + std::to_string(waited.count()) + " s";
    if (style_ == WaitingStyle::Terminal)
      showErrorStatus(prefix_ + "waiting for " + text);
    else
      printErrorLine(prefix_ + "still waiting for " + text);
  }
}

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// How a wait is shown on standard error.
enum class WaitingStyle {
  Terminal,  // one line rewritten in place ("\r"), cleared at the end
  Lines,     // a plain line now and then, no carriage return
};

// The style for the program's standard error: Terminal when it is a terminal.
WaitingStyle waitingStyle();

// How often each style shows the wait: every second on a terminal, else every 30 s.
std::chrono::milliseconds waitingInterval(WaitingStyle style);

// While it lives, shows on standard error, every `interval`, that a command
// waits for `what` and for how long: "waiting for <what>: N s" on a terminal,
// else "still waiting for <what>: N s" lines. Lines printed meanwhile with
// printErrorLine stay whole, each on a line of its own. Nothing for an empty `what`.
class WaitingShown {
 public:
  WaitingShown(std::string what, WaitingStyle style, std::chrono::milliseconds interval);
  ~WaitingShown();
  WaitingShown(const WaitingShown&) = delete;
  WaitingShown& operator=(const WaitingShown&) = delete;

 private:
  void show();

  std::string what_, prefix_;
  WaitingStyle style_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point started_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread shower_;
};

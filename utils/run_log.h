#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The log of one run: $XDG_STATE_HOME/tq-k8s/log/<UTC time>-<action>-<target>.log
// (XDG_STATE_HOME defaults to ~/.local/state), a folder of mode 0700 holding files
// of mode 0600, the 50 newest kept. It is written only by a run that runs a host
// command: the file is made at the first one. A log that cannot be written costs
// one warning line on standard error and never fails the run.

// One host command as the log records it, every text already masked.
struct LoggedCommand {
  std::string line;
  std::chrono::system_clock::time_point started;
  std::chrono::steady_clock::duration took{};
  std::string status;  // "0", or the error's text
  std::string output;  // the captured standard output
  std::string errors;  // the standard error lines kept
};

// Names the run: its command-line words (the program's own name not among them),
// the value of -M shown as "***". Writes nothing.
void beginRunLog(const std::vector<std::string>& words);

// Appends `command` to the run's log, making the log first when there is none yet;
// nothing before beginRunLog.
void logHostCommand(const LoggedCommand& command);

// While it lives, the commands this thread logs are held and then written
// together, so that commands run side by side keep their entries apart.
class RunLogGroup {
 public:
  RunLogGroup();
  ~RunLogGroup();
  RunLogGroup(const RunLogGroup&) = delete;
  RunLogGroup& operator=(const RunLogGroup&) = delete;

 private:
  std::string held_;
  std::string* previous_;
};

// The path of the run's log once it has been made.
std::optional<std::string> runLogPath();

// Prints "Log: <path>" on standard error when the run has a log; the last line of a failing run.
void printRunLogPath();

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/command_line.h"
#include "utils/error.h"

// The environment a host command gets.
enum class Env {
  Program,  // the program's own, with the command's settings
  // Helm's: only HOME, a PATH of absolute folders and the program's KUBECONFIG,
  // HELM_* and proxy settings (and the command's).
  Helm,
};

// What becomes of a command's standard error, read line by line and masked.
enum class Errors {
  Relayed,    // each line printed as it comes
  OnFailure,  // the last lines printed when it fails, then "ERR helm  <line> <error>"
  Logged,     // only logged: a probe whose failure the caller words
};

// Where a command's standard output goes.
enum class Stdout {
  Discard,
  Capture,   // returned to the caller
  Printed,   // printed after "OUTPUT " once it succeeded (no line when empty)
  Terminal,  // the program's own
};

// One command the program runs on the host. Its standard input is the program's
// own for a command of the program's environment whose errors are relayed, else
// the null device, unless it has an input text.
struct HostCommand {
  std::vector<std::string> program;  // a program started directly; when empty `line` runs in bash
  CommandLine line;
  Env env = Env::Program;
  Errors errors = Errors::Relayed;
  Stdout output = Stdout::Discard;
  std::optional<std::string> input;   // standard input's whole text
  std::vector<std::string> settings;  // NAME=value added to the environment
  std::string planned;                // what a plan gives for the captured output
  std::chrono::seconds timeLimit{0};  // killed after it, when set
  // Values that are not in the line (settings' values) shown as "***" wherever
  // the command's output or errors are printed or logged.
  std::vector<std::string> secrets;
  // What the input text or the captured output is when it carries a credential, such as
  // "the auth service's private key": logged as its size and this, never its bytes.
  std::string secretInput;
  std::string secretOutput;
  // What a command that waits (helm --wait, kind) waits for, such as "cert-manager":
  // while it runs, the real host shows for how long (utils/waiting.h). Empty: not shown.
  std::string waitingFor;
  // A failure's error ends with the reason its last standard error lines give,
  // from the last "Error:" line on, else the last line (printable):
  // "exit status 1: Error: INSTALLATION FAILED: ...".
  bool reasonInError = false;
};

// A bash command line: the program's environment and input, errors relayed, output dropped.
HostCommand shellCommand(CommandLine line);
// A bash command line of Helm's: Helm's environment, no input, output printed, errors on failure.
HostCommand helmCommand(CommandLine line);
// A program started directly, without a shell, as shellCommand's line would run.
HostCommand programCommand(std::vector<std::string> argv);
// A read-only probe started directly: no input, output captured, errors only logged.
HostCommand probeCommand(std::vector<std::string> argv);

// A write of files a command makes: `shown` is what a plan prints for it.
struct FileWrite {
  std::string shown;
  std::function<Status()> write;
};

// Where the program's commands and file writes go: the real host, or the plan
// of a dry run, which prints each after "+ " and runs and writes nothing.
class Host {
 public:
  virtual ~Host() = default;
  // Runs `command` to its end; returns its captured output (Stdout::Capture) and
  // its error: an overlong line's, bash's, or the command's ("exit status 1").
  [[nodiscard]] virtual Result<std::string> run(const HostCommand& command) = 0;
  // Writes files; returns the write's error.
  [[nodiscard]] virtual Status write(const FileWrite& files) = 0;
  // True for the plan: what a command would print is not known.
  virtual bool plans() const = 0;
};

// The host of this run: the real one unless planHost() was called.
Host& host();
// Makes the plan the host for the rest of the run; called once, at dispatch.
void planHost();

// Adds `setting` (NAME=value) to the environment of every command run from now
// on, before the command's own settings; called at dispatch.
void addToEveryCommand(std::string setting);
// The settings addToEveryCommand added.
const std::vector<std::string>& everyCommandSettings();

// host().run(command)'s error.
[[nodiscard]] Status Exec(const HostCommand& command);

// While it lives, each standard error line the runner prints on this thread
// begins with `prefix` (such as "[tq-auth] "), for commands run side by side.
class ErrorLinePrefix {
 public:
  explicit ErrorLinePrefix(std::string prefix);
  ~ErrorLinePrefix();
  ErrorLinePrefix(const ErrorLinePrefix&) = delete;
  ErrorLinePrefix& operator=(const ErrorLinePrefix&) = delete;

  // This thread's prefix.
  static const std::string& current();

 private:
  std::string previous_;
};

// Absent when `command` can be started: a bash line short enough to be one
// argument; else "command line too long (N bytes, at most M): <beginning>...".
[[nodiscard]] Status commandFits(const HostCommand& command);

// How shownCommand gives an input text that carries a credential (HostCommand::secretInput).
enum class SecretInput {
  Shown,      // as it is: a plan's input texts are its own placeholders
  Described,  // as secretDescription gives it
};

// The command as one line of shell words for the eye: the program's arguments
// (shownWord) or the bash line's shown form, then standard input as a
// here-document.
std::string shownCommand(const HostCommand& command, SecretInput secretInput);

// What the log holds for a text of `size` bytes that carries a credential:
// "(<size> bytes: <what>, not logged)".
std::string secretDescription(size_t size, const std::string& what);

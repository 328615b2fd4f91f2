#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "utils/error.h"

// A secret inserted into a command line: bytes [at, at + length) of the line hold
// it (as a shell word), `value` is the secret itself.
struct Secret {
  size_t at = 0;
  size_t length = 0;
  std::string value;
};

// What the runner must never print: each shows as "***" where it stands in the
// command line and wherever its value occurs in the command's captured output.
using Secrets = std::vector<Secret>;

// Runs args[0] as a bash command line ("bash -c", then every element of args)
// and waits for it. Every call first probes the home folder, unchanged, with
// bash. A command line holding "helm" runs with only HOME, a PATH of the
// absolute folders of the program's own PATH and the program's KUBECONFIG and
// HELM_* variables set, no input, its output captured and printed after
// "OUTPUT " (no line when it is empty), a failure printed as its last 20
// standard error lines on standard error, then
// "ERR helm  <command line> <error>". Any other runs with the program's
// environment and input, its output thrown away, each line of its standard error
// relayed as it comes. Every printed text shows the secrets masked; each command
// run goes into the run's log (utils/run_log.h). A line too long for bash runs
// nothing and prints commandLineFits' error in either regime. Under a dry run it
// only prints the line as shown, after "+ ", and returns success.
// Returns that error, the probe's or the command's ("exit status 1", "signal: killed").
[[nodiscard]] Status Exec(const std::vector<std::string>& args, const Secrets& secrets = {});

// While it lives, each standard error line the runner prints on this thread
// begins with `prefix` (such as "[tq-auth] "), for commands run side by side.
class ErrorLinePrefix {
 public:
  explicit ErrorLinePrefix(std::string prefix);
  ~ErrorLinePrefix();
  ErrorLinePrefix(const ErrorLinePrefix&) = delete;
  ErrorLinePrefix& operator=(const ErrorLinePrefix&) = delete;

 private:
  std::string previous_;
};

// Absent when `line` can be handed to bash as one argument; else an error naming
// the command line by its beginning, as the kernel refuses an argument of 32
// pages or more: "command line too long (N bytes, at most M): <beginning>...".
[[nodiscard]] Status commandLineFits(const std::string& line);

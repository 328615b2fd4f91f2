#pragma once

// The tests' one process runner: a program in a folder with exactly the
// environment given, its output kept in unnamed files until it has ended.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/fd.h"

// Every variable a run gets, by name.
using Environment = std::map<std::string, std::string>;

// How one run ended and what it printed.
struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error; then why it could not be started or waited for
  int status = -1;  // exit status, or -1 when killed or not run
  int signal = 0;   // the signal that killed it, 0 when it exited
};

// A run that startIn began and finish has not yet waited for.
struct Running {
  pid_t pid = -1;       // -1 when it could not start
  Fd out, err;          // the unnamed files its standard output and error go to
  std::string failure;  // why it could not start
};

// The test process's own environment, for runs that see what the test sees.
[[nodiscard]] Environment inheritedEnvironment();

// Starts `argv` in `folder` with `env` as its whole environment and `input` as its
// standard input (the null device when absent), every signal handled by default
// and none blocked. argv[0] without a "/" is looked up on the test's own PATH.
[[nodiscard]] Running startIn(const std::string& folder, const std::vector<std::string>& argv,
                              const Environment& env,
                              const std::optional<std::string>& input = std::nullopt);

// Waits for `run` to end and returns what it printed and how it ended.
[[nodiscard]] RunResult finish(Running& run);

// Runs `argv` as startIn starts it, to its end.
[[nodiscard]] RunResult runIn(const std::string& folder, const std::vector<std::string>& argv,
                              const Environment& env,
                              const std::optional<std::string>& input = std::nullopt);

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

// Where a child's standard input comes from.
enum class Input {
  Inherit,  // the program's own standard input
  Null,     // the null device
  Text,     // ProcessSpec::inputText, then end of file
};

// Where a child's standard output or standard error goes.
enum class Output {
  Inherit,  // the program's own stream
  Null,     // the null device
  Capture,  // a pipe read to end of file; the text is returned
  Discard,  // a pipe read to end of file; the text is dropped
  Lines,    // standard error only: a pipe read to end of file, each line to ProcessSpec::onLine
};

struct ProcessSpec {
  std::vector<std::string> argv;                // argv[0] is looked up on the program's PATH
  std::optional<std::vector<std::string>> env;  // replaces the environment when set
  Input input = Input::Inherit;
  std::string inputText;
  Output output = Output::Inherit;
  Output errors = Output::Inherit;
  // With Output::Lines: called with each line of the stream as it arrives, without
  // its line feed (a last line without one at end of file, an overlong one in pieces).
  std::function<void(std::string_view)> onLine;
  // With Output::Capture: at most this many bytes kept (0: all), the newest when
  // `keepTail`, else a larger output is an error.
  size_t outputLimit = 0;
  bool keepTail = false;
  // Killed with its process group, and an error, once it has run this long (0: no limit).
  std::chrono::milliseconds timeLimit{0};
};

// Runs one program to its end: waits until it has exited and every captured
// stream has reached end of file. Returns the captured standard output, and
// an error when the program could not be started ("exec: ..."), exited with a
// non-zero status ("exit status N"), was killed ("signal: killed"), ran past its
// time limit ("timed out after N s") or wrote more than its limit ("output over N
// bytes"). An interrupting signal goes on to the program; the caller ends the run
// once it has dealt with the result (see utils/interrupt.h); an interrupted run
// starts no program.
[[nodiscard]] Result<std::string> runProcess(const ProcessSpec& spec);

// The entries of the program's PATH, in order, each as it is written (an empty
// one included); none when PATH is unset or empty.
std::vector<std::string> searchPathEntries();

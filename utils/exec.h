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
// HELM_* variables set, no input, its output captured
// and printed after "OUTPUT ", a failure printed as
// "ERR helm  <command line> <error>". Any other runs with the program's
// environment, input and error output, its output thrown away. A line too long
// for bash runs nothing and prints commandLineFits' error in either regime.
// Returns that error, the probe's or the command's ("exit status 1", "signal: killed").
[[nodiscard]] Status Exec(const std::vector<std::string>& args, const Secrets& secrets = {});

// Absent when `line` can be handed to bash as one argument; else an error naming
// the command line by its beginning, as the kernel refuses an argument of 32
// pages or more: "command line too long (N bytes, at most M): <beginning>...".
[[nodiscard]] Status commandLineFits(const std::string& line);

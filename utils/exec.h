#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

// Texts that must never reach what the runner prints; each shows as "***".
using Secrets = std::vector<std::string>;

// Runs args[0] as a bash command line ("bash -c", then every element of args)
// and waits for it. Every call first probes the home folder with "echo $HOME".
// A command line holding "helm" runs with only HOME set, no input, its output
// captured and printed after "OUTPUT ", a failure printed as
// "ERR helm  <command line> <error>". Any other runs with the program's
// environment, input and error output, its output thrown away.
// Returns the probe's or the command's error ("exit status 1", "signal: killed").
[[nodiscard]] Status Exec(const std::vector<std::string>& args, const Secrets& secrets = {});

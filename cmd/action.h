#pragma once

#include <string>
#include <vector>

#include "cmd/flags.h"
#include "utils/error.h"

// How `action` ended: in the option parser (a help request or an option error,
// nothing run), or after the command with the error the command table passes on.
struct ActionEnd {
  ParseEnd parse = ParseEnd::Done;
  Status error;
};

// Defines the twelve options, reads those of the option window of `words` (the
// process arguments after the program name, at least one) and runs the one
// entry the command table names, the folder's leading "~" expanded to HOME.
// Returns that entry's error where the table passes it on, and for start with
// -build a refused branch or make target before anything runs.
[[nodiscard]] ActionEnd action(const std::string& program, const std::vector<std::string>& words);

// The whole run: help and "Error: Not enough arguments" without words, else
// action, then the target word's help section and "ERROR <text>" when it fails.
// Returns the exit status: 2 after an option error, 0 otherwise.
[[nodiscard]] int runCommandLine(const std::string& program, const std::vector<std::string>& words);

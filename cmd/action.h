#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

// Defines the twelve options, reads those of the option window of `words` (the
// process arguments after the program name, at least one) and runs the one
// entry the command table names, the folder's leading "~" expanded to HOME.
// Returns that entry's error where the table passes it on, and for start with
// -build a refused branch or make target before anything runs. Ends the
// process with status 2 on a bad option and 0 after the usage listing.
[[nodiscard]] Status action(const std::string& program, const std::vector<std::string>& words);

// The whole run: help and "Error: Not enough arguments" without words, else
// action, then the target word's help section and "ERROR <text>" when it fails.
void runCommandLine(const std::string& program, const std::vector<std::string>& words);

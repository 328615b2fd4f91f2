#pragma once

#include <string>

#include "utils/error.h"

// Checks, changing nothing, what the commands need on this host and prints one
// line per check, "<ok|FAIL|warn> <check>: <what was found>", a failure or a
// warning followed by "; fix: <what to do>". Returns "<n> checks failed" when any
// check fails; a warning fails none.
[[nodiscard]] Status Check_Host(const std::string& folder, const std::string& release);

#pragma once

#include <string>

#include "internal/release.h"
#include "utils/error.h"

// Checks, changing nothing, what the commands need on this host and prints one
// line per check, "<ok|FAIL|warn> <check>: <what was found>", a failure or a
// warning followed by "; fix: <what to do>". Returns "<n> checks failed" when any
// check fails; a warning fails none. `loaded` is the release as the dispatcher
// read it: its refusal is a finding, not an end.
[[nodiscard]] Status Check_Host(const Result<Release>& loaded);

#pragma once

#include <string>

#include "utils/error.h"

// The command that makes the release's values file: "tq-k8s create values -r
// <release>", with " -f <folder>" unless the folder is ".", each value a shell word.
std::string createValuesCommand(const std::string& folder, const std::string& release);

// Absent when the release's values file exists; else "no values file <path>:
// make it with <createValuesCommand>".
[[nodiscard]] Status requireValuesFile(const std::string& folder, const std::string& release);

// Checks, changing nothing, what the commands need on this host and prints one
// line per check, "<ok|FAIL|warn> <check>: <what was found>", a failure or a
// warning followed by "; fix: <what to do>". Returns "<n> checks failed" when any
// check fails; a warning fails none.
[[nodiscard]] Status Check_Host(const std::string& folder, const std::string& release);

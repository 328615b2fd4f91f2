#pragma once

#include <string>

// A bash command line that downloads the script at `address` with curl's
// fail-on-error into a private temporary file, checks its SHA-256 against
// `sha256` unless that is empty, runs it with `runner` reading it on standard
// input, and removes the file. It ends with the status of the first failing step.
std::string checkedScriptCommand(const std::string& address, const std::string& sha256,
                                 const std::string& runner);

#pragma once

#include <string>

// A bash command line that downloads the script at `address` over HTTPS only
// (redirects included) with curl's fail-on-error into a private temporary file,
// checks its SHA-256 against `sha256` unless that is empty, runs it with `runner`
// reading it on standard input, and removes the file when bash exits, killed by
// a signal other than SIGKILL too. It ends with the status of the first failing step.
std::string checkedScriptCommand(const std::string& address, const std::string& sha256,
                                 const std::string& runner);

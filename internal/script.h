#pragma once

#include <string>

// A bash command line that downloads the script at `address` over HTTPS only
// (redirects included) with curl's fail-on-error into a private temporary file,
// checks its SHA-256 against `sha256` unless that is empty, runs `before` (when
// given; its failures ignored) and then the script with `runner` reading it on
// standard input, and removes the file when bash exits, killed by a signal other
// than SIGKILL too. It ends with the status of the first failing step; nothing of
// `before` runs when the download or the check fails.
std::string checkedScriptCommand(const std::string& address, const std::string& sha256,
                                 const std::string& runner, const std::string& before = "");

#pragma once

#include <string>

#include "utils/error.h"

// Command lines that fetch code and files over HTTPS only (redirects included),
// with curl failing on an HTTP error, and check what they fetched before it is used.

// A bash command line that downloads the script at `address` into a private
// temporary file, checks its SHA-256 against `sha256` unless that is empty, runs
// `before` (when given; its failures ignored) and then the script with `runner`
// reading it on standard input, and removes the file when bash exits, killed by a
// signal other than SIGKILL too. It ends with the status of the first failing
// step; nothing of `before` runs when the download or the check fails.
std::string checkedScriptCommand(const std::string& address, const std::string& sha256,
                                 const std::string& runner, const std::string& before = "");

// Downloads `address` into the working folder as `file`, and the publisher's
// checksum "<address>.sha256sum" beside it, and checks the file against the
// checksum's hash (the file name the checksum holds is not used). On any failure
// the download is removed; the checksum file always is. Returns "<file> not
// downloaded, or not the file its published checksum names: <error>".
[[nodiscard]] Status downloadVerified(const std::string& file, const std::string& address);

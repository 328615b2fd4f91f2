#pragma once

#include <sys/types.h>

#include <string>

#include "utils/error.h"

// The error of a failed file operation, worded like the system's:
// "<operation> <path>: <reason>", e.g. "open ./x.env: No such file or directory".
Error systemError(const std::string& operation, const std::string& path, int err);

// Creates the folder `path` and every missing parent with `mode` (before the
// umask); an existing folder is no error. Returns "mkdir <path>: <reason>".
[[nodiscard]] Status makeFolders(const std::string& path, mode_t mode);

// The whole content of the file at `path`, or an error such as
// "open ./dev-values.yaml: No such file or directory".
[[nodiscard]] Result<std::string> readFile(const std::string& path);

#pragma once

#include <string>

#include "utils/error.h"

// The whole content of the file at `path`, or an error such as
// "open ./dev-values.yaml: No such file or directory".
[[nodiscard]] Result<std::string> readFile(const std::string& path);

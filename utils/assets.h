#pragma once

#include <string>

#include "utils/error.h"

// The whole content of one file of the first asset tree, by its full path
// ("assets/values.yaml.template"), or an error when the tree has no such file.
[[nodiscard]] Result<std::string> ReadFS(const std::string& filePath);

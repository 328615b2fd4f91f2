#pragma once

#include <string>

#include "utils/error.h"

// Writes the whole asset tree below `src` into the folder `dst` in the twelve
// steps of the tree list, printing "\rExtract temporary Charts: i/11" before
// each and a line break after the last.
[[nodiscard]] Status ExtractTrees(const std::string& src, const std::string& dst);

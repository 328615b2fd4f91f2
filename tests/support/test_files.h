#pragma once

// What a test writes to disk and reads back.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Writes `text` to `path`, making its missing parent folders first.
void writeText(const std::filesystem::path& path, const std::string& text);

// The content of `path`; "" when it cannot be read.
std::string readText(const std::filesystem::path& path);

// The permission bits of `path` (07777 at most); 0 when it cannot be reached.
mode_t modeOf(const std::filesystem::path& path);

// The names of the entries of `folder`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

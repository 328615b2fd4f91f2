#pragma once

#include <optional>
#include <string>
#include <vector>

// One entry of the chart manifest's dependency list.
struct Dependency {
  std::string Name;
  std::string Version;
  std::string Repository;
};

// The chart manifest as far as it is read: its version and dependency list.
struct Chart {
  std::string Version;
  std::vector<Dependency> Dependencies;
};

// Decodes manifest text; a missing or null field is an empty text. Returns
// nothing when the text is no YAML, is not a mapping, or its `dependencies`
// is not a list of mappings of scalar fields.
[[nodiscard]] std::optional<Chart> decodeChart(const std::string& text);

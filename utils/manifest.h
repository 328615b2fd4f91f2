#pragma once

#include <map>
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

// Dependency name -> repository address from manifest text, a later entry of
// the same name replacing an earlier one; empty when the text does not decode.
[[nodiscard]] std::map<std::string, std::string> decodeRepositories(const std::string& text);

// Dependency name -> repository address from the asset tree's own manifest
// (assets/Chart.yaml); empty when it cannot be read or decoded.
[[nodiscard]] std::map<std::string, std::string> ExtractRepo();

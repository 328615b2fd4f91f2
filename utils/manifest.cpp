#include "utils/manifest.h"

#include <yaml-cpp/yaml.h>

namespace {

// Reads the scalar field `key` of `entry` into `out`; false when it is no scalar.
bool readText(const YAML::Node& entry, const char* key, std::string& out) {
  const YAML::Node value = entry[key];
  if (!value || value.IsNull()) {
    out.clear();
    return true;
  }
  if (!value.IsScalar()) return false;
  out = value.Scalar();
  return true;
}

std::optional<Dependency> decodeDependency(const YAML::Node& entry) {
  if (!entry.IsMap()) return std::nullopt;
  Dependency dependency;
  if (!readText(entry, "name", dependency.Name) ||
      !readText(entry, "version", dependency.Version) ||
      !readText(entry, "repository", dependency.Repository)) {
    return std::nullopt;
  }
  return dependency;
}

}  // namespace

std::optional<Chart> decodeChart(const std::string& text) {
  try {
    const YAML::Node root = YAML::Load(text);
    Chart chart;
    if (!root || root.IsNull()) return chart;
    if (!root.IsMap()) return std::nullopt;
    if (!readText(root, "version", chart.Version)) chart.Version.clear();
    const YAML::Node dependencies = root["dependencies"];
    if (!dependencies || dependencies.IsNull()) return chart;
    if (!dependencies.IsSequence()) return std::nullopt;
    for (const YAML::Node& entry : dependencies) {
      auto dependency = decodeDependency(entry);
      if (!dependency) return std::nullopt;
      chart.Dependencies.push_back(std::move(*dependency));
    }
    return chart;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

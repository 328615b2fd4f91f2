#include "utils/manifest.h"

#include "utils/values_yaml.h"

namespace {

// Reads the scalar field `key` of `entry` into `out`; false when it is no scalar.
bool readText(const YamlNode& entry, const char* key, std::string& out) {
  const YamlNode value = entry[key];
  if (value.isNull()) {
    out.clear();
    return true;
  }
  if (!value.isScalar()) return false;
  out = value.text();
  return true;
}

std::optional<Dependency> decodeDependency(const YamlNode& entry) {
  if (!entry.isMap()) return std::nullopt;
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
  const auto root = readYaml(text);
  if (root.error) return std::nullopt;
  Chart chart;
  if (root.value.isNull()) return chart;
  if (!root.value.isMap()) return std::nullopt;
  if (!readText(root.value, "version", chart.Version)) chart.Version.clear();
  const YamlNode dependencies = root.value["dependencies"];
  if (dependencies.isNull()) return chart;
  if (!dependencies.isList()) return std::nullopt;
  for (const YamlNode& entry : dependencies.items()) {
    auto dependency = decodeDependency(entry);
    if (!dependency) return std::nullopt;
    chart.Dependencies.push_back(std::move(*dependency));
  }
  return chart;
}

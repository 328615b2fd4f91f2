#include "internal/read_back.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "utils/yaml_scalar.h"

namespace {

using ScalarsByLine = std::map<size_t, std::vector<YAML::Node>>;

// Files every value scalar (not the keys) under the line it begins on.
void collectScalars(const YAML::Node& node, ScalarsByLine& scalars) {
  if (node.IsMap()) {
    for (const auto& entry : node) collectScalars(entry.second, scalars);
  } else if (node.IsSequence()) {
    for (const auto& item : node) collectScalars(item, scalars);
  } else if (node.IsDefined()) {
    scalars[static_cast<size_t>(node.Mark().line)].push_back(node);
  }
}

bool holdsLine(const std::string& block, const std::string& line) {
  std::istringstream lines(block);
  for (std::string each; std::getline(lines, each);) {
    if (each == line) return true;
  }
  return false;
}

bool readsAs(const YAML::Node& node, const Expectation& expected) {
  if (node.IsNull()) return expected.kind == Expectation::Kind::Typed && isNullWord(expected.text);
  if (!node.IsScalar() || node.Scalar() != expected.text) return false;
  return expected.kind == Expectation::Kind::Typed || node.Tag() != "?" ||
         plainReadsAsString(node.Scalar());
}

bool isMet(const ScalarsByLine& scalars, const Expectation& expected) {
  auto found = scalars.find(expected.line);
  if (found == scalars.end()) return false;
  const std::vector<YAML::Node>& nodes = found->second;
  if (expected.kind == Expectation::Kind::BlockLine)
    return nodes.size() == 1 && nodes[0].IsScalar() && holdsLine(nodes[0].Scalar(), expected.text);
  return nodes.size() == expected.scalarsOnLine &&
         std::any_of(nodes.begin(), nodes.end(),
                     [&](const YAML::Node& node) { return readsAs(node, expected); });
}

}  // namespace

std::string valuesFileLine(size_t line) {
  return "line " + std::to_string(line + 1) + " of the values file";
}

Status readBack(const std::string& text, const std::vector<Expectation>& expectations,
                const ValueOrigins& origins) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    size_t line = e.mark.line < 0 ? 0 : static_cast<size_t>(e.mark.line);
    const std::string reason = valuesFileLine(line) + " is not valid YAML: " + e.msg;
    const Expectation* last = nullptr;
    for (const auto& expected : expectations) {
      if (expected.line <= line) last = &expected;
    }
    return last ? valueError(origins, last->name, reason) : Error{reason};
  }
  ScalarsByLine scalars;
  collectScalars(root, scalars);
  for (const auto& expected : expectations) {
    if (!isMet(scalars, expected))
      return valueError(origins, expected.name,
                        valuesFileLine(expected.line) + " does not read back as typed");
  }
  return std::nullopt;
}

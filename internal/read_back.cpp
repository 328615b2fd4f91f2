#include "internal/read_back.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

#include "utils/values_yaml.h"
#include "utils/yaml_scalar.h"

namespace {

using ScalarsByLine = std::map<size_t, std::vector<YamlNode>>;

// Files every value scalar (not the keys) under the line it begins on.
void collectScalars(const YamlNode& node, ScalarsByLine& scalars) {
  if (node.isMap()) {
    for (const auto& entry : node.entries()) collectScalars(entry.second, scalars);
  } else if (node.isList()) {
    for (const auto& item : node.items()) collectScalars(item, scalars);
  } else if (node.present()) {
    scalars[node.line()].push_back(node);
  }
}

bool holdsLine(const std::string& block, const std::string& line) {
  std::istringstream lines(block);
  for (std::string each; std::getline(lines, each);) {
    if (each == line) return true;
  }
  return false;
}

bool readsAs(const YamlNode& node, const Expectation& expected) {
  if (node.isNull()) return expected.kind == Expectation::Kind::Typed && isNullWord(expected.text);
  if (!node.isScalar() || node.text() != expected.text) return false;
  const bool untaggedPlain = node.plain() && node.tag().empty();
  return expected.kind == Expectation::Kind::Typed || !untaggedPlain ||
         plainReadsAsString(node.text());
}

bool isMet(const ScalarsByLine& scalars, const Expectation& expected) {
  auto found = scalars.find(expected.line);
  if (found == scalars.end()) return false;
  const std::vector<YamlNode>& nodes = found->second;
  if (expected.kind == Expectation::Kind::BlockLine)
    return nodes.size() == 1 && nodes[0].isScalar() && holdsLine(nodes[0].text(), expected.text);
  return nodes.size() == expected.scalarsOnLine &&
         std::any_of(nodes.begin(), nodes.end(),
                     [&](const YamlNode& node) { return readsAs(node, expected); });
}

// The line (from 0) and the reason of the reader's refusal "line <n>, column <m>:
// <reason>"; line 0 and the whole text for a refusal that names no line.
std::pair<size_t, std::string> refusalAt(const std::string& refusal) {
  const size_t reason = refusal.find(": ");
  size_t line = 0;
  if (refusal.starts_with("line ") && reason != std::string::npos) {
    if (std::from_chars(refusal.data() + 5, refusal.data() + reason, line).ec != std::errc())
      line = 0;
  }
  if (line == 0) return {0, refusal};
  return {line - 1, refusal.substr(reason + 2)};
}

}  // namespace

std::string valuesFileLine(size_t line) {
  return "line " + std::to_string(line + 1) + " of the values file";
}

Status readBack(const std::string& text, const std::vector<Expectation>& expectations,
                const ValueOrigins& origins) {
  const auto root = readYaml(text);
  if (root.error) {
    const auto [line, problem] = refusalAt(root.error->text);
    const std::string reason = valuesFileLine(line) + " is not valid YAML: " + problem;
    const Expectation* last = nullptr;
    for (const auto& expected : expectations) {
      if (expected.line <= line) last = &expected;
    }
    return last ? valueError(origins, last->name, reason) : Error{reason};
  }
  ScalarsByLine scalars;
  collectScalars(root.value, scalars);
  for (const auto& expected : expectations) {
    if (!isMet(scalars, expected))
      return valueError(origins, expected.name,
                        valuesFileLine(expected.line) + " does not read back as typed");
  }
  return std::nullopt;
}

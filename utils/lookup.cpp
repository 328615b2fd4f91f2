#include "utils/lookup.h"

#include <initializer_list>

#include "utils/files.h"
#include "utils/settings.h"
#include "utils/text.h"
#include "utils/values_yaml.h"
#include "utils/yaml_scalar.h"

namespace {

// Larger values files are refused rather than read.
constexpr size_t kMaxValuesFileSize = size_t{16} << 20;

using Node = YamlTree::Node;

// A plain decimal number that Helm prints back as written.
bool isShortDecimal(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1)) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The text Helm sees in `node`, the value of `key`.
Result<Field> textOf(const YamlTree& yaml, Node node, std::string_view key) {
  const std::string name(key);
  node = yaml.resolved(node);
  if (yaml.kind(node) != YamlTree::Kind::Scalar)
    return {{}, Error{name + " is not a single value"}};
  if (yaml.type(node) == ScalarType::Null) return {{"", true}, std::nullopt};
  const std::string text(yaml.text(node));
  if (text.find('\0') != std::string::npos)
    return {{}, Error{name + " holds a NUL character, which no command takes"}};
  const std::string_view tag = yaml.tag(node);
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return {{text, true}, std::nullopt};
  if (!tag.empty()) return {{}, Error{name + " has the tag " + std::string(tag)}};
  if (!yaml.plain(node)) return {{text, true}, std::nullopt};  // quoted
  if (!plainReadsAsString(text) && !isShortDecimal(text))
    return {{},
            Error{name + ": the unquoted " + quotedBeginning(text) +
                  " reads as a boolean or a number, not as a text"}};
  return {{text, true}, std::nullopt};
}

// The text of `key` in the top-level mapping; missing gives the empty text, not found.
Result<Field> lookUp(const YamlTree& yaml, std::string_view key) {
  const Node value = yaml.entry(yaml.root(), key);
  if (value == YamlTree::kNone) return {};
  return textOf(yaml, value, key);
}

// The text at the path `keys` below the top level; empty where the file names none.
Result<Field> textAt(const YamlTree& yaml, std::initializer_list<std::string_view> keys) {
  Node node = yaml.root();
  std::string path;
  for (std::string_view key : keys) {
    node = yaml.entry(node, key);
    path.append(path.empty() ? "" : ".").append(key);
  }
  if (node == YamlTree::kNone) return {};
  return textOf(yaml, node, path);
}

// The password settings that anyone can reach beyond this host when the platform
// listens there, with the values template's built-in default of each.
struct BuiltInPassword {
  std::initializer_list<std::string_view> path;
  std::string_view builtIn;
};
const BuiltInPassword kBuiltInPasswords[] = {
    {{"mongodb", "auth", "rootPassword"}, settings::kMongoAdminPassword},
    {{"openldap", "adminPassword"}, "vlmld"},
    {{"grafana", "adminPassword"}, "vlmgf"},
};

}  // namespace

Result<Field> Extract(std::string_view content, std::string_view key) {
  auto yaml = readValuesYaml(content);
  if (yaml.error) return {{}, yaml.error};
  return lookUp(yaml.value, key);
}

std::string valuesFilePath(const std::string& folder, const std::string& release) {
  return folder + "/" + release + "-values.yaml";
}

Result<std::optional<ReleaseSettings>> readReleaseSettings(const std::string& path) {
  auto file = readFileIfPresent(path, kMaxValuesFileSize);
  if (file.error) return {{}, file.error};
  if (!file.value) return {};
  auto refused = [&](const Error& why) {
    return Result<std::optional<ReleaseSettings>>{{}, Error{path + ": " + why.text}};
  };
  auto yaml = readValuesYaml(*file.value);
  if (yaml.error) return refused(*yaml.error);

  ReleaseSettings settings;
  const std::pair<std::string_view, std::string*> keys[] = {
      {"clusterName", &settings.clusterName},   {"scheme", &settings.scheme},
      {"hostPort", &settings.hostPort},         {"host", &settings.host},
      {"kubeContext", &settings.kubeContext},   {"waitTimeout", &settings.waitTimeout},
      {"registryPort", &settings.registryPort}, {"listenAddress", &settings.listenAddress}};
  for (const auto& [key, out] : keys) {
    auto field = lookUp(yaml.value, key);
    if (field.error) return refused(*field.error);
    *out = field.value.value;
  }
  const std::pair<std::string_view, std::string*> nodePorts[] = {
      {"web", &settings.webNodePort}, {"websecure", &settings.websecureNodePort}};
  for (const auto& [entryPoint, out] : nodePorts) {
    auto field = textAt(yaml.value, {"traefik", "ports", entryPoint, "nodePort"});
    if (field.error) return refused(*field.error);
    *out = field.value.value;
  }
  for (const BuiltInPassword& password : kBuiltInPasswords) {
    // A password that is no text is no built-in one: the chart reads it, not this.
    auto field = textAt(yaml.value, password.path);
    if (field.error || field.value.value != password.builtIn) continue;
    std::string dotted;
    for (std::string_view key : password.path) dotted.append(dotted.empty() ? "" : ".").append(key);
    settings.builtInPasswords.push_back(dotted);
  }
  return {settings, std::nullopt};
}

ReleaseSettings defaultReleaseSettings() {
  return {"velmora", "http", "80", settings::kDefaultHost};
}

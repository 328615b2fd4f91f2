#include "utils/lookup.h"

#include <yaml-cpp/yaml.h>

#include <vector>

#include "utils/files.h"
#include "utils/settings.h"
#include "utils/text.h"
#include "utils/yaml_scalar.h"

namespace {

// The top-level mapping of a values file's text, or why Helm would not read
// the text as one.
Result<YAML::Node> topLevelMapping(std::string_view content) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(content));
  } catch (const YAML::Exception& e) {
    return {{},
            Error{"line " + std::to_string(e.mark.line + 1) + ", column " +
                  std::to_string(e.mark.column + 1) + ": " + e.msg}};
  }
  // Helm 3 reads the first of several documents and Helm 4 the last.
  if (documents.size() > 1)
    return {
        {},
        Error{"holds " + std::to_string(documents.size()) + " YAML documents, not one mapping"}};
  if (documents.empty() || documents[0].IsNull()) return {YAML::Node(YAML::NodeType::Map), {}};
  if (!documents[0].IsMap()) return {{}, Error{"is not a YAML mapping"}};
  for (const auto& entry : documents[0]) {
    if (entry.first.IsScalar() && entry.first.Tag() == "?" && entry.first.Scalar() == "<<")
      return {{}, Error{"holds a merge key (<<) at the top level"}};
  }
  return {documents[0], std::nullopt};
}

// `value` quoted for a message, its first 60 bytes only when it is longer.
std::string shown(std::string_view value) {
  constexpr size_t kShown = 60;
  return value.size() <= kShown ? quote(value) : quote(value.substr(0, kShown)) + "...";
}

// A plain decimal number that Helm prints back as written.
bool isShortDecimal(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1)) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The text Helm sees in `value`, the value of `key`.
Result<Field> textOf(const YAML::Node& value, std::string_view key) {
  const std::string name(key);
  if (value.IsNull()) return {{"", true}, std::nullopt};
  if (!value.IsScalar()) return {{}, Error{name + " is not a single value"}};
  const std::string& text = value.Scalar();
  const std::string& tag = value.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return {{text, true}, std::nullopt};
  if (tag != "?") return {{}, Error{name + " has the tag " + tag}};
  if (!plainReadsAsString(text) && !isShortDecimal(text))
    return {{},
            Error{name + ": the unquoted " + shown(text) +
                  " reads as a boolean or a number, not as a text"}};
  return {{text, true}, std::nullopt};
}

Result<Field> lookUp(const YAML::Node& mapping, std::string_view key) {
  Result<Field> field;
  for (const auto& entry : mapping) {  // the last of duplicate keys wins
    if (entry.first.IsScalar() && entry.first.Scalar() == key) field = textOf(entry.second, key);
  }
  return field;
}

}  // namespace

Result<Field> Extract(std::string_view content, std::string_view key) {
  auto mapping = topLevelMapping(content);
  if (mapping.error) return {{}, mapping.error};
  return lookUp(mapping.value, key);
}

std::string valuesFilePath(const std::string& folder, const std::string& release) {
  return folder + "/" + release + "-values.yaml";
}

Result<ReleaseSettings> readReleaseSettings(const std::string& folder, const std::string& release,
                                            std::initializer_list<std::string_view> needed) {
  const std::string path = valuesFilePath(folder, release);
  auto file = readFile(path);
  if (file.error) return {{"velmora", "http", "80", settings::kDefaultHost}, std::nullopt};
  auto refused = [&](const Error& why) {
    return Result<ReleaseSettings>{{}, Error{path + ": " + why.text}};
  };
  auto mapping = topLevelMapping(file.value);
  if (mapping.error) return refused(*mapping.error);

  ReleaseSettings settings;
  const std::pair<std::string_view, std::string*> keys[] = {{"clusterName", &settings.clusterName},
                                                            {"scheme", &settings.scheme},
                                                            {"hostPort", &settings.hostPort},
                                                            {"host", &settings.host}};
  for (const auto& [key, out] : keys) {
    auto field = lookUp(mapping.value, key);
    if (field.error) return refused(*field.error);
    *out = field.value.value;
  }
  for (std::string_view key : needed) {
    for (const auto& [name, value] : keys) {
      if (name != key) continue;
      if (value->empty()) return refused(Error{std::string(key) + " is missing or empty"});
      if (key == "hostPort" && !isPortNumber(*value))
        return refused(Error{"hostPort: " + shown(*value) + " is not a port number (1 to 65535)"});
    }
  }
  return {settings, std::nullopt};
}

#include "utils/lookup.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <mutex>
#include <sstream>

#include "utils/files.h"
#include "utils/settings.h"
#include "utils/text.h"
#include "utils/yaml_scalar.h"

namespace {

// Counts the documents of a YAML stream and notes where each begins.
class DocumentCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    stuck_ = documents_ > 0 && mark.pos == last_.pos;
    last_ = mark;
    ++documents_;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

  size_t documents() const { return documents_; }
  // True when the last document began where the one before it did: yaml-cpp
  // 0.7 repeats an empty document forever on a stray "," instead of failing.
  bool stuck() const { return stuck_; }
  const YAML::Mark& last() const { return last_; }

 private:
  size_t documents_ = 0;
  bool stuck_ = false;
  YAML::Mark last_;
};

Error syntaxError(const YAML::Mark& mark, const std::string& reason) {
  return Error{"line " + std::to_string(mark.line + 1) + ", column " +
               std::to_string(mark.column + 1) + ": " + reason};
}

// The top-level mapping of a values file's text, or why Helm would not read
// the text as one.
Result<YAML::Node> topLevelMapping(std::string_view content) {
  YAML::Node document;
  try {
    std::istringstream stream{std::string(content)};
    YAML::Parser parser(stream);
    DocumentCounter counter;
    while (parser.HandleNextDocument(counter)) {
      if (counter.stuck()) return {{}, syntaxError(counter.last(), "not valid YAML")};
    }
    // Helm 3 reads the first of several documents and Helm 4 the last.
    if (counter.documents() > 1)
      return {{},
              Error{"holds " + std::to_string(counter.documents()) +
                    " YAML documents, not one mapping"}};
    document = YAML::Load(std::string(content));
  } catch (const YAML::Exception& e) {
    return {{}, syntaxError(e.mark, e.msg)};
  }
  if (!document || document.IsNull()) return {YAML::Node(YAML::NodeType::Map), {}};
  if (!document.IsMap()) return {{}, Error{"is not a YAML mapping"}};
  for (const auto& entry : document) {
    if (entry.first.IsScalar() && entry.first.Tag() == "?" && entry.first.Scalar() == "<<")
      return {{}, Error{"holds a merge key (<<) at the top level"}};
  }
  return {document, std::nullopt};
}

// `value` quoted for a message, its first 60 bytes only when it is longer.
std::string shown(std::string_view value) {
  constexpr size_t kShown = 60;
  return value.size() <= kShown ? quote(value) : quote(beginning(value, kShown)) + "...";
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

// The value of `key` in `node` when it is a mapping, the last of duplicate keys
// winning; an undefined node otherwise.
YAML::Node entryOf(const YAML::Node& node, std::string_view key) {
  YAML::Node found(YAML::NodeType::Undefined);
  if (!node.IsMap()) return found;
  for (const auto& entry : node) {
    if (entry.first.IsScalar() && entry.first.Scalar() == key) found.reset(entry.second);
  }
  return found;
}

// The text of `key` in the mapping; missing gives the empty text, not found.
Result<Field> lookUp(const YAML::Node& mapping, std::string_view key) {
  const YAML::Node value = entryOf(mapping, key);
  if (!value.IsDefined()) return {};
  return textOf(value, key);
}

// The text at traefik.ports.<entryPoint>.nodePort; empty where the file names none.
Result<Field> nodePortOf(const YAML::Node& mapping, std::string_view entryPoint) {
  const YAML::Node port =
      entryOf(entryOf(entryOf(entryOf(mapping, "traefik"), "ports"), entryPoint), "nodePort");
  if (!port.IsDefined()) return {};
  return textOf(port, "traefik.ports." + std::string(entryPoint) + ".nodePort");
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

namespace {

// Reads the values file at `path`: its settings, or the refusal naming the file.
Result<ReleaseSettings> readSettingsFile(const std::string& path) {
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
  const std::pair<std::string_view, std::string*> nodePorts[] = {
      {"web", &settings.webNodePort}, {"websecure", &settings.websecureNodePort}};
  for (const auto& [entryPoint, out] : nodePorts) {
    auto field = nodePortOf(mapping.value, entryPoint);
    if (field.error) return refused(*field.error);
    *out = field.value.value;
  }
  return {settings, std::nullopt};
}

}  // namespace

Result<ReleaseSettings> readReleaseSettings(const std::string& folder, const std::string& release,
                                            std::initializer_list<Need> needed) {
  const std::string path = valuesFilePath(folder, release);
  // Each values file is read once per run; every step takes the settings read then.
  static std::mutex lock;
  static std::map<std::string, Result<ReleaseSettings>> read;
  std::unique_lock held(lock);
  auto found = read.find(path);
  if (found == read.end()) found = read.emplace(path, readSettingsFile(path)).first;
  const Result<ReleaseSettings> result = found->second;
  held.unlock();
  if (result.error) return result;
  for (Need need : needed) {
    const bool port = need == Need::HostPort;
    const std::string& value = port ? result.value.hostPort : result.value.clusterName;
    const std::string key = port ? "hostPort" : "clusterName";
    if (value.empty()) return {{}, Error{path + ": " + key + " is missing or empty"}};
    if (port && !isPortNumber(value))
      return {{}, Error{path + ": hostPort: " + shown(value) + " is not a port number (1 to 65535)"}};
  }
  return result;
}

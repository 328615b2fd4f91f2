#include "support/chart_query.h"

#include <re2/re2.h>

#include <algorithm>

YAML::Node at(const YAML::Node& node, std::span<const std::string_view> path) {
  // Nodes are rebound with reset(): assigning one yaml-cpp node to another would
  // overwrite the first one's content inside the document.
  YAML::Node current;
  current.reset(node);
  for (std::string_view key : path) {
    if (current.IsMap()) {
      bool found = false;
      for (const auto& entry : current) {
        if (entry.first.Scalar() == key) {
          current.reset(entry.second);
          found = true;
          break;
        }
      }
      if (!found) return YAML::Node(YAML::NodeType::Undefined);
    } else if (current.IsSequence()) {
      size_t index = std::stoul(std::string(key));
      if (index >= current.size()) return YAML::Node(YAML::NodeType::Undefined);
      current.reset(current[index]);
    } else {
      return YAML::Node(YAML::NodeType::Undefined);
    }
  }
  return current;
}

YAML::Node at(const YAML::Node& node, std::initializer_list<std::string_view> path) {
  return at(node, std::span<const std::string_view>(path.begin(), path.size()));
}

namespace {

// The scalar of `node`, or "<missing>".
std::string scalarText(const YAML::Node& node) {
  return node.IsDefined() && node.IsScalar() ? node.Scalar() : "<missing>";
}

}  // namespace

std::string str(const YAML::Node& node, std::initializer_list<std::string_view> path) {
  return scalarText(at(node, path));
}

bool quoted(const YAML::Node& node, std::initializer_list<std::string_view> path) {
  YAML::Node found = at(node, path);
  return found.IsDefined() && found.IsScalar() && found.Tag() == "!";
}

std::vector<std::string> keysOf(const YAML::Node& node,
                                std::initializer_list<std::string_view> path) {
  std::vector<std::string> keys;
  YAML::Node found = at(node, path);
  if (found.IsDefined() && found.IsMap())
    for (const auto& entry : found) keys.push_back(entry.first.Scalar());
  return keys;
}

std::vector<std::string> listOf(const YAML::Node& node,
                                std::initializer_list<std::string_view> path) {
  std::vector<std::string> items;
  YAML::Node found = at(node, path);
  if (found.IsDefined() && found.IsSequence())
    for (const auto& item : found) items.push_back(item.IsScalar() ? item.Scalar() : "<node>");
  return items;
}

testing::AssertionResult hasFields(const YAML::Node& node,
                                   const std::vector<ExpectedField>& fields) {
  std::string differences;
  for (const auto& field : fields) {
    const std::string text = scalarText(at(node, field.path));
    if (text == field.text) continue;
    std::string path;
    for (std::string_view key : field.path) path += (path.empty() ? "" : "/") + std::string(key);
    differences += "\n  " + path + " is \"" + text + "\", not \"" + field.text + "\"";
  }
  if (differences.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "fields differ:" << differences;
}

namespace {

// " <protocol>" when the port names one, else nothing.
std::string protocolOf(const YAML::Node& port) {
  return at(port, {"protocol"}).IsDefined() ? " " + str(port, {"protocol"}) : "";
}

// `describe` of each item of a sequence; nothing when `items` is not one.
template <class Describe>
std::vector<std::string> describeEach(const YAML::Node& items, Describe describe) {
  std::vector<std::string> out;
  if (!items.IsDefined() || !items.IsSequence()) return out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

}  // namespace

std::vector<std::string> describePorts(const YAML::Node& ports) {
  return describeEach(ports, [](const YAML::Node& port) {
    return str(port, {"name"}) + " " + str(port, {"containerPort"}) + protocolOf(port);
  });
}

std::vector<std::string> describeServicePorts(const YAML::Node& ports) {
  return describeEach(ports, [](const YAML::Node& port) {
    return str(port, {"name"}) + " " + str(port, {"port"}) + "->" + str(port, {"targetPort"}) +
           protocolOf(port);
  });
}

std::vector<std::string> describeMounts(const YAML::Node& mounts) {
  return describeEach(mounts, [](const YAML::Node& mount) {
    std::string text = str(mount, {"name"}) + " " + str(mount, {"mountPath"});
    if (at(mount, {"subPath"}).IsDefined()) text += " subPath " + str(mount, {"subPath"});
    if (str(mount, {"readOnly"}) == "true") text += " ro";
    return text;
  });
}

std::vector<std::string> describeVolumes(const YAML::Node& volumes) {
  return describeEach(volumes, [](const YAML::Node& volume) {
    std::string text = str(volume, {"name"});
    YAML::Node source = at(volume, {"secret"});
    if (source.IsDefined()) {
      text += " secret " + str(source, {"secretName"});
    } else {
      source.reset(at(volume, {"configMap"}));
      text += " configMap " + str(source, {"name"});
    }
    YAML::Node items = at(source, {"items"});
    if (items.IsDefined())
      for (const auto& item : items) text += " " + str(item, {"key"}) + ":" + str(item, {"path"});
    if (str(source, {"optional"}) == "true") text += " optional";
    return text;
  });
}

std::vector<std::string> middlewareNames(const YAML::Node& route) {
  std::vector<std::string> names;
  YAML::Node list = at(route, {"spec", "routes", "0", "middlewares"});
  if (list.IsDefined())
    for (const auto& entry : list) names.push_back(str(entry, {"name"}));
  return names;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool matches(const std::string& text, const std::string& pattern) {
  return RE2::FullMatch(text, pattern);
}

std::vector<std::string> matchGroups(const std::string& text, const std::string& pattern) {
  const RE2 re(pattern);
  std::vector<std::string> groups(static_cast<size_t>(re.NumberOfCapturingGroups()));
  std::vector<RE2::Arg> args;
  for (auto& group : groups) args.emplace_back(&group);
  std::vector<const RE2::Arg*> argPointers;
  for (const auto& arg : args) argPointers.push_back(&arg);
  if (!RE2::FullMatchN(text, re, argPointers.data(), static_cast<int>(argPointers.size())))
    return {};
  return groups;
}

namespace {
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64Encode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned chunk = static_cast<unsigned>(static_cast<unsigned char>(text[i])) << 16;
    if (i + 1 < text.size())
      chunk |= static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<unsigned char>(text[i + 2]);
    out += kBase64Alphabet[(chunk >> 18) & 63];
    out += kBase64Alphabet[(chunk >> 12) & 63];
    out += i + 1 < text.size() ? kBase64Alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kBase64Alphabet[chunk & 63] : '=';
  }
  return out;
}

std::string base64Decode(const std::string& text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    size_t value = kBase64Alphabet.find(c);
    if (value == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

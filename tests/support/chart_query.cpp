#include "support/chart_query.h"

#include <re2/re2.h>

#include <algorithm>
#include <fstream>
#include <sstream>

YamlNode yamlOf(const std::string& text) {
  auto read = readYaml(text);
  if (read.error) ADD_FAILURE() << "not YAML: " << read.error->text;
  return read.value;
}

YamlNode yamlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return yamlOf(text.str());
}

YamlNode at(const YamlNode& node, std::span<const std::string_view> path) {
  YamlNode current = node;
  for (std::string_view key : path) {
    if (current.isMap()) {
      bool found = false;
      for (const auto& entry : current.entries()) {
        if (entry.first.text() == key) {
          current = entry.second;
          found = true;
          break;
        }
      }
      if (!found) return {};
    } else if (current.isList()) {
      current = current[std::stoul(std::string(key))];
    } else {
      return {};
    }
  }
  return current;
}

YamlNode at(const YamlNode& node, std::initializer_list<std::string_view> path) {
  return at(node, std::span<const std::string_view>(path.begin(), path.size()));
}

namespace {

// The scalar of `node`, or "<missing>".
std::string scalarText(const YamlNode& node) {
  return node.isScalar() && !node.isNull() ? node.text() : "<missing>";
}

}  // namespace

std::string str(const YamlNode& node, std::initializer_list<std::string_view> path) {
  return scalarText(at(node, path));
}

bool quoted(const YamlNode& node, std::initializer_list<std::string_view> path) {
  YamlNode found = at(node, path);
  return found.isScalar() && !found.plain() && found.tag().empty();
}

std::vector<std::string> keysOf(const YamlNode& node,
                                std::initializer_list<std::string_view> path) {
  std::vector<std::string> keys;
  YamlNode found = at(node, path);
  for (const auto& entry : found.entries()) keys.push_back(entry.first.text());
  return keys;
}

std::vector<std::string> listOf(const YamlNode& node,
                                std::initializer_list<std::string_view> path) {
  std::vector<std::string> items;
  YamlNode found = at(node, path);
  for (const auto& item : found.items())
    items.push_back(item.isScalar() && !item.isNull() ? item.text() : "<node>");
  return items;
}

testing::AssertionResult hasFields(const YamlNode& node, const std::vector<ExpectedField>& fields) {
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
std::string protocolOf(const YamlNode& port) {
  return at(port, {"protocol"}).present() ? " " + str(port, {"protocol"}) : "";
}

// `describe` of each item of a sequence; nothing when `items` is not one.
template <class Describe>
std::vector<std::string> describeEach(const YamlNode& items, Describe describe) {
  std::vector<std::string> out;
  for (const auto& item : items.items()) out.push_back(describe(item));
  return out;
}

}  // namespace

std::vector<std::string> describePorts(const YamlNode& ports) {
  return describeEach(ports, [](const YamlNode& port) {
    return str(port, {"name"}) + " " + str(port, {"containerPort"}) + protocolOf(port);
  });
}

std::vector<std::string> describeServicePorts(const YamlNode& ports) {
  return describeEach(ports, [](const YamlNode& port) {
    return str(port, {"name"}) + " " + str(port, {"port"}) + "->" + str(port, {"targetPort"}) +
           protocolOf(port);
  });
}

std::vector<std::string> describeMounts(const YamlNode& mounts) {
  return describeEach(mounts, [](const YamlNode& mount) {
    std::string text = str(mount, {"name"}) + " " + str(mount, {"mountPath"});
    if (at(mount, {"subPath"}).present()) text += " subPath " + str(mount, {"subPath"});
    if (str(mount, {"readOnly"}) == "true") text += " ro";
    return text;
  });
}

std::vector<std::string> describeVolumes(const YamlNode& volumes) {
  return describeEach(volumes, [](const YamlNode& volume) {
    std::string text = str(volume, {"name"});
    YamlNode source = at(volume, {"secret"});
    if (source.present()) {
      text += " secret " + str(source, {"secretName"});
    } else {
      source = at(volume, {"configMap"});
      text += " configMap " + str(source, {"name"});
    }
    YamlNode items = at(source, {"items"});
    for (const auto& item : items.items())
      text += " " + str(item, {"key"}) + ":" + str(item, {"path"});
    if (str(source, {"optional"}) == "true") text += " optional";
    return text;
  });
}

std::vector<std::string> middlewareNames(const YamlNode& route) {
  std::vector<std::string> names;
  YamlNode list = at(route, {"spec", "routes", "0", "middlewares"});
  for (const auto& entry : list.items()) names.push_back(str(entry, {"name"}));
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

#include "utils/yaml_types.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace {

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scalars typed by their whole text.
std::optional<ScalarType> wordType(std::string_view text) {
  if (isOneOf(text, {"", "~", "null", "Null", "NULL"})) return ScalarType::Null;
  if (isOneOf(text,
              {"y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
               "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"}))
    return ScalarType::Bool;
  if (isOneOf(text, {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF",
                     "-.inf", "-.Inf", "-.INF"}))
    return ScalarType::Infinite;
  return std::nullopt;
}

// How Go's strconv.ParseInt and ParseUint with base 0 take `text`: a signed
// integer, only an unsigned one, or neither.
std::optional<ScalarType> goInteger(std::string_view text) {
  bool sign = false;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = true;
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned base = 10;
  if (text[0] == '0') {
    const char prefix = text.size() >= 3 ? lower(text[1]) : '\0';
    base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : prefix == 'x' ? 16 : 8;
    text.remove_prefix(prefix == 'b' || prefix == 'o' || prefix == 'x' ? 2 : 1);
  }
  uint64_t value = 0;
  for (char c : text) {
    const char l = lower(c);
    const unsigned digit = isDigit(c)               ? static_cast<unsigned>(c - '0')
                           : (l >= 'a' && l <= 'z') ? static_cast<unsigned>(l - 'a' + 10)
                                                    : 99;
    if (digit >= base) return std::nullopt;
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  constexpr uint64_t kSignedLimit = uint64_t{1} << 63;
  if (sign) {
    if (negative ? value > kSignedLimit : value >= kSignedLimit) return std::nullopt;
    return ScalarType::Int;
  }
  return value < kSignedLimit ? ScalarType::Int : ScalarType::Unsigned;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? whose value is finite.
bool isYamlFloat(const std::string& text) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i > start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  } else {
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size() && !std::isinf(std::strtod(text.c_str(), nullptr));
}

// Go's rule for underscores in a number: each between two digits (a base
// prefix counting as one).
bool underscoresFit(std::string_view text) {
  char saw = '^';  // ^ start, 0 digit, _ underscore, ! other
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  for (char c : text) {
    if (isDigit(c)) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

std::string withoutUnderscores(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c != '_') plain += c;
  }
  return plain;
}

// One or two digits at `text[i]`, moved past, or -1.
int smallNumber(std::string_view text, size_t& i) {
  if (i >= text.size() || !isDigit(text[i])) return -1;
  int value = text[i++] - '0';
  if (i < text.size() && isDigit(text[i])) value = value * 10 + (text[i++] - '0');
  return value;
}

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// A timestamp in one of the forms Helm's reader takes: 2001-2-3, "2001-2-3 4:5:6.7"
// and 2001-2-3T4:5:6.7Z or with an offset (+01:00), a lower-case t too.
bool isTimestamp(std::string_view text) {
  if (text.size() < 5 || text[4] != '-') return false;
  for (size_t k = 0; k < 4; ++k) {
    if (!isDigit(text[k])) return false;
  }
  const int year = std::atoi(std::string(text.substr(0, 4)).c_str());
  size_t i = 5;
  const int month = smallNumber(text, i);
  if (month < 1 || month > 12 || i >= text.size() || text[i++] != '-') return false;
  const int day = smallNumber(text, i);
  const int days[] = {31, isLeapYear(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day < 1 || day > days[month - 1]) return false;
  if (i == text.size()) return true;
  const char separator = text[i++];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  const int hour = smallNumber(text, i);
  if (hour < 0 || hour > 23 || i >= text.size() || text[i++] != ':') return false;
  const int minute = smallNumber(text, i);
  if (minute < 0 || minute > 59 || i >= text.size() || text[i++] != ':') return false;
  const int second = smallNumber(text, i);
  if (second < 0 || second > 59) return false;
  if (i + 1 < text.size() && (text[i] == '.' || text[i] == ',') && isDigit(text[i + 1])) {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  if (separator == ' ') return i == text.size();
  if (i < text.size() && text[i] == 'Z') return i + 1 == text.size();
  const std::string_view zone = text.substr(i);
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  for (size_t k : {size_t{1}, size_t{2}, size_t{4}, size_t{5}}) {
    if (!isDigit(zone[k])) return false;
  }
  return (zone[1] - '0') * 10 + (zone[2] - '0') <= 24 &&
         (zone[4] - '0') * 10 + (zone[5] - '0') <= 60;
}

// The type the untagged or numerically tagged scalar `text` resolves to;
// `timestamps` when a timestamp counts as one.
ScalarType resolve(std::string_view text, bool timestamps, bool& isTime) {
  isTime = false;
  if (auto word = wordType(text)) return *word;
  const char first = text.empty() ? '\0' : text[0];
  if (first == '.') {
    return underscoresFit(text) && isYamlFloat(withoutUnderscores(text)) ? ScalarType::Float
                                                                         : ScalarType::String;
  }
  if (!isDigit(first) && first != '+' && first != '-') return ScalarType::String;
  if (timestamps && isTimestamp(text)) {
    isTime = true;
    return ScalarType::String;
  }
  const std::string plain = withoutUnderscores(text);
  if (auto integer = goInteger(plain)) return *integer;
  return isYamlFloat(plain) ? ScalarType::Float : ScalarType::String;
}

std::string_view typeTag(ScalarType type, bool isTime) {
  switch (type) {
    case ScalarType::Null: return "!!null";
    case ScalarType::Bool: return "!!bool";
    case ScalarType::Int:
    case ScalarType::Unsigned: return "!!int";
    case ScalarType::Float:
    case ScalarType::Infinite: return "!!float";
    case ScalarType::String: break;
  }
  return isTime ? "!!timestamp" : "!!str";
}

}  // namespace

ScalarType plainScalarType(std::string_view text) {
  bool isTime;
  return resolve(text, false, isTime);
}

Result<ScalarType> taggedScalarType(std::string_view tag, std::string_view text) {
  if (!tag.starts_with(kYamlTagPrefix)) return {ScalarType::String, std::nullopt};
  const std::string_view name = tag.substr(kYamlTagPrefix.size());
  if (name == "binary") {
    if (decodeBase64(text)) return {ScalarType::String, std::nullopt};
    return {{}, Error{"!!binary value contains invalid base64 data"}};
  }
  if (!isOneOf(name, {"null", "bool", "int", "float", "timestamp"}))
    return {ScalarType::String, std::nullopt};
  bool isTime;
  const ScalarType type = resolve(text, name == "timestamp", isTime);
  const std::string_view found = typeTag(type, isTime);
  if (found.substr(2) == name) return {isTime ? ScalarType::String : type, std::nullopt};
  if (name == "float" && type == ScalarType::Int) return {ScalarType::Float, std::nullopt};
  return {{},
          Error{"cannot decode " + std::string(found) + " `" + std::string(text) + "` as a " +
                shortTag(tag)}};
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (isDigit(c)) return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    const size_t padding = last ? (clean[i + 3] == '=') + (clean[i + 2] == '=' ? 1u : 0u) : 0;
    if (padding == 1 && clean[i + 2] == '=') return std::nullopt;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int v = k >= 4 - padding ? 0 : value(clean[i + k]);
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    const char out[] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8 & 0xFF),
                        static_cast<char>(group & 0xFF)};
    bytes.append(out, 3 - padding);
  }
  return bytes;
}

std::string shortTag(std::string_view tag) {
  if (tag.starts_with(kYamlTagPrefix)) return "!!" + std::string(tag.substr(kYamlTagPrefix.size()));
  return std::string(tag);
}

#include "utils/yaml_scalar.h"

#include <re2/re2.h>

#include <initializer_list>
#include <string>

#include "utils/text.h"

namespace {

bool isWord(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// A number as Helm's YAML reader takes one: beginning with a sign, a dot or a
// digit, and with underscores removed an integer in any base Go accepts (0b, 0o,
// 0x, a leading 0) or a float.
bool isNumber(std::string_view text) {
  if (text.empty() || std::string_view("+-.0123456789").find(text[0]) == std::string_view::npos)
    return false;
  static const re2::RE2 number(
      R"([-+]?(0[bB][01]+|0[oO][0-7]+|0[xX][0-9a-fA-F]+|(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?))");
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  return re2::RE2::FullMatch(digits, number);
}

}  // namespace

bool fitsOnOneLine(std::string_view text) {
  return everyRune(text, [](char32_t rune) { return rune == '\t' || isPrintableRune(rune); });
}

bool isPlainScalar(std::string_view text, ScalarPlace place) {
  if (text.empty() || !everyRune(text, isPrintableRune)) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  if (text.substr(0, 3) == "---" || text.substr(0, 3) == "...") return false;
  const std::string_view indicators = "?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(text.front()) != std::string_view::npos) return false;
  if (text.front() == '-' && (text.size() == 1 || text[1] == ' ')) return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos)
    return false;
  return place == ScalarPlace::Block || text.find_first_of(",[]{}:") == std::string_view::npos;
}

std::string yamlScalar(std::string_view text, ScalarPlace place) {
  if (isPlainScalar(text, place) && plainReadsAsString(text)) return std::string(text);
  return quote(text);
}

bool isBooleanWord(std::string_view text) {
  return isWord(text,
                {"y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
                 "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"});
}

bool plainReadsAsString(std::string_view text) {
  if (isNullWord(text) || isBooleanWord(text)) return false;
  std::string_view magnitude = text;
  if (!magnitude.empty() && (magnitude[0] == '-' || magnitude[0] == '+'))
    magnitude.remove_prefix(1);
  if (isWord(magnitude, {".inf", ".Inf", ".INF"}) || isWord(text, {".nan", ".NaN", ".NAN"}))
    return false;
  return !isNumber(text);
}

bool isNullWord(std::string_view text) { return isWord(text, {"", "~", "null", "Null", "NULL"}); }

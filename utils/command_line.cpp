/*
 * Builds a bash command line as two texts side by side: one for bash, and one for printing, with
 * secrets replaced and control characters escaped. Each append extends both and returns the
 * object, so calls chain; secret also stores the raw value. masked later blanks such values in
 * other text.
 */
#include "utils/command_line.h"

#include <algorithm>
#include <cstdio>

#include "utils/shell.h"

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass as
// below 0x20.
bool isControl(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code < 0x20 || code == 0x7f;
}

bool holdsControl(std::string_view value) {
  for (char c : value)
    if (isControl(c)) return true;
  return false;
}

}  // namespace

std::string shownWord(std::string_view value) {
  if (!holdsControl(value)) return shellWord(value);
  std::string word = "$'";
  for (char c : value) {
    if (c == '\n') {
      word += "\\n";
    } else if (c == '\t') {
      word += "\\t";
    } else if (c == '\\' || c == '\'') {
      word += '\\';
      word += c;
    } else if (isControl(c)) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      word += escaped;
    } else {
      word += c;
    }
  }
  return word + "'";
}

namespace {

// `text` with each occurrence of `value` shown as "***".
void maskAll(std::string& text, std::string_view value) {
  // An empty value matches everywhere, so the loop would never end.
  if (value.empty()) return;
  // Going on at + 3 skips the mask just written; otherwise the value "*" would match inside it
  // forever.
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 3))
    text.replace(at, value.size(), "***");
}

}  // namespace

std::string masked(std::string text, const std::vector<std::string>& secrets) {
  // Whole values go first, since masking their lines would break the match.
  for (const std::string& value : secrets) maskAll(text, value);
  // A value of several lines may be printed apart, a line at a time.
  for (std::string_view value : secrets) {
    if (value.find('\n') == std::string_view::npos) continue;
    while (!value.empty()) {
      // For "ab\ncd", end is 2 and three characters go; then end is 2 again, and the cap keeps
      // remove_prefix within the size.
      const size_t end = std::min(value.find('\n'), value.size());
      maskAll(text, value.substr(0, end));
      value.remove_prefix(std::min(end + 1, value.size()));
    }
  }
  return text;
}

CommandLine& CommandLine::raw(std::string_view code) {
  text_ += code;
  shown_ += code;
  return *this;
}

CommandLine& CommandLine::word(std::string_view value) {
  text_ += shellWord(value);
  shown_ += value.empty() ? "" : shownWord(value);
  return *this;
}

CommandLine& CommandLine::arg(std::string_view value) {
  text_ += shellArg(value);
  shown_ += value.empty() ? "''" : shownWord(value);
  return *this;
}

CommandLine& CommandLine::secret(std::string_view value) {
  text_ += shellArg(value);
  shown_ += "***";
  secrets_.emplace_back(value);
  return *this;
}

CommandLine& CommandLine::add(const CommandLine& other) {
  text_ += other.text_;
  shown_ += other.shown_;
  secrets_.insert(secrets_.end(), other.secrets_.begin(), other.secrets_.end());
  return *this;
}

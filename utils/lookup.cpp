#include "utils/lookup.h"

#include "utils/files.h"
#include "utils/settings.h"
#include "utils/text.h"

namespace {

// True when the text before `at` on its line is blank up to a "#": the match
// stands in a comment line, which YAML does not read.
bool inCommentLine(std::string_view content, size_t at) {
  size_t lineStart = content.rfind('\n', at);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  size_t first = content.find_first_not_of(" \t", lineStart);
  return first < at && content[first] == '#';
}

// `value` without a trailing comment: a "#" at its start or after white space
// begins one.
std::string_view withoutComment(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '#' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t'))
      return value.substr(0, i);
  }
  return value;
}

// `value` without one pair of enclosing double or single quotes.
std::string withoutQuotes(std::string value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

Field Extract(std::string_view content, std::string_view key) {
  std::string pattern = std::string(key) + ": ";
  for (size_t at = content.find(pattern); at != std::string_view::npos;
       at = content.find(pattern, at + 1)) {
    if (inCommentLine(content, at)) continue;
    std::string_view rest = content.substr(at + pattern.size());
    return {withoutQuotes(trimSpace(withoutComment(rest.substr(0, rest.find('\n'))))), true};
  }
  return {"", false};
}

std::string valuesFilePath(const std::string& folder, const std::string& release) {
  return folder + "/" + release + "-values.yaml";
}

ReleaseSettings readReleaseSettings(const std::string& folder, const std::string& release) {
  auto file = readFile(valuesFilePath(folder, release));
  if (file.error) return {"velmora", "http", "80", settings::kDefaultHost};
  const std::string& content = file.value;
  return {Extract(content, "clusterName").value, Extract(content, "scheme").value,
          Extract(content, "hostPort").value, Extract(content, "host").value};
}

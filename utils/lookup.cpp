#include "utils/lookup.h"

#include "utils/files.h"
#include "utils/settings.h"
#include "utils/text.h"

Field Extract(std::string_view content, std::string_view key) {
  std::string pattern = std::string(key) + ": ";
  size_t at = content.find(pattern);
  if (at == std::string_view::npos) return {"", false};
  std::string_view rest = content.substr(at + pattern.size());
  return {trimSpace(rest.substr(0, rest.find('\n'))), true};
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

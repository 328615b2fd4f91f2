#include "internal/values.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "internal/setting_forms.h"
#include "utils/dry_run.h"
#include "utils/fd.h"
#include "utils/files.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/text.h"

namespace {

constexpr const char* kTemplatePath = "assets/values.yaml.template";

// A new values file holds passwords: only its owner may read it.
constexpr mode_t kNewValuesFileMode = 0600;

// Longest line of an environment file, in bytes before its line feed.
constexpr size_t kMaxLineLength = 65535;

// Stores one line of an environment file: NAME=value, trimmed, the value without
// its leading and trailing quotes. Empty lines, comments and lines without "=" add nothing.
void addEnvLine(std::string_view raw, EnvTable& envs) {
  std::string line = trimSpace(raw);
  if (line.empty() || line[0] == '#') return;
  size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  std::string value = trimSpace(std::string_view(line).substr(equals + 1));
  size_t first = value.find_first_not_of("\"'");
  value = first == std::string::npos
              ? ""
              : value.substr(first, value.find_last_not_of("\"'") - first + 1);
  envs[trimSpace(std::string_view(line).substr(0, equals))] = std::move(value);
}

}  // namespace

Result<EnvTable> loadEnvFile(const std::string& path) {
  auto opened = openForReading(path);
  if (opened.error) return {{}, opened.error};
  const Fd fd = std::move(opened.value);
  const Error tooLong{"read " + path + ": line too long"};
  EnvTable envs;
  std::string pending;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::move(envs), systemError("read", path, errno)};
    if (n == 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line = std::string_view(pending).substr(start, end - start);
      if (line.size() > kMaxLineLength) return {std::move(envs), tooLong};
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      addEnvLine(line, envs);
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLineLength) return {std::move(envs), tooLong};
  }
  if (!pending.empty()) addEnvLine(pending, envs);
  return {std::move(envs), std::nullopt};
}

Status generateConfig(const std::string& confFile, const std::string& release,
                      const std::string& output_folder, const TemplateReader& readTemplate) {
  EnvTable envs;
  if (!confFile.empty()) {
    auto loaded = loadEnvFile(confFile);
    if (loaded.error) return loaded.error;
    envs = std::move(loaded.value);
  }
  auto source = readTemplate(kTemplatePath);
  if (source.error) return source.error;
  envs["RELEASE"] = release;
  if (auto error = checkSettingForms(envs)) return error;
  auto rendered = renderTemplate(source.value, envs);
  if (rendered.error) return rendered.error;
  if (dryRun()) return std::nullopt;
  if (auto error = makeFolders(output_folder, 0755)) return error;
  std::string path = valuesFilePath(output_folder, release);
  if (auto error = replaceFile(path, rendered.value, kNewValuesFileMode)) return error;
  printLine("Rendered " + printedName(path) + " from " + kTemplatePath + " using " +
            printedName(confFile));
  return std::nullopt;
}

Status Create_Values(const std::string& folder, const std::string& release,
                     const std::string& confFile) {
  return generateConfig(confFile, release, folder);
}

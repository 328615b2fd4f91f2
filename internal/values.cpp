#include "internal/values.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "internal/setting_forms.h"
#include "utils/fd.h"
#include "utils/files.h"
#include "utils/host.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

constexpr const char* kTemplatePath = "assets/values.yaml.template";

// A new values file holds passwords: only its owner may read it.
constexpr mode_t kNewValuesFileMode = 0600;

// Longest line of an environment file, in bytes before its line feed.
constexpr size_t kMaxLineLength = 65535;

// A UTF-8 byte-order mark, which some editors write at the start of a file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `value` without one pair of matching quotes that encloses it whole.
std::string withoutEnclosingQuotes(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Reads line `number` of an environment file: NAME=value or export NAME=value,
// trimmed, the value without one pair of enclosing quotes. Empty lines and
// comments add nothing; a line without "=" is noted.
void addEnvLine(std::string_view raw, size_t number, EnvFile& file) {
  std::string line = trimSpace(raw);
  if (line.empty() || line[0] == '#') return;
  if (line.starts_with("export") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t'))
    line = trimSpace(std::string_view(line).substr(6));
  size_t equals = line.find('=');
  if (equals == std::string::npos) {
    file.linesWithoutEquals.push_back(number);
    return;
  }
  std::string name = trimSpace(std::string_view(line).substr(0, equals));
  file.lines[name] = number;
  file.values[std::move(name)] =
      withoutEnclosingQuotes(trimSpace(std::string_view(line).substr(equals + 1)));
}

// The names the placeholders of `source` use.
std::set<std::string> placeholderNames(std::string_view source) {
  std::set<std::string> names;
  re2::StringPiece text(source.data(), source.size()), name;
  while (re2::RE2::FindAndConsume(&text, varPattern(), &name))
    names.emplace(name.data(), name.size());
  return names;
}

// Warns on standard error, in line order, of the lines of `file` (read from
// `path`) that set nothing: lines without "=" and names no placeholder of the
// template uses, with the nearest name it does use.
void warnOfUnusedLines(const std::string& path, const EnvFile& file,
                       const std::set<std::string>& known) {
  const std::vector<std::string> candidates(known.begin(), known.end());
  std::map<size_t, std::string> warnings;
  for (size_t number : file.linesWithoutEquals) warnings[number] = "not a NAME=value line";
  for (const auto& [name, number] : file.lines) {
    if (known.contains(name)) continue;
    std::string warning = printedName(name) + " is not a setting of the template";
    if (std::string nearest = nearMiss(name, candidates); !nearest.empty())
      warning += " (did you mean " + nearest + "?)";
    warnings[number] = std::move(warning);
  }
  for (const auto& [number, warning] : warnings)
    printErrorLine(printedName(path) + ":" + std::to_string(number) + ": " + warning);
}

// Keeps the values file at `path` as "<path>.bak", with its mode, when one is
// there and `rendered` changes it. A ".bak" already there gives way. The old
// file is read only behind links the replacement would follow.
Status keepPrevious(const std::string& path, std::string_view rendered) {
  auto target = replacedFile(path);
  if (target.error) return target.error;
  struct stat info;
  if (stat(target.value.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto previous = readFile(target.value);
  if (previous.error) return previous.error;
  if (previous.value == rendered) return std::nullopt;
  const std::string backup = path + ".bak";
  struct stat old;
  if (lstat(backup.c_str(), &old) == 0 && unlink(backup.c_str()) != 0)
    return systemError("remove", backup, errno);
  const mode_t mode = info.st_mode & 07777;
  if (auto error = replaceFile(backup, previous.value, mode)) return error;
  // The umask may have taken bits of the mode away.
  if (chmod(backup.c_str(), mode) != 0) return systemError("chmod", backup, errno);
  return std::nullopt;
}

// What writing `rendered` at `path` changes, for a plan: "new file", "unchanged",
// or the numbers of the lines that differ.
std::string plannedChange(const std::string& path, const std::string& rendered) {
  auto target = replacedFile(path);
  auto previous = target.error ? Result<std::string>{} : readFile(target.value);
  if (target.error || previous.error) return "a new file, 0600";
  if (previous.value == rendered) return "unchanged";
  const auto oldLines = splitLines(previous.value), newLines = splitLines(rendered);
  std::string numbers;
  size_t shown = 0, differing = 0;
  for (size_t i = 0; i < std::max(oldLines.size(), newLines.size()); ++i) {
    if (i < oldLines.size() && i < newLines.size() && oldLines[i] == newLines[i]) continue;
    ++differing;
    if (shown++ < 10) numbers += (numbers.empty() ? "" : ", ") + std::to_string(i + 1);
  }
  if (differing > shown) numbers += ", ...";
  return "lines " + numbers + " change; the old file kept as " + printedName(path) + ".bak";
}

}  // namespace

Result<EnvFile> loadEnvFile(const std::string& path) {
  auto opened = openForReading(path);
  if (opened.error) return {{}, opened.error};
  const Fd fd = std::move(opened.value);
  const Error tooLong{"read " + path + ": line too long"};
  EnvFile file;
  std::string pending;
  size_t number = 0;  // of the last line read
  bool atStart = true;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::move(file), systemError("read", path, errno)};
    if (n == 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    if (atStart && pending.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(pending))
      continue;
    if (atStart && pending.starts_with(kByteOrderMark)) pending.erase(0, kByteOrderMark.size());
    atStart = false;
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line = std::string_view(pending).substr(start, end - start);
      if (line.size() > kMaxLineLength) return {std::move(file), tooLong};
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      addEnvLine(line, ++number, file);
    }
    pending.erase(0, start);
    if (pending.size() > kMaxLineLength) return {std::move(file), tooLong};
  }
  if (!pending.empty()) addEnvLine(pending, ++number, file);
  return {std::move(file), std::nullopt};
}

Status generateConfig(const std::string& confFile, const std::string& release,
                      const std::string& output_folder, const TemplateReader& readTemplate) {
  EnvFile file;
  if (!confFile.empty()) {
    auto loaded = loadEnvFile(confFile);
    if (loaded.error) return loaded.error;
    file = std::move(loaded.value);
  }
  auto source = readTemplate(kTemplatePath);
  if (source.error) return source.error;
  if (!confFile.empty()) warnOfUnusedLines(confFile, file, placeholderNames(source.value));
  EnvTable& envs = file.values;
  envs["RELEASE"] = release;
  // The release name comes from -r, whatever the file says.
  ValueOrigins origins{printedName(confFile), std::move(file.lines)};
  origins.lines.erase("RELEASE");
  if (auto error = checkSettingForms(envs, origins)) return error;
  auto rendered = renderTemplate(source.value, envs, origins);
  if (rendered.error) return rendered.error;
  const std::string path = valuesFilePath(output_folder, release);
  FileWrite values{"write " + printedName(path) + " (" + plannedChange(path, rendered.value) + ")",
                   [&]() -> Status {
                     if (auto error = makeFolders(output_folder, 0755)) return error;
                     if (auto error = keepPrevious(path, rendered.value)) return error;
                     if (auto error = replaceFile(path, rendered.value, kNewValuesFileMode))
                       return error;
                     printLine("Rendered " + printedName(path) + " from " + kTemplatePath +
                               " using " + printedName(confFile));
                     return std::nullopt;
                   }};
  return host().write(values);
}

Status Create_Values(const std::string& folder, const std::string& release,
                     const std::string& confFile) {
  return generateConfig(confFile, release, folder);
}

std::string createValuesCommand(const std::string& folder, const std::string& release) {
  std::string command = "tq-k8s create values -r " + shellArg(release);
  if (folder != ".") command += " -f " + shellArg(folder);
  return command;
}

Status requireValuesFile(const std::string& folder, const std::string& release) {
  const std::string path = valuesFilePath(folder, release);
  struct stat info;
  if (stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR)) return std::nullopt;
  return fail("no values file " + printedName(path) + ": make it with " +
              createValuesCommand(folder, release));
}

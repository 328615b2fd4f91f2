#include "internal/values.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/setting_forms.h"
#include "utils/fd.h"
#include "utils/files.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/text.h"

namespace {

constexpr const char* kTemplatePath = "assets/values.yaml.template";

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

// Creates a new file beside `target` (".<name>.<pid>.<n>") for writing with 0644
// before the umask, and stores its path in `temp`.
Fd createSibling(const std::string& target, std::string& temp) {
  size_t nameStart = target.rfind('/') + 1;  // 0 when there is no slash
  std::string prefix = target.substr(0, nameStart);
  prefix += '.';
  prefix.append(target, nameStart);
  prefix += '.';
  prefix += std::to_string(getpid());
  prefix += '.';
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = prefix + std::to_string(attempt);
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return Fd();
}

// Writes all of `text`; returns the system's reason on failure.
std::optional<int> writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Opens `path` for writing, truncated or created with 0644 before the umask, and
// writes `text` into it.
Status overwriteFile(const std::string& path, std::string_view text) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return systemError("open", path, errno);
  if (auto err = writeAll(fd.get(), text)) return systemError("write", path, *err);
  if (close(fd.release()) != 0) return systemError("close", path, errno);
  return std::nullopt;
}

// Writes `text` to `path`. A regular file, or one still to be created, is written
// as a new file in the same folder and renamed into place, so a failure leaves the
// old file as it was; the old file keeps its permission bits, its owner where the
// program may set it and, behind a symbolic link, its place, and must be writable
// as for an overwrite. Anything else (a folder, a device) is opened and written as
// it is.
Status replaceFile(const std::string& path, std::string_view text) {
  struct stat old;
  bool exists = stat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return overwriteFile(path, text);
  std::string target = path;
  if (exists) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return systemError("open", path, errno);
    }
  }
  std::string temp;
  Fd fd = createSibling(target, temp);
  if (!fd.valid()) return systemError("open", path, errno);
  Status error;
  if (exists && fchown(fd.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
    error = systemError("chown", path, errno);
  } else if (exists && fchmod(fd.get(), old.st_mode & 07777) != 0) {
    error = systemError("chmod", path, errno);
  } else if (auto err = writeAll(fd.get(), text)) {
    error = systemError("write", path, *err);
  } else if (fsync(fd.get()) != 0) {
    error = systemError("sync", path, errno);
  } else if (close(fd.release()) != 0) {
    error = systemError("close", path, errno);
  } else if (rename(temp.c_str(), target.c_str()) != 0) {
    error = systemError("rename", path, errno);
  }
  if (error) {
    fd.reset();
    unlink(temp.c_str());
  }
  return error;
}

}  // namespace

Result<EnvTable> loadEnvFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {{}, systemError("open", path, errno)};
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
  if (auto error = makeFolders(output_folder, 0755)) return error;
  std::string path = valuesFilePath(output_folder, release);
  if (auto error = replaceFile(path, rendered.value)) return error;
  printLine("Rendered " + path + " from " + kTemplatePath + " using " + confFile);
  return std::nullopt;
}

Status Create_Values(const std::string& folder, const std::string& release,
                     const std::string& confFile) {
  return generateConfig(confFile, release, folder);
}

#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/fd.h"

Error systemError(const std::string& operation, const std::string& path, int err) {
  return Error{operation + " " + path + ": " + std::strerror(err)};
}

Status makeFolders(const std::string& path, mode_t mode) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::nullopt;
    return systemError("mkdir", path, ENOTDIR);
  }
  size_t last = path.find_last_not_of('/');
  size_t slash = last == std::string::npos ? last : path.rfind('/', last);
  if (slash != std::string::npos && slash > 0) {
    if (auto error = makeFolders(path.substr(0, slash), mode)) return error;
  }
  if (mkdir(path.c_str(), mode) == 0) return std::nullopt;
  int err = errno;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::nullopt;
  return systemError("mkdir", path, err);
}

Result<std::string> readFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {"", systemError("open", path, errno)};
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", systemError("read", path, errno)};
    if (n == 0) return {content, std::nullopt};
    content.append(buffer, static_cast<size_t>(n));
  }
}

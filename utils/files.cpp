#include "utils/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/fd.h"

Result<std::string> readFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {"", Error{"open " + path + ": " + std::strerror(errno)}};
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", Error{"read " + path + ": " + std::strerror(errno)}};
    if (n == 0) return {content, std::nullopt};
    content.append(buffer, static_cast<size_t>(n));
  }
}

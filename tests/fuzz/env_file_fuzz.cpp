// The environment-file reader on any file content, read from a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/values.h"
#include "utils/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int file = memfd_create("env", MFD_CLOEXEC);
  if (file < 0 || ftruncate(file, 0) != 0) return 0;
  if (pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  auto loaded = loadEnvFile("/proc/self/fd/" + std::to_string(file));
  const EnvFile& envFile = loaded.value;
  if (envFile.lines.size() != envFile.values.size()) __builtin_trap();
  for (const auto& [name, value] : envFile.values) {
    if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
      __builtin_trap();
    if (trimSpace(name) != name) __builtin_trap();
    if (!envFile.lines.contains(name)) __builtin_trap();
  }
  return 0;
}

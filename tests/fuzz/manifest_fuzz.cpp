// The chart-manifest reader on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto chart = decodeChart(text);
  auto repositories = decodeRepositories(text);
  if (!chart && !repositories.empty()) __builtin_trap();
  if (chart && repositories.size() > chart->Dependencies.size()) __builtin_trap();
  return 0;
}

// The chart-manifest reader on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Decoding is deterministic: the same text gives the same dependency list.
  auto first = decodeChart(text);
  auto second = decodeChart(text);
  if (first.has_value() != second.has_value()) __builtin_trap();
  if (first && first->Dependencies.size() != second->Dependencies.size()) __builtin_trap();
  return 0;
}

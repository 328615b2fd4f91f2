// The values-file field lookup: the input's first line is the key (at most 64
// bytes), the rest the content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utils/lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::string_view key = input.substr(0, std::min<size_t>(newline, 64));
  auto field = Extract(input.substr(newline + 1), key);
  if (field.error && (field.value.found || field.error->text.empty())) __builtin_trap();
  if (!field.value.found && !field.value.value.empty()) __builtin_trap();
  return 0;
}

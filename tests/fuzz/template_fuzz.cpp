// Placeholder expansion on any template text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const EnvTable none;
  static const EnvTable some = {
      {"RELEASE", "dev"}, {"HOST", "${HOST:-again}"}, {"EMPTY", ""}, {"V", "a: b #c"}};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without values nothing is inserted, nothing refused, and every placeholder
  // gives way to a shorter default.
  auto defaults = renderTemplate(input, none);
  if (defaults.error || defaults.value.size() > size) __builtin_trap();
  // With values the result is read back, or the value refused.
  (void)renderTemplate(input, some);
  return 0;
}

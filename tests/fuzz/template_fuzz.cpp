// Placeholder expansion on any template text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const EnvTable none;
  static const EnvTable some = {{"RELEASE", "dev"}, {"HOST", "${HOST:-again}"}, {"EMPTY", ""}};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without values every placeholder gives way to a shorter default.
  if (renderTemplate(input, none).size() > size) __builtin_trap();
  (void)renderTemplate(input, some);
  return 0;
}

// quote and printedName on any bytes: what they give is printable text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/text.h"

namespace {

// True when `text` holds no C0 or C1 control character and no DEL.
bool holdsNoControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string quoted = quote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"' || !holdsNoControl(quoted))
    __builtin_trap();
  std::string shown = printedName(text);
  if (shown != text && shown != quoted) __builtin_trap();
  if (!holdsNoControl(shown)) __builtin_trap();
  return 0;
}

#include "utils/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct Range {
  char32_t low, high;
};

constexpr Range kPrintable[] = {
#include "utils/printable.inc"
};

}  // namespace

char32_t decodeRune(std::string_view text, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  length = 1;
  unsigned char lead = byte(0);
  if (lead < 0x80) return lead;
  size_t need;
  char32_t rune, minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2, rune = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3, rune = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, rune = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalidRune;
  }
  if (text.size() < need) return kInvalidRune;
  for (size_t i = 1; i < need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalidRune;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalidRune;
  length = need;
  return rune;
}

bool everyRune(std::string_view text, bool (*accept)(char32_t rune)) {
  while (!text.empty()) {
    size_t length;
    char32_t rune = decodeRune(text, length);
    if (rune == kInvalidRune || !accept(rune)) return false;
    text.remove_prefix(length);
  }
  return true;
}

bool isUtf8(std::string_view text) {
  return everyRune(text, [](char32_t) { return true; });
}

bool isPrintableRune(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), rune,
                             [](char32_t r, const Range& range) { return r < range.low; });
  return it != std::begin(kPrintable) && rune <= std::prev(it)->high;
}

namespace {

// Decodes the code point that ends `text`, or kInvalidRune for a bad byte.
char32_t decodeLast(std::string_view text, size_t& length) {
  size_t start = text.size() - 1;
  size_t limit = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  size_t decoded;
  char32_t rune = decodeRune(text.substr(start), decoded);
  if (rune == kInvalidRune || start + decoded != text.size()) {
    length = 1;
    return kInvalidRune;
  }
  length = decoded;
  return rune;
}

void appendHex(std::string& out, uint32_t value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

bool isSpaceRune(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string trimSpace(std::string_view text) {
  size_t length;
  while (!text.empty()) {
    char32_t rune = decodeRune(text, length);
    if (rune == kInvalidRune || !isSpaceRune(rune)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    char32_t rune = decodeLast(text, length);
    if (rune == kInvalidRune || !isSpaceRune(rune)) break;
    text.remove_suffix(length);
  }
  return std::string(text);
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t length;
    char32_t rune = decodeRune(text, length);
    std::string_view raw = text.substr(0, length);
    text.remove_prefix(length);
    if (rune == kInvalidRune) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
      continue;
    }
    if (isPrintableRune(rune)) {
      out += raw;
      continue;
    }
    switch (rune) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (rune < ' ' || rune == 0x7F) {
          out += "\\x";
          appendHex(out, rune, 2);
        } else if (rune < 0x10000) {
          out += "\\u";
          appendHex(out, rune, 4);
        } else {
          out += "\\U";
          appendHex(out, rune, 8);
        }
    }
  }
  out += '"';
  return out;
}

std::string printedName(std::string_view text) {
  return everyRune(text, isPrintableRune) ? std::string(text) : quote(text);
}

size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the distance table: two lines back, the previous one, this one.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

std::string nearMiss(std::string_view word, const std::vector<std::string>& candidates) {
  constexpr size_t kMostEdits = 2;
  std::string nearest;
  size_t best = kMostEdits + 1;
  for (const std::string& candidate : candidates) {
    const size_t distance = editDistance(word, candidate);
    if (distance > 0 && distance < best && 2 * distance <= word.size()) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

bool isPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// At most `size` bytes of the beginning of `text`, not cutting a UTF-8 sequence.
bool isLowerHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::string_view beginning(std::string_view text, size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

std::string quotedBeginning(std::string_view text) {
  constexpr size_t kShown = 60;
  return text.size() <= kShown ? quote(text) : quote(beginning(text, kShown)) + "...";
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

void appendHex4(std::string& out, uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string jsonText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t length;
    const char32_t rune = decodeRune(text, length);
    const std::string_view raw = text.substr(0, length);
    text.remove_prefix(length);
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (rune == kInvalidRune) {
      appendHex4(out, 0xFFFD);
    } else if (isPrintableRune(rune)) {
      out += raw;
    } else if (rune < 0x10000) {
      appendHex4(out, rune);
    } else {
      appendHex4(out, 0xD800 + ((rune - 0x10000) >> 10));
      appendHex4(out, 0xDC00 + ((rune - 0x10000) & 0x3FF));
    }
  }
  return out + "\"";
}

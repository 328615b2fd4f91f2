#include "utils/text.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeRune, ValidSequencesAndEveryKindOfBadByte) {
  struct Case {
    std::string name;
    std::string text;
    char32_t rune;
    size_t length;
  };
  const Case cases[] = {
      {"ASCII", "a", U'a', 1},
      {"two bytes", "\xc3\xa9x", 0xE9, 2},
      {"three bytes", "\xe2\x82\xac", 0x20AC, 3},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
      {"last code point", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"past the last code point", "\xf4\x90\x80\x80", kInvalidRune, 1},
      {"surrogate", "\xed\xa0\x80", kInvalidRune, 1},
      {"last surrogate", "\xed\xbf\xbf", kInvalidRune, 1},
      {"overlong two bytes", "\xc0\x80", kInvalidRune, 1},
      {"overlong three bytes", "\xe0\x80\x80", kInvalidRune, 1},
      {"overlong four bytes", "\xf0\x80\x80\x80", kInvalidRune, 1},
      {"lone continuation byte", "\x80", kInvalidRune, 1},
      {"cut short", "\xe2\x82", kInvalidRune, 1},
      {"continuation missing", "\xe2x\xac", kInvalidRune, 1},
      {"byte never in UTF-8", "\xff", kInvalidRune, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t length = 0;
    EXPECT_EQ(decodeRune(c.text, length), c.rune);
    EXPECT_EQ(length, c.length);
  }
}

TEST(PrintedName, QuotesOnlyNamesThatWouldNotPrintAsThemselves) {
  struct Case {
    std::string name;
    std::string printed;
  };
  const Case cases[] = {
      {"users.json", "users.json"},
      {"a b \"c\" \\d 'e' $(f)", "a b \"c\" \\d 'e' $(f)"},
      {"caf\xc3\xa9.json", "caf\xc3\xa9.json"},
      {"", ""},
      {"a.json in collection\nADD file b.json", "\"a.json in collection\\nADD file b.json\""},
      {"x\rADD", "\"x\\rADD\""},
      {"\x1b[2Jx", "\"\\x1b[2Jx\""},
      {"tab\there", "\"tab\\there\""},
      {"next\xc2\x85line", "\"next\\u0085line\""},
      {"bad\xff", "\"bad\\xff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(printedName(c.name), c.printed);
  }
}

}  // namespace

#include "utils/text.h"

#include <gtest/gtest.h>

namespace {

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

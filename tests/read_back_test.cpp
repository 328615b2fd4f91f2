#include "internal/read_back.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = Expectation::Kind;

}  // namespace

TEST(ReadBack, ChecksEachInsertedValue) {
  struct Case {
    const char* name;
    std::string text;
    Expectation expected;
    std::string error;  // "" when the value reads back
  };
  const std::string notTyped = "V: line 2 of the values file does not read back as typed";
  const Case cases[] = {
      {"plain text", "a: 1\nk: abc\n", {1, "V", "abc", Kind::Text, 1}, ""},
      {"quoted text", "a: 1\nk: \"a #b\"\n", {1, "V", "a #b", Kind::Text, 1}, ""},
      {"cut at a comment", "a: 1\nk: a #b\n", {1, "V", "a #b", Kind::Text, 1}, notTyped},
      {"boolean for text", "a: 1\nk: off\n", {1, "V", "off", Kind::Text, 1}, notTyped},
      {"boolean for a switch", "a: 1\nk: off\n", {1, "V", "off", Kind::Typed, 1}, ""},
      {"null for text", "a: 1\nk: null\n", {1, "V", "null", Kind::Text, 1}, notTyped},
      {"null for a switch", "a: 1\nk: ~\n", {1, "V", "~", Kind::Typed, 1}, ""},
      {"a mapping instead", "a: 1\nk: {x: y}\n", {1, "V", "{x: y}", Kind::Text, 1}, notTyped},
      {"an extra item", "a: 1\nk: [ x, z ]\n", {1, "V", "x", Kind::Text, 1}, notTyped},
      {"flow item", "a: 1\nk: [ x, z ]\n", {1, "V", "z", Kind::Text, 2}, ""},
      {"block line", "a: 1\nk: |-\n  one\n  two: 2\n", {1, "V", "two: 2", Kind::BlockLine, 1}, ""},
      {"block line missing",
       "a: 1\nk: |-\n  one\n  two\n",
       {1, "V", "two: 2", Kind::BlockLine, 1},
       notTyped},
      {"not YAML",
       "a: 1\nk: a: b\n",
       {1, "V", "a: b", Kind::Text, 1},
       "V: line 2 of the values file is not valid YAML: mapping values are not allowed in this context"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status error = readBack(c.text, {c.expected});
    EXPECT_EQ(error ? error->text : "", c.error);
  }
}

// A document that does not parse names the last value inserted at or before the
// line where reading stopped.
TEST(ReadBack, NamesTheValueOfABrokenLine) {
  Status error = readBack("a: 1\nb: x: y\nc: 2\n", {{0, "A", "1", Kind::Typed, 1},
                                                    {1, "B", "x: y", Kind::Text, 1},
                                                    {2, "C", "2", Kind::Typed, 1}});
  ASSERT_TRUE(error);
  EXPECT_EQ(
      error->text,
      "B: line 2 of the values file is not valid YAML: mapping values are not allowed in this context");
  error = readBack("a: [x\n", {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text.substr(0, 38), "line 2 of the values file is not valid");
}

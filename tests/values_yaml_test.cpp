/*
 * Feeds literal texts to readYaml and readYamlDocuments and compares the tree or the error message
 * that comes back. Both return an error beside a value, so each test asserts on the error before
 * it looks at the value. Table-driven tests run their rows through one loop, with SCOPED_TRACE
 * naming the row that failed. Together they cover lenient input, characters kept byte for byte,
 * line numbers across documents, and refused input.
 */
#include "utils/values_yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The scalars of a list, "<node>" for an item that is none.
std::vector<std::string> textsOf(const YamlNode& list) {
  std::vector<std::string> texts;
  // Each item adds one entry, so a nested list or mapping still counts in the comparison.
  for (const YamlNode& item : list.items())
    texts.push_back(item.isScalar() ? item.text() : "<node>");
  return texts;
}

}  // namespace

// The tools' JSON and other YAML read whole, with none of the values file's refusals.
TEST(ReadYaml, ReadsAnyTopNodeWithoutTheValuesFileRefusals) {
  auto list = readYaml(R"([{"name":"a","chart":"x-1"},{"name":"b","revision":2}])");
  ASSERT_FALSE(list.error) << list.error->text;
  ASSERT_TRUE(list.value.isList());
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0]["chart"].text(), "x-1");
  EXPECT_EQ(list.value[1]["revision"].text(), "2");
  // The list has two items, so index 2 is past its end. That, and a key asked of a list, must give
  // an absent node rather than fail.
  EXPECT_FALSE(list.value[2].present());
  EXPECT_FALSE(list.value["name"].present());

  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> texts;  // the items of the list at "v"
  };
  // Scalars are compared as spelled: 1.5e3 does not become 1500. A null and "" both give empty
  // text, so this table does not tell them apart.
  const Case cases[] = {
      {"JSON's null, booleans and numbers",
       R"({"v": [null, true, 1.5e3, "null", ""]})",
       {"", "true", "1.5e3", "null", ""}},
      {"a YAML 1.2 document", "%YAML 1.2\n---\nv: [a]\n", {"a"}},
      {"a tag its text does not fit", "v: [!!int abc]\n", {"abc"}},
      {"infinity and lists as keys", "v: [.inf, {[a]: b}]\n", {".inf", "<node>"}},
      {"the escape \\/", R"({"v": ["a\/b"]})", {"a/b"}},
      {"a flow indicator after a tag", "v: [!!str,x]\n", {"", "x"}},
      {"a block text ending the file", "v:\n- |\n  x", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = readYaml(c.content);
    ASSERT_FALSE(read.error) << read.error->text;
    EXPECT_EQ(textsOf(read.value["v"]), c.texts);
  }
}

// libyaml refuses control characters, DEL, C1 controls, U+FFFE and U+FFFF that
// JSON strings hold, and breaks lines at NEL, U+2028 and U+2029; the reading
// keeps them, and its own escape, as they are.
TEST(ReadYaml, KeepsTheCharactersLibyamlRefuses) {
  // The first text passes its length because a bare literal would end at the NUL.
  const std::string texts[] = {
      std::string("a\0b", 3),
      "\x1b(0 x\a",
      "\x7f",
      "\xc2\x80\xc2\x85\xc2\x9f",
      "\xe2\x80\xa8\xe2\x80\xa9",
      "\xef\xbf\xbe\xef\xbf\xbf",
      "\xef\xa3\xbf",
      "\xef\xa3\xbf\xef\xa0\x9b",
      "caf\xc3\xa9 \xf0\x9f\x98\x80",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    // Puts the text in a quoted key, a quoted value and a plain value. The leading k and z make
    // the key and the plain value start with an ordinary letter.
    auto read = readYaml("{\"k" + text + "\": \"" + text + "\", \"plain\": z" + text + "}");
    ASSERT_FALSE(read.error) << read.error->text;
    ASSERT_EQ(read.value.entries().size(), 2u);
    EXPECT_EQ(read.value["plain"].text(), "z" + text);
    EXPECT_EQ(read.value.entries()[0].first.text(), "k" + text);
    // Looks the key up by its original bytes, so a key stored in altered form would not be found.
    EXPECT_EQ(read.value["k" + text].text(), text);
  }
}

TEST(ReadYaml, ReadsEveryDocumentWithItsLines) {
  auto documents =
      readYamlDocuments("# Source: a\nkind: A\n---\n# nothing\n---\n- x\n- k: |\n    z\n");
  ASSERT_FALSE(documents.error) << documents.error->text;
  ASSERT_EQ(documents.value.size(), 3u);
  EXPECT_EQ(documents.value[0]["kind"].text(), "A");
  // A document holding only a comment still takes its place in the result, as an absent node that
  // also counts as null.
  EXPECT_FALSE(documents.value[1].present());
  EXPECT_TRUE(documents.value[1].isNull());
  const YamlNode list = documents.value[2];
  // line() counts from 0 over the whole text, not per document: "- x" is the sixth line, hence 5.
  // The error messages count from 1.
  EXPECT_EQ(list.line(), 5u);
  EXPECT_EQ(list[1].line(), 6u);
  EXPECT_EQ(list[1]["k"].line(), 6u);
  EXPECT_EQ(list[1]["k"].text(), "z\n");
  EXPECT_FALSE(list[1]["k"].plain());
  EXPECT_TRUE(list[0].plain());

  auto empty = readYaml("");
  ASSERT_FALSE(empty.error);
  EXPECT_FALSE(empty.value.present());
  EXPECT_TRUE(empty.value.isNull());
  EXPECT_EQ(empty.value.text(), "");
}

TEST(ReadYaml, RefusesBrokenTextAndWhatWouldNotStayWithinBounds) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // The size and depth rows go one past their limits: the 10001st bracket is the one reported.
  const Case cases[] = {
      {"JSON cut short", R"({"name":"dev","info":{)",
       "line 2, column 1: did not find expected node content"},
      {"a mapping value inside a value", "a: 1\nk: a: b\n",
       "line 2, column 5: mapping values are not allowed in this context"},
      {"invalid UTF-8", "k: \xff\n", "line 1, column 4: invalid leading UTF-8 octet (byte 0xFF)"},
      {"nesting past 10000 levels", std::string(10001, '[') + std::string(10001, ']'),
       "line 1, column 10001: nested deeper than 10000 levels"},
      {"more than 64 MiB", std::string((size_t{64} << 20) + 1, ' '), "more than 64 MiB of YAML"},
      {"more values than the tree holds",
       [] {
         // Writes 8388608 zeros with commas and one more zero, about 16 MiB, so the value limit is
         // reached well before the size limit.
         std::string list = "[";
         for (size_t i = 0; i < (size_t{1} << 23); ++i) list += "0,";
         return list + "0]";
       }(),
       "more than 8388608 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = readYaml(c.content);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.error->text, c.error);
  }
}

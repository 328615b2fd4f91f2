#include "utils/shell.h"

#include <gtest/gtest.h>

#include "support/run.h"

namespace {

// What bash makes of `word` as one argument of a command line.
std::vector<std::string> wordsBashSees(const std::string& word) {
  std::string out =
      runIn(".", {"bash", "-c", "printf '%s\\0' " + word}, inheritedEnvironment()).out;
  std::vector<std::string> words;
  for (size_t start = 0, at; (at = out.find('\0', start)) != std::string::npos; start = at + 1)
    words.push_back(out.substr(start, at - start));
  return words;
}

TEST(ShellWord, PlainValuesKeepTheirBytesOthersReachBashAsOneWord) {
  struct Case {
    std::string value;
    std::string word;
  };
  const Case cases[] = {
      {"dev", "dev"},
      {"A-Za-z0-9_@%+=:,./-", "A-Za-z0-9_@%+=:,./-"},
      {"https://charts.example.com/x", "https://charts.example.com/x"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(touch pwned)", "'$(touch pwned)'"},
      {"x;rm -rf /", "'x;rm -rf /'"},
      {"~", "'~'"},
      {"*", "'*'"},
      {"a\nb", "'a\nb'"},
      {"`id`", "'`id`'"},
      {"\"q\"", "'\"q\"'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(shellWord(c.value), c.word);
    EXPECT_EQ(wordsBashSees(shellWord(c.value)), std::vector<std::string>{c.value});
  }
  EXPECT_EQ(shellWord(""), "");
}

TEST(ShellArg, AnEmptyValueKeepsItsPlace) {
  struct Case {
    std::string value;
    std::string word;
  };
  const Case cases[] = {{"", "''"}, {"dev", "dev"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(shellArg(c.value), c.word);
    EXPECT_EQ(wordsBashSees(shellArg(c.value) + " next"),
              (std::vector<std::string>{c.value, "next"}));
  }
}

}  // namespace

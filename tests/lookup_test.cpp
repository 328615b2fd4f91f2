#include "utils/lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/fixtures.h"
#include "utils/settings.h"

namespace fs = std::filesystem;

TEST(Extract, TakesTheValueAfterTheFirstKeyColonSpace) {
  struct Case {
    const char* name;
    std::string content;
    const char* key;
    std::string value;
    bool found;
  };
  const Case cases[] = {
      {"plain line", "clusterName: velmora\nhost: h\n", "clusterName", "velmora", true},
      {"absent key", "host: h\n", "scheme", "", false},
      {"nested key of the same name comes first", "mongo:\n  host: inner\nhost: outer\n", "host",
       "inner", true},
      {"longer key ending in the same letters", "virtualhost: v\nhost: h\n", "host", "v", true},
      {"case-sensitive", "registryHost: r\nhost: h\n", "host", "h", true},
      {"not tied to the start of a line", "a: b scheme: x\nscheme: y\n", "scheme", "x", true},
      {"no space after the colon", "scheme:http\n", "scheme", "", false},
      {"no space after the colon, block below", "scheme:\n  http\n", "scheme", "", false},
      {"extra spaces after the colon", "scheme:    http   \n", "scheme", "http", true},
      {"block value on the following lines", "scheme: \n  - http\n", "scheme", "", true},
      {"empty value at the end of the content", "scheme: ", "scheme", "", true},
      {"carriage-return line ends", "scheme: http\r\nhost: h\r\n", "scheme", "http", true},
      {"last line without a line feed", "hostPort: 80", "hostPort", "80", true},
      {"tabs, vertical tabs and form feeds", "scheme: \t\v\fhttp\f\v\t\n", "scheme", "http", true},
      {"Unicode white space at both ends", "host: \u00a0\u2003velmora\u3000\u0085\u2028\n", "host",
       "velmora", true},
      {"inner white space stays", "host: a \u00a0b\n", "host", "a \u00a0b", true},
      {"bytes that are not UTF-8 stay", "host: \xff\xfe\n", "host", "\xff\xfe", true},
      // Comments, as YAML reads them.
      {"trailing comment", "scheme: https # For reverse proxy rule\n", "scheme", "https", true},
      {"trailing comment after a tab", "hostPort: 443\t# port\n", "hostPort", "443", true},
      {"comment right after the colon", "scheme: # none\nhost: h\n", "scheme", "", true},
      {"a # inside a word stays", "host: a#b # c\n", "host", "a#b", true},
      {"commented-out line earlier is skipped", "# clusterName: old\nclusterName: new\n",
       "clusterName", "new", true},
      {"indented comment line is skipped", "a:\n  # scheme: https\nscheme: http\n", "scheme",
       "http", true},
      {"only in a comment line", "# scheme: https\n", "scheme", "", false},
      // Quotes, as YAML reads them.
      {"double-quoted value", "scheme: \"https\"\n", "scheme", "https", true},
      {"single-quoted value with a comment", "scheme: 'https' # c\n", "scheme", "https", true},
      {"quoted white space stays", "host: \" h \"\n", "host", " h ", true},
      {"one pair only", "host: \"\"h\"\"\n", "host", "\"h\"", true},
      {"unpaired quote stays", "host: \"h\n", "host", "\"h", true},
      {"different quotes stay", "host: \"h'\n", "host", "\"h'", true},
      {"empty quotes", "clusterName: \"\"\n", "clusterName", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Field field = Extract(c.content, c.key);
    EXPECT_EQ(field.value, c.value);
    EXPECT_EQ(field.found, c.found);
  }
}

TEST(ValuesFilePath, JoinsTheTextsAsTheyStand) {
  EXPECT_EQ(valuesFilePath(".", "dev"), "./dev-values.yaml");
  EXPECT_EQ(valuesFilePath("conf/", "dev"), "conf//dev-values.yaml");
  EXPECT_EQ(valuesFilePath("conf", ""), "conf/-values.yaml");
}

class ReleaseSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  TempDir dir_;
  const std::string& folder_ = dir_.path();
};

TEST_F(ReleaseSettingsTest, DefaultsOnlyWhenTheFileCannotBeRead) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // absent: the values path is a folder
    bool create;
    ReleaseSettings expected;
  };
  const ReleaseSettings defaults{"velmora", "http", "80", settings::kDefaultHost};
  const Case cases[] = {
      {"missing file", "", false, defaults},
      {"values path is a folder", std::nullopt, true, defaults},
      {"all four keys",
       "clusterName: kc\nhostNetwork: true\nhost: h.example\nhostPort: 8443\nscheme: https\n",
       true,
       {"kc", "https", "8443", "h.example"}},
      {"missing key gives the empty value",
       "host: h\nhostPort: 80\nscheme: http\n",
       true,
       {"", "http", "80", "h"}},
      {"empty file gives empty values", "", true, {"", "", "", ""}},
      {"settings with comments and quotes",
       "clusterName: \"kc\" # kind\nscheme: https # For reverse proxy rule\nhostPort: 443 # port\n",
       true,
       {"kc", "https", "443", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string release = "r";
    release += std::to_string(&c - cases);
    std::string path = valuesFilePath(folder_, release);
    if (c.create && c.content) std::ofstream(path, std::ios::binary) << *c.content;
    if (c.create && !c.content) fs::create_directory(path);
    ReleaseSettings got = readReleaseSettings(folder_, release);
    EXPECT_EQ(got.clusterName, c.expected.clusterName);
    EXPECT_EQ(got.scheme, c.expected.scheme);
    EXPECT_EQ(got.hostPort, c.expected.hostPort);
    EXPECT_EQ(got.host, c.expected.host);
  }
}

#include "utils/yaml_scalar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/chart_helm.h"
#include "support/fixtures.h"
#include "support/run.h"

TEST(YamlScalar, PlainOnlyWhenItReadsBackAsTheSameText) {
  struct Case {
    std::string text;
    bool block, flow;
  };
  const Case cases[] = {
      {"velmora", true, true},
      {"a b", true, true},
      {"dc=velmora,dc=local", true, false},
      {"reg:5000/x", true, false},
      {"p\"q", true, true},
      {"it's", true, true},
      {"back\\slash", true, true},
      {"a#b", true, true},
      {"-dash", true, true},
      {"${HOST}", true, false},
      {"Gr\u00fc\u00dfe", true, true},
      {"", false, false},
      {" lead", false, false},
      {"trail ", false, false},
      {"a #b", false, false},
      {"a: b", false, false},
      {"end:", false, false},
      {"- dash", false, false},
      {"-", false, false},
      {"? q", false, false},
      {"---", false, false},
      {"...x", false, false},
      {"a\tb", false, false},
      {"a\u2028b", false, false},
      {"a\u0085b", false, false},
      {"\xff", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isPlainScalar(c.text, ScalarPlace::Block), c.block);
    EXPECT_EQ(isPlainScalar(c.text, ScalarPlace::Flow), c.flow);
  }
  for (char indicator : std::string("?:,[]{}#&*!|>'\"%@`")) {
    SCOPED_TRACE(std::string(1, indicator));
    EXPECT_FALSE(isPlainScalar(std::string(1, indicator) + "x", ScalarPlace::Block));
  }
}

TEST(YamlScalar, InfinitiesAndNotANumberAreNotStrings) {
  for (const char* text : {".inf", "-.Inf", "+.INF", ".nan", ".NaN"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(plainReadsAsString(text));
  }
}

// The writer leaves a value plain only where it reads back as the same string.
TEST(YamlScalar, QuotesWhatWouldNotReadBackAsTheSameString) {
  struct Case {
    std::string text;
    std::string block;
    std::string flow;
  };
  const Case cases[] = {
      {"kind", "kind", "kind"},         {"a b; c", "a b; c", "a b; c"},
      {"a,b", "a,b", "\"a,b\""},        {"", "\"\"", "\"\""},
      {"8080", "\"8080\"", "\"8080\""}, {"off", "\"off\"", "\"off\""},
      {"a: b", "\"a: b\"", "\"a: b\""}, {"a\nb", "\"a\\nb\"", "\"a\\nb\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(yamlScalar(c.text, ScalarPlace::Block), c.block);
    EXPECT_EQ(yamlScalar(c.text, ScalarPlace::Flow), c.flow);
  }
}

// What Helm makes of each unquoted scalar decides which ones read as strings.
class YamlScalarHelm : public testing::TestWithParam<std::string> {};

TEST_P(YamlScalarHelm, StringsAreWhatHelmReadsAsStrings) {
  const std::string helm = helmBinary(GetParam());
  if (access(helm.c_str(), X_OK) != 0) {
    if (std::getenv("CI")) FAIL() << "no Helm at " << helm;
    GTEST_SKIP() << "no Helm at " << helm;
  }
  const std::vector<std::string> scalars = {
      "abc",        "off",  "Off",  "y",     "n",       "yes",     "NO",    "true",
      "0123",       "089",  "1e3",  "1_000", "0x1F",    "0o17",    "0b11",  "-0b11",
      "+1",         ".5",   "1.",   "12e",   "_1",      "null",    "Null",  "~",
      "2001-12-14", "1:20", "<<",   "=",     "${HOST}", "$dollar", "-dash", "p\"q",
      "a#b",        "5Gi",  "128m", "0.5Gi", "3750MiB", "1.2.3",   "v1.8",  "12345678901234567890",
  };
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string chart = dir.path() + "/c";
  std::string values;
  for (size_t i = 0; i < scalars.size(); ++i) {
    ASSERT_TRUE(isPlainScalar(scalars[i], ScalarPlace::Block)) << scalars[i];
    values += "k" + std::to_string(i) + ": " + scalars[i] + "\n";
  }
  ASSERT_FALSE(writeChartFile(dir.path() + "/values.yaml", values));
  std::filesystem::create_directories(chart + "/templates");
  ASSERT_FALSE(writeChartFile(chart + "/Chart.yaml", "apiVersion: v2\nname: c\nversion: 0.1.0\n"));
  ASSERT_FALSE(writeChartFile(chart + "/templates/kinds.yaml",
                              "{{- range $k, $v := .Values }}\n"
                              "# {{ $k }} {{ kindOf $v }} {{ $v | quote }}\n"
                              "{{- end }}\n"));
  const char* path = std::getenv("PATH");
  RunResult run = runIn(".", {helm, "template", "r", chart, "-f", dir.path() + "/values.yaml"},
                        {{"HOME", dir.path()}, {"PATH", path ? path : ""}});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::pair<std::string, std::string>> kinds;  // key → kind, quoted text
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string hash, key, kind, text;
    words >> hash >> key >> kind;
    std::getline(words, text);
    if (hash == "#" && key[0] == 'k') kinds[key] = {kind, text.substr(1)};
  }
  for (size_t i = 0; i < scalars.size(); ++i) {
    SCOPED_TRACE(scalars[i]);
    const auto& [kind, text] = kinds["k" + std::to_string(i)];
    EXPECT_EQ(kind == "string", plainReadsAsString(scalars[i])) << kind;
    if (kind == "string" && scalars[i].find('"') == std::string::npos) {
      EXPECT_EQ(text, "\"" + scalars[i] + "\"");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Helm, YamlScalarHelm, testing::Values("v3", "v4"),
                         [](const testing::TestParamInfo<std::string>& helm) {
                           return helm.param;
                         });

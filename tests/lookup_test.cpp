#include "utils/lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/chart_helm.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "utils/settings.h"

namespace fs = std::filesystem;

TEST(Extract, ReadsTheTopLevelMappingAsYaml) {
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
      {"empty file", "", "host", "", false},
      {"only comments", "# host: h\n", "host", "", false},
      {"nested key of the same name", "mongo:\n  host: inner\nhost: outer\n", "host", "outer",
       true},
      {"only nested", "mongo:\n  host: inner\n", "host", "", false},
      {"longer key ending in the same letters", "virtualhost: v\nhost: h\n", "host", "h", true},
      {"the last of duplicate keys", "host: first\nhost: second\n", "host", "second", true},
      {"comment after another value", "env: dev # clusterName: evil\nclusterName: good\n",
       "clusterName", "good", true},
      {"trailing comment", "scheme: https # For reverse proxy rule\n", "scheme", "https", true},
      {"a # inside a word stays", "host: a#b # c\n", "host", "a#b", true},
      {"quoted key", "\"clusterName\": foo\n", "clusterName", "foo", true},
      {"tab after the colon", "clusterName:\tfoo\n", "clusterName", "foo", true},
      {"flow mapping", "{clusterName: foo, hostPort: 8080}\n", "clusterName", "foo", true},
      {"number in a flow mapping", "{clusterName: foo, hostPort: 8080}\n", "hostPort", "8080",
       true},
      {"carriage-return line ends", "scheme: http\r\nhost: h\r\n", "scheme", "http", true},
      {"double-quoted value", "scheme: \"https\"\n", "scheme", "https", true},
      {"quoted white space stays", "host: \" h \"\n", "host", " h ", true},
      {"quoted word Helm reads as text", "clusterName: \"yes\"\n", "clusterName", "yes", true},
      {"tagged text", "hostPort: !!str 0x10\n", "hostPort", "0x10", true},
      {"null", "clusterName: ~\n", "clusterName", "", true},
      {"no value", "clusterName:\nhost: h\n", "clusterName", "", true},
      {"alias", "a: &n kc\nclusterName: *n\n", "clusterName", "kc", true},
      {"explicit document", "---\nhost: h\n...\n", "host", "h", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = Extract(c.content, c.key);
    ASSERT_FALSE(field.error) << field.error->text;
    EXPECT_EQ(field.value.value, c.value);
    EXPECT_EQ(field.value.found, c.found);
  }
}

TEST(Extract, RefusesWhatHelmDoesNotReadAsOneText) {
  struct Case {
    const char* name;
    std::string content;
    const char* key;
    std::string error;
  };
  const Case cases[] = {
      {"no space after the colon", "clusterName:foo\n", "clusterName", "is not a YAML mapping"},
      {"a list", "- host\n", "host", "is not a YAML mapping"},
      {"syntax error", "host: [a\n", "host", "line 2, column 1: end of sequence flow not found"},
      {"several documents", "host: a\n---\nhost: b\n", "host",
       "holds 2 YAML documents, not one mapping"},
      {"merge key", "<<: {host: h}\n", "host", "holds a merge key (<<) at the top level"},
      {"a stray comma", ",\n", "host", "line 1, column 1: not valid YAML"},
      {"a comma after a mapping", "{host: h},\n", "host", "line 1, column 10: not valid YAML"},
      {"mapping value", "host:\n  name: h\n", "host", "host is not a single value"},
      {"list value", "scheme: [http]\n", "scheme", "scheme is not a single value"},
      {"boolean word", "clusterName: yes\n", "clusterName",
       "clusterName: the unquoted \"yes\" reads as a boolean or a number, not as a text"},
      {"hex number", "host: 0x10\n", "host",
       "host: the unquoted \"0x10\" reads as a boolean or a number, not as a text"},
      {"number Helm prints in another form", "hostPort: 99999999999999999999\n", "hostPort",
       "hostPort: the unquoted \"99999999999999999999\" reads as a boolean or a number, not as "
       "a text"},
      {"leading zero", "hostPort: 08080\n", "hostPort",
       "hostPort: the unquoted \"08080\" reads as a boolean or a number, not as a text"},
      {"other tag", "hostPort: !!int 80\n", "hostPort",
       "hostPort has the tag tag:yaml.org,2002:int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = Extract(c.content, c.key);
    ASSERT_TRUE(field.error);
    EXPECT_EQ(field.error->text, c.error);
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

// What one release's values file gives: the four settings, or why it is refused.
struct Reading {
  ReleaseSettings settings;
  std::string error;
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
    auto got = readReleaseSettings(folder_, release);
    ASSERT_FALSE(got.error) << got.error->text;
    EXPECT_EQ(got.value.clusterName, c.expected.clusterName);
    EXPECT_EQ(got.value.scheme, c.expected.scheme);
    EXPECT_EQ(got.value.hostPort, c.expected.hostPort);
    EXPECT_EQ(got.value.host, c.expected.host);
  }
}

TEST_F(ReleaseSettingsTest, RefusesNamingTheFileAndTheKey) {
  struct Case {
    const char* name;
    std::string content;
    std::initializer_list<Need> needed;
    std::string error;  // after "<path>: "
  };
  const Case cases[] = {
      {"not a mapping, needed or not", "clusterName:foo\n", {}, "is not a YAML mapping"},
      {"a refused setting, needed or not",
       "host: on\n",
       {},
       "host: the unquoted \"on\" reads as a boolean or a number, not as a text"},
      {"missing cluster name",
       "hostPort: 80\n",
       {Need::ClusterName, Need::HostPort},
       "clusterName is missing or empty"},
      {"empty cluster name",
       "clusterName: \"\"\nhostPort: 80\n",
       {Need::ClusterName},
       "clusterName is missing or empty"},
      {"missing host port",
       "clusterName: kc\n",
       {Need::ClusterName, Need::HostPort},
       "hostPort is missing or empty"},
      {"host port out of range",
       "clusterName: kc\nhostPort: 65536\n",
       {Need::HostPort},
       "hostPort: \"65536\" is not a port number (1 to 65535)"},
      {"host port zero",
       "hostPort: 0\n",
       {Need::HostPort},
       "hostPort: \"0\" is not a port number (1 to 65535)"},
      {"host port as a quoted word",
       "hostPort: \"80/tcp\"\n",
       {Need::HostPort},
       "hostPort: \"80/tcp\" is not a port number (1 to 65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string release = "e";
    release += std::to_string(&c - cases);
    std::ofstream(valuesFilePath(folder_, release), std::ios::binary) << c.content;
    auto got = readReleaseSettings(folder_, release, c.needed);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text, valuesFilePath(folder_, release) + ": " + c.error);
  }
  // What a command does not need may be missing.
  std::ofstream(valuesFilePath(folder_, "ok"), std::ios::binary) << "hostPort: abc\n";
  auto got = readReleaseSettings(folder_, "ok", {Need::ClusterName});
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text, valuesFilePath(folder_, "ok") + ": clusterName is missing or empty");
  EXPECT_FALSE(readReleaseSettings(folder_, "ok").error);
  // The file is read once per run: a later call takes what the first read.
  std::ofstream(valuesFilePath(folder_, "ok"), std::ios::binary) << "clusterName: new\n";
  EXPECT_EQ(readReleaseSettings(folder_, "ok").value.clusterName, "");
}

// The settings a real Helm render reads from each values file, printed by a
// tiny chart; a file read here must give the same four texts on Helm 3 and 4.
class ReleaseSettingsHelm : public ReleaseSettingsTest {
 protected:
  // The four settings as `helm` prints them from `content`, or its error output.
  Reading helmReading(const std::string& helm, const std::string& content) {
    const std::string chart = folder_ + "/chart";
    if (!fs::exists(chart)) {
      fs::create_directories(chart + "/templates");
      std::ofstream(chart + "/Chart.yaml") << "apiVersion: v2\nname: c\nversion: 0.1.0\n";
      std::ofstream(chart + "/templates/settings.yaml")
          << "{{- range $k := list \"clusterName\" \"host\" \"hostPort\" \"scheme\" }}\n"
             "# {{ $k }}={{ with get $.Values $k }}{{ . }}{{ end }}\n"
             "{{- end }}\n";
    }
    const std::string values = folder_ + "/helm-values.yaml";
    std::ofstream(values, std::ios::binary) << content;
    const char* path = std::getenv("PATH");
    RunResult run = runIn(".", {helm, "template", "r", chart, "-f", values},
                          {{"HOME", folder_}, {"PATH", path ? path : ""}});
    if (run.status != 0) return {{}, run.err};
    std::map<std::string, std::string> printed;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      size_t equals = line.find('=');
      if (line.starts_with("# ") && equals != std::string::npos)
        printed[line.substr(2, equals - 2)] = line.substr(equals + 1);
    }
    return {{printed["clusterName"], printed["scheme"], printed["hostPort"], printed["host"]}, ""};
  }
};

TEST_F(ReleaseSettingsHelm, TheSettingsAreWhatHelmReads) {
  const std::vector<std::string> helms = {helmBinary("v3"), helmBinary("v4")};
  for (const std::string& helm : helms) {
    if (access(helm.c_str(), X_OK) == 0) continue;
    if (std::getenv("CI")) FAIL() << "no Helm at " << helm;
    GTEST_SKIP() << "no Helm at " << helm;
  }
  const std::string files[] = {
      "host: first.example\nhost: second.example\n",
      "env: dev # clusterName: evil\nclusterName: good\n",
      "\"clusterName\": foo\n'hostPort': 8080\n",
      "clusterName:\tfoo\nhost:\tbar # c\n",
      "{clusterName: foo, hostPort: 8080, scheme: https}\n",
      "clusterName: kc\r\nscheme: \"https\"\r\n",
      "mongo:\n  host: inner\nvirtualhost: v\nhost: outer\n",
      "clusterName: ~\nhost:\nscheme: 'on'\nhostPort: !!str 080\n",
      "a: &n kc\nclusterName: *n\n",
      "---\nclusterName: one\n",
      "# clusterName: commented\n",
      "",
  };
  for (const std::string& content : files) {
    SCOPED_TRACE(content);
    const std::string release = "odd" + std::to_string(&content - files);
    std::ofstream(valuesFilePath(folder_, release), std::ios::binary) << content;
    auto ours = readReleaseSettings(folder_, release);
    ASSERT_FALSE(ours.error) << ours.error->text;
    for (const std::string& helm : helms) {
      SCOPED_TRACE(helm);
      Reading theirs = helmReading(helm, content);
      ASSERT_EQ(theirs.error, "");
      EXPECT_EQ(ours.value.clusterName, theirs.settings.clusterName);
      EXPECT_EQ(ours.value.scheme, theirs.settings.scheme);
      EXPECT_EQ(ours.value.hostPort, theirs.settings.hostPort);
      EXPECT_EQ(ours.value.host, theirs.settings.host);
    }
  }
  // Refused: Helm fails, reads no text, or its two versions read different texts.
  const std::string refused[] = {
      "clusterName:foo\n",
      "- clusterName\n",
      "clusterName: a\n---\nclusterName: b\n",
      "clusterName: yes\n",
      "hostPort: 99999999999999999999\n",
      "host: 0x10\n",
      "scheme: 1_000\n",
  };
  for (const std::string& content : refused) {
    SCOPED_TRACE(content);
    const std::string release = "refused" + std::to_string(&content - refused);
    std::ofstream(valuesFilePath(folder_, release), std::ios::binary) << content;
    EXPECT_TRUE(readReleaseSettings(folder_, release).error);
    Reading v3 = helmReading(helms[0], content), v4 = helmReading(helms[1], content);
    const bool helmFails = !v3.error.empty() && !v4.error.empty();
    const bool versionsDiffer = v3.settings.clusterName != v4.settings.clusterName;
    const bool textChanges =
        content.find(v3.settings.clusterName + v3.settings.host + v3.settings.hostPort +
                     v3.settings.scheme) == std::string::npos;
    EXPECT_TRUE(helmFails || versionsDiffer || textChanges);
  }
}

#include "utils/lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/release.h"
#include "support/chart_helm.h"
#include "support/chart_query.h"
#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "utils/settings.h"
#include "utils/yaml_types.h"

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
      {"syntax error", "host: [a\n", "host", "line 2, column 1: did not find expected ',' or ']'"},
      {"several documents", "host: a\n---\nhost: b\n", "host",
       "holds 2 YAML documents, not one mapping"},
      {"an empty document first", "---\n---\nhost: b\n", "host",
       "begins with an empty YAML document, which Helm 3 reads instead of the next"},
      {"a separator only Helm 4 sees", "---x: 1\nhost: h\n", "host",
       "line 1: Helm 4 refuses \"---x: 1\" as a document separator"},
      {"a stray comma", ",\n", "host", "line 1, column 1: did not find expected node content"},
      {"a comma after a mapping", "{host: h},\n", "host",
       "line 1, column 10: did not find expected <document start>"},
      {"a NUL byte", std::string("host: a\0b\n", 10), "host",
       "line 1, column 8: control characters are not allowed (U+0000)"},
      {"invalid UTF-8", "host: a\xFF\n", "host",
       "line 1, column 8: invalid leading UTF-8 octet (byte 0xFF)"},
      {"UTF-16", std::string("\xFF\xFEh\0:\0", 6), "host",
       "is UTF-16 text, which Helm 4 does not read"},
      {"a byte-order mark inside", "a: b\n\xEF\xBB\xBFhost: h\n", "host",
       "line 2: a byte-order mark (U+FEFF) past the start, which Helm's reader takes for text"},
      {"an alias inside its own anchor", "a: &a [*a]\nhost: h\n", "host",
       "line 1, column 8: anchor 'a' value contains itself"},
      {"an unknown alias", "host: *x\n", "host", "line 1, column 7: unknown anchor 'x' referenced"},
      {"a list as a key", "? [a]\n: b\n", "host",
       "line 1, column 3: a list or a mapping as a key (invalid map key)"},
      {"a mapping as a key", "{a: b}: c\n", "host",
       "line 1, column 1: a list or a mapping as a key (invalid map key)"},
      {"null as a key", "~: x\n", "host", "line 1, column 1: null as a key (unsupported map key)"},
      {"a key above the signed integers", "9223372036854775808: x\n", "host",
       "line 1, column 1: the key \"9223372036854775808\", a number too large for a key "
       "(unsupported map key)"},
      {"a merge of a text", "<<: x\n", "host",
       "line 1, column 5: map merge requires map or sequence of maps as the value"},
      {"a merge of a list of texts", "<<: [x]\n", "host",
       "line 1, column 5: map merge requires map or sequence of maps as the value"},
      {"aliases that expand too far",
       "a: &a [x,x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a,*a]\n"
       "c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b,*b]\nd: [*c,*c,*c,*c,*c,*c,*c,*c,*c,*c]\n",
       "host", "document contains excessive aliasing"},
      {"nesting deeper than 10000 levels",
       "d: " + std::string(10000, '[') + std::string(10000, ']') + "\n", "host",
       "nested deeper than 10000 levels"},
      {"flow nesting deeper than Helm's reader takes",
       "d: " + std::string(10001, '[') + std::string(10001, ']') + "\n", "host",
       "line 1, column 10004: nested deeper than 10000 levels"},
      {"infinity", "a: .inf\n", "host",
       "line 1, column 4: \".inf\" is infinite or not a number, which no JSON value holds"},
      {"a tag its text does not fit", "a: !!int abc\n", "host",
       "line 1, column 4: cannot decode !!str `abc` as a !!int"},
      {"a \"?\" in an unquoted text of a flow list", "a: [x?y]\n", "host",
       "line 1, column 5: an unquoted text holding \"?\" inside a flow collection, which "
       "Helm's reader ends there"},
      {"a flow indicator after a tag", "a: [!!str,x]\n", "host",
       "line 1, column 5: a tag followed by \",\", which Helm's reader takes into the tag"},
      {"an escape only YAML 1.2 knows", "host: \"a\\/b\"\n", "host",
       "line 1, column 7: the escape \"\\/\", which Helm's reader does not know"},
      {"a block text ending the file without a line feed", "host: |\n  velmora.localhost", "host",
       "line 1, column 7: a block text ending the file without a line feed, which Helm 4 ends "
       "with one and Helm 3 does not"},
      {"a carriage return before a CRLF in a value", "host: \"a\r\r\nb\"\n", "host",
       "line 1, column 7: a carriage return before a CRLF line break inside a value, which Helm "
       "3 reads as two line breaks and Helm 4 as one"},
      {"an escaped NUL in the value", "host: \"a\\0b\"\n", "host",
       "host holds a NUL character, which no command takes"},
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

// The release's settings as a command that needs `needed` loads them.
Result<ReleaseSettings> settingsOf(const std::string& folder, const std::string& release,
                                   std::initializer_list<Need> needed = {}) {
  auto loaded = loadRelease(folder, release, "dev", needsOf(needed));
  return {loaded.value.settings(), loaded.error};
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

TEST_F(ReleaseSettingsTest, DefaultsOnlyWhenThereIsNoFile) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // absent: no file is made
    ReleaseSettings expected;
    std::string folder = "";  // below folder_, when not folder_ itself
  };
  const ReleaseSettings defaults{"velmora", "http", "80", settings::kDefaultHost};
  const Case cases[] = {
      {"missing file", std::nullopt, defaults},
      {"missing folder", std::nullopt, defaults, "/none"},
      {"a file where a folder should be", std::nullopt, defaults, "/plain"},
      {"all four keys",
       "clusterName: kc\nhostNetwork: true\nhost: h.example\nhostPort: 8443\nscheme: https\n",
       {"kc", "https", "8443", "h.example"}},
      {"missing key gives the empty value",
       "host: h\nhostPort: 80\nscheme: http\n",
       {"", "http", "80", "h"}},
      {"empty file gives empty values", "", {"", "", "", ""}},
      {"settings with comments and quotes",
       "clusterName: \"kc\" # kind\nscheme: https # For reverse proxy rule\nhostPort: 443 # port\n",
       {"kc", "https", "443", ""}},
  };
  std::ofstream(folder_ + "/plain") << "a file\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string release = "r";
    release += std::to_string(&c - cases);
    const std::string folder = folder_ + c.folder;
    if (c.content) std::ofstream(valuesFilePath(folder, release), std::ios::binary) << *c.content;
    auto got = settingsOf(folder, release);
    ASSERT_FALSE(got.error) << got.error->text;
    EXPECT_EQ(got.value.clusterName, c.expected.clusterName);
    EXPECT_EQ(got.value.scheme, c.expected.scheme);
    EXPECT_EQ(got.value.hostPort, c.expected.hostPort);
    EXPECT_EQ(got.value.host, c.expected.host);
  }
}

// A values file that is there but cannot be read stops the command: it never
// turns into the defaults, and reading it never waits.
TEST_F(ReleaseSettingsTest, AFileThatCannotBeReadIsAnErrorNamingIt) {
  // Each case its own release: a file is read once per run.
  std::string release, path;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;  // "@path@" for the file
  };
  const Case cases[] = {
      {"a folder", [&] { fs::create_directory(path); }, "read @path@: Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "open @path@: not a regular file"},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", path); },
       "open @path@: not a regular file"},
      {"a link to itself", [&] { fs::create_symlink(path, path); },
       "open @path@: Too many levels of symbolic links"},
      {"a file over 16 MiB", [&] { fs::resize_file((std::ofstream(path), path), (16 << 20) + 1); },
       "read @path@: File too large (more than 16 MiB)"},
      {"a file of 16 MiB is read", [&] { fs::resize_file((std::ofstream(path), path), 16 << 20); },
       "@path@: line 1, column 1: control characters are not allowed (U+0000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    release = "c" + std::to_string(&c - cases);
    path = valuesFilePath(folder_, release);
    c.make();
    auto got = settingsOf(folder_, release);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text, std::regex_replace(c.error, std::regex("@path@"), path));
  }
}

// Runs as nobody (root drops to it in a child) so that the permission bits apply.
TEST_F(ReleaseSettingsTest, AFileThisUserMayNotReadIsAnError) {
  const uid_t nobody = 65534;
  const std::string path = valuesFilePath(folder_, "dev");
  std::ofstream(path) << "clusterName: kc\n";
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  ChildEnd end = inChild([&]() -> std::string {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return "cannot drop";
    auto got = settingsOf(folder_, "dev");
    return got.error ? got.error->text : "read " + got.value.clusterName;
  });
  if (end.report == "cannot drop") GTEST_SKIP() << "cannot become an unprivileged user";
  EXPECT_EQ(end.report, "open " + path + ": Permission denied");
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
    auto got = settingsOf(folder_, release, c.needed);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text, valuesFilePath(folder_, release) + ": " + c.error);
  }
  // What a command does not need may be missing.
  std::ofstream(valuesFilePath(folder_, "ok"), std::ios::binary) << "hostPort: abc\n";
  auto got = settingsOf(folder_, "ok", {Need::ClusterName});
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text, valuesFilePath(folder_, "ok") + ": clusterName is missing or empty");
  EXPECT_FALSE(settingsOf(folder_, "ok").error);
  // A release elsewhere does without the kind cluster's settings.
  std::ofstream(valuesFilePath(folder_, "away"), std::ios::binary) << "kubeContext: prod\n";
  EXPECT_FALSE(settingsOf(folder_, "away", {Need::ClusterName, Need::HostPort}).error);
  // A missing values file gives the defaults, unless the file itself is needed.
  EXPECT_EQ(settingsOf(folder_, "none").value.clusterName, "velmora");
  auto missing = settingsOf(folder_, "none", {Need::ValuesFile});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text, "no values file " + valuesFilePath(folder_, "none") +
                                     ": make it with tq-k8s create values -r none -f " + folder_);
}

// The settings a real Helm render reads from each values file, printed by a
// tiny chart as the JSON of those values; a file read here must give the same
// texts on Helm 3 and 4, the ingress node ports included.
class ReleaseSettingsHelm : public ReleaseSettingsTest {
 protected:
  // The settings as `helm` reads them from `content`, or its error output.
  Reading helmReading(const std::string& helm, const std::string& content) {
    const std::string chart = folder_ + "/chart";
    if (!fs::exists(chart)) {
      fs::create_directories(chart + "/templates");
      std::ofstream(chart + "/Chart.yaml") << "apiVersion: v2\nname: c\nversion: 0.1.0\n";
      std::ofstream(chart + "/templates/values.yaml")
          << "# {{ toJson (pick .Values \"clusterName\" \"scheme\" \"hostPort\" \"host\" "
             "\"traefik\" \"kubeContext\") | b64enc }}\n";
    }
    const std::string values = folder_ + "/helm-values.yaml";
    std::ofstream(values, std::ios::binary) << content;
    const char* path = std::getenv("PATH");
    RunResult run = runIn(".", {helm, "template", "r", chart, "-f", values},
                          {{"HOME", folder_}, {"PATH", path ? path : ""}});
    if (run.status != 0) return {{}, run.err};
    const size_t start = run.out.find("\n# ", run.out.find("# Source:")) + 3;
    const auto json = decodeBase64(run.out.substr(start, run.out.find('\n', start) - start));
    if (!json) return {{}, "no values printed: " + run.out};
    const YamlNode read = yamlOf(*json);
    // The text at the path of keys, "" where the values hold none.
    auto text = [&](std::initializer_list<const char*> keys) {
      YamlNode node = read;
      for (const char* key : keys) node = node[key];
      return node.isScalar() && !node.isNull() ? node.text() : std::string();
    };
    return {{text({"clusterName"}), text({"scheme"}), text({"hostPort"}), text({"host"}),
             text({"traefik", "ports", "web", "nodePort"}),
             text({"traefik", "ports", "websecure", "nodePort"}), text({"kubeContext"})},
            ""};
  }
};

// Every class of file is measured with both Helm versions each run. Helm 3.17
// and 4.1 read: merge keys at any level, tagged (!!merge) or not, the first of a
// merged list winning and later keys overriding; CR-only, NEL, U+2028 and
// U+2029 line ends; nesting to 10000 levels counting the top; a later empty
// document; a second document behind a CR-only line end (both read the first).
// Both refuse: NUL and other control bytes, invalid UTF-8, an alias inside its
// own anchor, lists, mappings and null as keys, merges of anything but
// mappings, aliasing past their limit, nesting past 10000 levels, .inf and
// .nan values, tags the text does not fit, "?" inside a flow text, the escape
// \/. They differ on: several documents (Helm 3 reads the first, Helm 4 merges
// them), UTF-16 (only Helm 3 reads it), "---x" lines (Helm 4 refuses them), a
// block text (| or >, not |-) ending the file without a line feed (Helm 4 adds
// one), a CR before a CRLF inside a text (Helm 3 reads two line breaks, Helm 4 one).
TEST_F(ReleaseSettingsHelm, TheSettingsAreWhatHelmReads) {
  const std::vector<std::string> helms = {helmBinary("v3"), helmBinary("v4")};
  for (const std::string& helm : helms) {
    if (access(helm.c_str(), X_OK) == 0) continue;
    if (std::getenv("CI")) FAIL() << "no Helm at " << helm;
    GTEST_SKIP() << "no Helm at " << helm;
  }
  // 200 texts under one anchor and `count` aliases of them: Helm's reader takes
  // 199 and refuses 200 as excessive aliasing.
  auto aliases = [](int count) {
    std::string items, list;
    for (int i = 0; i < 200; ++i) items += i ? ",x" : "x";
    for (int i = 0; i < count; ++i) list += i ? ",*a" : "*a";
    return "a: &a [" + items + "]\nl: [" + list + "]\nclusterName: c\n";
  };
  const struct {
    const char* name;
    std::string content;
  } read[] = {
      {"the last of duplicate keys", "host: first.example\nhost: second.example\n"},
      {"a comment holding a key", "env: dev # clusterName: evil\nclusterName: good\n"},
      {"quoted keys", "\"clusterName\": foo\n'hostPort': 8080\n"},
      {"tabs after the colons", "clusterName:\tfoo\nhost:\tbar # c\n"},
      {"a flow mapping", "{clusterName: foo, hostPort: 8080, scheme: https}\n"},
      {"CR LF line ends", "clusterName: kc\r\nscheme: \"https\"\r\n"},
      {"nested and longer keys", "mongo:\n  host: inner\nvirtualhost: v\nhost: outer\n"},
      {"null, empty, quoted and tagged",
       "clusterName: ~\nhost:\nscheme: 'on'\nhostPort: !!str 080\n"},
      {"an alias", "a: &n kc\nclusterName: *n\n"},
      {"an explicit document", "---\nclusterName: one\n"},
      {"only a comment", "# clusterName: commented\n"},
      {"nothing", ""},
      {"node ports",
       "traefik:\n  ports:\n    web: {nodePort: 30080}\n    websecure: {nodePort: 30443}\n"},
      {"a node port merged from an anchor",
       "base: &b {nodePort: 31111}\ntraefik:\n  ports:\n    web:\n      <<: *b\n      port: 8000\n"},
      {"a merge overriding the keys before it",
       "b: &b {nodePort: 31112}\ntraefik: {ports: {web: {nodePort: 30950, <<: *b}}}\n"},
      {"keys after a merge overriding it",
       "b: &b {nodePort: 31112}\ntraefik: {ports: {web: {<<: *b, nodePort: 30950}}}\n"},
      {"the first of a merged list",
       "x: &x {nodePort: 31001}\ny: &y {nodePort: 31002}\ntraefik: {ports: {web: {<<: [*x, *y]}}}\n"},
      {"a merge at the top", "base: &b {clusterName: merged, host: h.example}\n<<: *b\n"},
      {"a tagged merge at the top", "!!merge <<: {clusterName: tagged}\n"},
      {"a merged mapping holding a merge",
       "x: &x {clusterName: deep}\ny: &y {<<: *x, host: y.example}\n<<: *y\n"},
      {"a quoted << is a plain key", "\"<<\": {clusterName: no}\nclusterName: yes-it-is\n"},
      {"CR-only line ends", "clusterName: kc\rhost: h.example\r"},
      {"NEL line ends", "clusterName: kc\xC2\x85host: h.example\xC2\x85"},
      {"U+2028 line ends", "clusterName: kc\xE2\x80\xA8host: h.example\n"},
      {"U+2029 line ends", "clusterName: kc\xE2\x80\xA9host: h.example\n"},
      {"a second document behind a CR-only line end", "clusterName: one\r---\rclusterName: two\r"},
      {"an empty document after the mapping", "clusterName: c\n---\n# nothing more\n"},
      {"a comment before the document start", "# x\n--- # c\nclusterName: c\n"},
      {"nesting 500 levels deep",
       "d: " + std::string(499, '[') + std::string(499, ']') + "\nclusterName: c\n"},
      {"nesting 10000 levels deep, the top included",
       "d: " + std::string(9999, '[') + std::string(9999, ']') + "\nclusterName: c\n"},
      {"block nesting 600 levels deep",
       [] {
         std::string nested = "clusterName: c\n";
         for (int i = 0; i < 600; ++i) nested += std::string(static_cast<size_t>(i), ' ') + "a:\n";
         return nested + std::string(600, ' ') + "b\n";
       }()},
      {"aliasing just below the limit", aliases(199)},
      {"a byte-order mark first",
       "\xEF\xBB\xBF"
       "clusterName: bom\n"},
      {"a key read as a boolean", "y: x\nclusterName: c\n"},
      {"a kube context", "clusterName: c\nkubeContext: 'prod-eu'\n"},
      {"a null kube context", "clusterName: c\nkubeContext: ~\n"},
      {"a stripped block text ending the file", "clusterName: c\nhost: |-\n  velmora.localhost"},
      {"a block text ending in a line feed", "clusterName: c\nhost: |\n  velmora.localhost\n"},
      {"a CRLF inside a quoted text", "clusterName: c\nhost: \"a\r\n  b\"\n"},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.name);
    const std::string release = "read" + std::to_string(&c - read);
    std::ofstream(valuesFilePath(folder_, release), std::ios::binary) << c.content;
    auto ours = settingsOf(folder_, release);
    ASSERT_FALSE(ours.error) << ours.error->text;
    for (const std::string& helm : helms) {
      SCOPED_TRACE(helm);
      Reading theirs = helmReading(helm, c.content);
      ASSERT_EQ(theirs.error, "");
      EXPECT_EQ(ours.value.clusterName, theirs.settings.clusterName);
      EXPECT_EQ(ours.value.scheme, theirs.settings.scheme);
      EXPECT_EQ(ours.value.hostPort, theirs.settings.hostPort);
      EXPECT_EQ(ours.value.host, theirs.settings.host);
      EXPECT_EQ(ours.value.webNodePort, theirs.settings.webNodePort);
      EXPECT_EQ(ours.value.websecureNodePort, theirs.settings.websecureNodePort);
      EXPECT_EQ(ours.value.kubeContext, theirs.settings.kubeContext);
    }
  }
  // Refused: both Helm versions fail, they read different settings, or Helm reads no text.
  enum Why { HelmFails, VersionsDiffer, NoText };
  const struct {
    const char* name;
    std::string content;
    Why why;
  } refused[] = {
      {"no space after the colon", "clusterName:foo\n", HelmFails},
      {"a list at the top", "- clusterName\n", HelmFails},
      {"several documents", "clusterName: a\n---\nclusterName: b\n", VersionsDiffer},
      {"an empty document first", "---\n---\nclusterName: b\n", VersionsDiffer},
      {"a separator only Helm 4 sees", "---x: 1\nclusterName: c\n", VersionsDiffer},
      {"UTF-16",
       std::string("\xFF\xFE"
                   "c\0:\0 \0c\0\n\0",
                   12),
       VersionsDiffer},
      {"a boolean word", "clusterName: yes\n", NoText},
      {"a number Helm prints otherwise", "hostPort: 99999999999999999999\n", NoText},
      {"a hex number", "host: 0x10\n", NoText},
      {"underscores in a number", "scheme: 1_000\n", NoText},
      {"a NUL byte", std::string("clusterName: velmora\0evil\n", 26), HelmFails},
      {"invalid UTF-8",
       "clusterName: velm\xFF"
       "ora\n",
       HelmFails},
      {"a control character",
       "clusterName: a\x1b"
       "b\n",
       HelmFails},
      {"an alias inside its own anchor", "a: &a [*a]\nclusterName: c\n", HelmFails},
      {"an alias inside its own mapping", "a: &a {b: *a}\nclusterName: c\n", HelmFails},
      {"an unknown alias", "clusterName: *nope\n", HelmFails},
      {"a list as a key", "? [a]\n: b\nclusterName: c\n", HelmFails},
      {"a mapping as a key", "? {a: b}\n: c\nclusterName: c\n", HelmFails},
      {"null as a key", "~: x\nclusterName: c\n", HelmFails},
      {"a key above the signed integers", "9223372036854775808: x\nclusterName: c\n", HelmFails},
      {"a merge of a text", "web: {<<: 1}\nclusterName: c\n", HelmFails},
      {"a merge of null", "web: {<<: ~}\nclusterName: c\n", HelmFails},
      {"a billion laughs",
       "a0: &a0 lol\na1: &a1 [*a0,*a0,*a0,*a0,*a0,*a0,*a0,*a0,*a0]\n"
       "a2: &a2 [*a1,*a1,*a1,*a1,*a1,*a1,*a1,*a1,*a1]\na3: &a3 [*a2,*a2,*a2,*a2,*a2,*a2,*a2,*a2,*a2]\n"
       "a4: &a4 [*a3,*a3,*a3,*a3,*a3,*a3,*a3,*a3,*a3]\nclusterName: c\n",
       HelmFails},
      {"aliasing just at the limit", aliases(200), HelmFails},
      {"nesting 10001 levels deep, the top included",
       "d: " + std::string(10000, '[') + std::string(10000, ']') + "\nclusterName: c\n", HelmFails},
      {"flow nesting past Helm's reader",
       "d: " + std::string(10001, '{') + std::string(10001, '}') + "\nclusterName: c\n", HelmFails},
      {"infinity", "v: .inf\nclusterName: c\n", HelmFails},
      {"not a number in a list", "v: [1, .NaN]\nclusterName: c\n", HelmFails},
      {"a tag its text does not fit", "v: !!int abc\nclusterName: c\n", HelmFails},
      {"invalid base64", "v: !!binary \"%%\"\nclusterName: c\n", HelmFails},
      {"a \"?\" inside a flow text", "a: [a?b]\nclusterName: c\n", HelmFails},
      {"a flow indicator after a tag", "a: [!!str,x]\nclusterName: c\n", HelmFails},
      {"the escape \\/", "clusterName: \"a\\/b\"\n", HelmFails},
      {"an unsupported YAML version", "%YAML 1.2\n---\nclusterName: c\n", HelmFails},
      {"a block text ending the file without a line feed", "clusterName: c\nhost: |\n  h",
       VersionsDiffer},
      {"a kept block text ending the file", "clusterName: c\nkubeContext: |+\n  k\n\n  ",
       VersionsDiffer},
      {"a folded kube context ending the file", "clusterName: c\nkubeContext: >\n  kind-x",
       VersionsDiffer},
      {"a CR before a CRLF in a quoted text", "clusterName: c\nhost: \"a\r\r\nb\"\n",
       VersionsDiffer},
      {"a CR before a CRLF in a block text", "clusterName: c\nkubeContext: |\n  a\r\r\n  b\n",
       VersionsDiffer},
      {"a CR before a CRLF in a plain text", "clusterName: c\nhost: a\r\r\n  b\n", VersionsDiffer},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string release = "refused" + std::to_string(&c - refused);
    std::ofstream(valuesFilePath(folder_, release), std::ios::binary) << c.content;
    EXPECT_TRUE(settingsOf(folder_, release).error);
    Reading v3 = helmReading(helms[0], c.content), v4 = helmReading(helms[1], c.content);
    switch (c.why) {
      case HelmFails:
        EXPECT_NE(v3.error, "");
        EXPECT_NE(v4.error, "");
        break;
      case VersionsDiffer: {
        const auto all = [](const ReleaseSettings& s) {
          return std::vector<std::string>{s.clusterName, s.scheme,      s.hostPort,
                                          s.host,        s.webNodePort, s.websecureNodePort,
                                          s.kubeContext};
        };
        EXPECT_TRUE(v3.error != v4.error || all(v3.settings) != all(v4.settings))
            << v3.error << v4.error;
        break;
      }
      case NoText: {
        const std::string texts =
            v3.settings.clusterName + v3.settings.host + v3.settings.hostPort + v3.settings.scheme;
        EXPECT_EQ(v3.error, "");
        EXPECT_EQ(c.content.find(texts), std::string::npos) << texts;
        break;
      }
    }
  }
}

// A values file that is there but cannot be read stops the commands that read
// it before anything runs: no cluster of the default name made or deleted.
TEST(ValuesFileUnreadable, StopsTheCommandsBeforeAnythingRuns) {
  std::vector<UnreadableValuesFile> cases = unreadableValuesFiles();
  cases.push_back(
      {"a NUL byte in the name",
       [](const std::string& path) {
         std::ofstream(path) << std::string("clusterName: velmora\0evil\nhostPort: 80\n", 39);
       },
       "./dev-values.yaml: line 1, column 21: control characters are not allowed (U+0000)"});
  const std::vector<std::string> commands[] = {{"create", "cluster"}, {"delete", "cluster"}};
  for (const auto& c : cases) {
    for (const auto& command : commands) {
      SCOPED_TRACE(c.name + ", " + command[0]);
      Sandbox sandbox;
      sandbox.makeKubeFolder();
      c.make(sandbox.work() + "/dev-values.yaml");

      RunResult result = sandbox.run(command);

      EXPECT_EQ(result.out, helpSection("cluster") + "ERROR " + c.error + "\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
      EXPECT_EQ(sandbox.calls("kind").size(), 0u);
    }
  }
}

// The same as a user the file's mode shuts out: root runs the program as nobody
// (setpriv), with the sandbox's folders open to it.
TEST(ValuesFileUnreadable, AFileThisUserMayNotReadStopsTheCommands) {
  const std::string setpriv = "/usr/bin/setpriv";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << setpriv << " to drop to nobody";
  const std::vector<std::string> commands[] = {{"create", "cluster"}, {"delete", "cluster"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    Sandbox sandbox;
    const std::string path = sandbox.work() + "/dev-values.yaml";
    ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(sandbox.work().c_str(), 0755), 0);
    std::vector<std::string> program = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                        TQ_K8S_BINARY};
    program.insert(program.end(), command.begin(), command.end());

    // With the mode giving it leave, nobody reads the file (and stops at its content).
    sandbox.writeFile("dev-values.yaml", "clusterName:kc\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(sandbox.runProgram(program).out,
              helpSection("cluster") + "ERROR ./dev-values.yaml: is not a YAML mapping\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);

    RunResult result = sandbox.runProgram(program);

    EXPECT_EQ(result.out,
              helpSection("cluster") + "ERROR open ./dev-values.yaml: Permission denied\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
    EXPECT_EQ(sandbox.calls("kind").size(), 0u);
  }
}

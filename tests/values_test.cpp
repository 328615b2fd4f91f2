/*
 * Checks how an environment file and a YAML template become a release's values file, first through
 * the functions and then through the `create values` command. `loadEnvFile` yields a table of
 * names and values, `renderTemplate` puts them into the template in a form that suits each place,
 * and `generateConfig` joins the two and writes the result. Most tests run a table of cases
 * through one loop, with `SCOPED_TRACE` naming the case that failed. `GenerateConfigTest` supplies
 * an in-memory template and a temporary folder, while the command tests run in a `Sandbox` and
 * skip their template-dependent checks if the template asset cannot be read.
 */
#include "internal/values.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/chart_query.h"
#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/assets.h"
#include "utils/files.h"
#include "utils/text.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

// --- environment file --------------------------------------------------------

TEST(LoadEnvFile, ReadsNameValueLines) {
  // The limit counts the whole line without its line feed. `A=` plus 65,533 characters makes
  // 65,535 bytes, the longest line accepted, and one character more makes 65,536, which is
  // refused. A carriage return counts too, so `A=` plus 65,533 characters plus CR is already too
  // long.
  const std::string x65533(65533, 'x'), x65534(65534, 'x');
  struct Case {
    const char* name;
    std::string content;
    EnvTable expected;
    // Set where the read has to stop with an error. `expected` then holds the entries read before
    // the long line: with `B=1`, a long `A` and `C=3`, only `B` is in the table.
    bool tooLong = false;
  };
  // The order of the steps shows in the results. White space around the name and the value goes
  // first, then one matching outer pair of quotes, so `"  x  "` keeps its inner spaces and `"'x'"`
  // keeps the single quotes. A quote without a partner at the other end is part of the value.
  const Case cases[] = {
      {"plain line", "NAME=value\n", {{"NAME", "value"}}},
      {"white space around name and value", "  NAME = value  \n", {{"NAME", "value"}}},
      {"split at the first equals sign", "NAME=a=b\n", {{"NAME", "a=b"}}},
      {"unpaired quotes stay", "NAME='x\"\n", {{"NAME", "'x\""}}},
      {"one pair of nested quotes goes", "NAME=\"'x'\"\n", {{"NAME", "'x'"}}},
      {"double quotes", "NAME=\"a b\"\n", {{"NAME", "a b"}}},
      {"single quotes", "NAME='x'\n", {{"NAME", "x"}}},
      {"a trailing quote stays", "NAME=abc\"\n", {{"NAME", "abc\""}}},
      {"a leading quote stays", "NAME=\"abc\n", {{"NAME", "\"abc"}}},
      {"a lone quote stays", "NAME=\"\n", {{"NAME", "\""}}},
      {"inner quote stays", "NAME=it's\n", {{"NAME", "it's"}}},
      {"quoted white space stays", "NAME=\"  x  \"\n", {{"NAME", "  x  "}}},
      {"quote in the middle stays", "NAME=\"a\"b\"\n", {{"NAME", "a\"b"}}},
      {"empty value", "A=\nB=\"\"\nC=''\n", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"comment lines", "# A=1\n   # note\nB=v # note\n", {{"B", "v # note"}}},
      {"line without equals is skipped", "just words\nA=1\n", {{"A", "1"}}},
      {"blank lines", "\n   \n\t\nA=1\n\n", {{"A", "1"}}},
      {"later line wins", "A=1\nA=2\n", {{"A", "2"}}},
      {"names are case-sensitive", "host=x\n", {{"host", "x"}}},
      {"export prefix", "export NAME=v\nexport\tB = 2\n", {{"NAME", "v"}, {"B", "2"}}},
      {"names that begin with export",
       "exporter=1\nexport=2\n",
       {{"exporter", "1"}, {"export", "2"}}},
      {"empty name", "=v\n", {{"", "v"}}},
      {"value kept literally", "A=${OTHER:-x}\n", {{"A", "${OTHER:-x}"}}},
      {"byte-order mark at the start is skipped",
       "\xEF\xBB\xBFNAME=v\nB=2\n",
       {{"NAME", "v"}, {"B", "2"}}},
      {"byte-order mark elsewhere stays",
       "A=1\n\xEF\xBB\xBFNAME=v\n",
       {{"A", "1"}, {"\xEF\xBB\xBFNAME", "v"}}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"carriage-return line ends",
       "A=1\r\nB=\"2\"\r\n# c\r\nC=3",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"last line without a line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"Unicode white space", "\u00a0A\u2003=\u3000v\u00a0\u0085\n", {{"A", "v"}}},
      {"65,535 bytes before the line feed", "A=" + x65533 + "\nB=2\n", {{"A", x65533}, {"B", "2"}}},
      {"65,535 bytes at the end of the file", "B=2\nA=" + x65533, {{"A", x65533}, {"B", "2"}}},
      {"65,535 bytes with the carriage return",
       "A=" + x65533.substr(1) + "\r\n",
       {{"A", x65533.substr(1)}}},
      {"65,536 bytes before the line feed", "B=1\nA=" + x65534 + "\nC=3\n", {{"B", "1"}}, true},
      {"65,536 bytes at the end of the file", "B=1\nA=" + x65534, {{"B", "1"}}, true},
      {"65,536 bytes with the carriage return", "A=" + x65533 + "\r\n", {}, true},
  };
  TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, and each overwrites the file of the case before it.
    std::string path = folder.path() + "/case.env";
    writeText(path, c.content);
    auto loaded = loadEnvFile(path);
    // Compared before the error is looked at, because the entries read ahead of a line that is too
    // long must be returned along with the error.
    EXPECT_EQ(loaded.value.values, c.expected);
    if (c.tooLong) {
      ASSERT_TRUE(loaded.error);
      EXPECT_EQ(loaded.error->text, "read " + path + ": line too long");
    } else {
      // The streamed text is evaluated only when the expectation fails, that is when `error` holds
      // a value, so dereferencing it here is valid even though it is normally empty.
      EXPECT_FALSE(loaded.error) << loaded.error->text;
    }
  }
}

TEST(LoadEnvFile, ReportsOpenAndReadErrors) {
  TempDir folder;
  auto missing = loadEnvFile(folder.path() + "/missing.env");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text,
            "open " + folder.path() + "/missing.env: No such file or directory");
  EXPECT_TRUE(missing.value.values.empty());

  // A folder can be opened for reading on Linux and fails only at the first read. The message
  // therefore begins with `read`, where the missing file above gives `open`.
  auto directory = loadEnvFile(folder.path());
  ASSERT_TRUE(directory.error);
  EXPECT_EQ(directory.error->text, "read " + folder.path() + ": Is a directory");
  EXPECT_TRUE(directory.value.values.empty());
}

// --- placeholder expansion ---------------------------------------------------

TEST(RenderTemplate, ReplacesEachFormOfPlaceholder) {
  // `V` has a value, `E` is present but empty, and the value of `R` itself looks like a
  // placeholder. The names `A`, `B` and `_a9` are left out on purpose, to stand for absent ones.
  const EnvTable envs{{"V", "val"}, {"E", ""}, {"R", "${V:-q}"}};
  struct Case {
    const char* name;
    // A `std::string` because one case holds a NUL byte. Its literals carry the `s` suffix, since
    // building the string from a plain character pointer would stop at the NUL.
    std::string input;
    std::string output;
  };
  // One rule covers the forms: after the name comes `:` or `-`, then one character that is
  // dropped, then the default up to the first `}`. So `${A:-d}` drops the dash and gives `d`,
  // `${A-dd}` gives `d`, and `${V:}` has nothing to drop and stays as it is. As the first brace
  // ends the default, `${V:-${B:-x}}` gives `val` followed by the leftover `}`. A name that is
  // present but empty takes the default in the `:-` form.
  const Case cases[] = {
      {"colon-dash, value present", "a ${V:-d} b", "a val b"},
      {"colon-dash, absent", "${A:-d}", "d"},
      {"colon-dash, empty value", "${E:-d}", "d"},
      {"colon-dash, empty default", "${V:-}|${A:-}", "val|"},
      {"dash drops the default's first character", "${V-d}|${A-d}|${A-dd}", "val||d"},
      {"colon drops the default's first character", "${V:dx}|${A:dx}", "val|x"},
      {"no default part is no placeholder", "${V} ${V:} ${V-} ${A}", "${V} ${V:} ${V-} ${A}"},
      {"nested default, absent", "${A:-${B:-x}}", "${B:-x}"},
      {"nested default, present", "${V:-${B:-x}}", "val}"},
      {"unclosed runs to the next closing brace", "${A:-x\ny: z}\n", "x\ny: z\n"},
      {"unclosed to the end", "a ${A:-x", "a ${A:-x"},
      {"inserted value is not scanned again", "${R:-d}", "${V:-q}"},
      {"name starts with a letter or underscore", "${1A:-x} ${_a9:-y}", "${1A:-x} y"},
      {"name holds no space", "${A B:-x}", "${A B:-x}"},
      {"adjacent placeholders", "${A:-1}${B:-2}", "12"},
      {"dollar before a placeholder", "$${A:-x}", "$x"},
      {"placeholder inside a brace pair", "${${A:-x}}", "${x}"},
      {"quotes and spaces in the default", "${A:- \"q\" }", " \"q\" "},
      {"backslash before a placeholder in quotes", "k: \"a\\${A:-\"}\" x\n", "k: \"a\\\"\" x\n"},
      {"line feed in the default", "${A:-a\nb}", "a\nb"},
      {"NUL byte in the default", "${A:-a\0b}"s, "a\0b"s},
      {"bytes that are not UTF-8 in the default", "${A:-\xff\xfe}", "\xff\xfe"},
      {"bytes that are not UTF-8 around", "\xff${A:-x}\xc3", "\xffx\xc3"},
      {"UTF-8 in the default", "${A:-\u00e9\u4e2d}", "\u00e9\u4e2d"},
      {"a multi-byte first character is dropped whole", "${A-\u00e9x}|${A:\u4e2dy}", "x|y"},
      {"a stray byte first is dropped alone", "${A:\xffx}", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These templates mostly hold defaults, which go in byte for byte: quotes, line feeds and
    // bytes that are not UTF-8 pass without an error. Values from the table are treated more
    // strictly, as the next two tests show.
    auto rendered = renderTemplate(c.input, envs);
    EXPECT_FALSE(rendered.error) << rendered.error->text;
    EXPECT_EQ(rendered.value, c.output);
  }
}

// Each value is written in the form that YAML reads back as the value where the
// placeholder stands; an ordinary value keeps its bytes.
TEST(RenderTemplate, WritesEachValueInTheFormThatReadsBackAsTyped) {
  struct Case {
    const char* name;
    std::string input;
    std::string value;  // of V
    std::string output;
  };
  // Three things decide the form: the value, the place, and the default. With the text default
  // `d`, `off` is quoted so that it stays a string, but with the default `true`, `false` is
  // written bare so that it stays a boolean. Quoting takes in the whole YAML value and not just
  // the inserted part: `reg/x:` with `a #b` becomes `"reg/x:a #b"`. Characters that matter only at
  // the start of a value, such as a quote in `p"q`, need no quotes further in.
  const Case cases[] = {
      // A whole unquoted value.
      {"ordinary text", "k: ${V:-d}\n", "abc", "k: abc\n"},
      {"text with a comment sign", "k: ${V:-d}\n", "abc #def", "k: \"abc #def\"\n"},
      {"boolean word", "k: ${V:-d}\n", "off", "k: \"off\"\n"},
      {"another boolean word", "k: ${V:-d}\n", "yes", "k: \"yes\"\n"},
      {"octal number", "k: ${V:-d}\n", "0123", "k: \"0123\"\n"},
      {"float", "k: ${V:-d}\n", "1e3", "k: \"1e3\"\n"},
      {"null", "k: ${V:-d}\n", "null", "k: \"null\"\n"},
      {"tilde", "k: ${V:-d}\n", "~", "k: \"~\"\n"},
      {"quote inside", "k: ${V:-d}\n", "p\"q", "k: p\"q\n"},
      {"backslash inside", "k: ${V:-d}\n", "back\\slash", "k: back\\slash\n"},
      {"escaped DN", "k: ${V:-d}\n", "ou=R\\26D,dc=velmora,dc=local",
       "k: ou=R\\26D,dc=velmora,dc=local\n"},
      {"DN with an escaped comma", "k: ${V:-d}\n", "cn=Smith\\, John", "k: cn=Smith\\, John\n"},
      {"backslash-t stays two characters", "k: ${V:-d}\n", "cn=a\\tb", "k: cn=a\\tb\n"},
      {"mapping inside", "k: ${V:-d}\n", "a: b", "k: \"a: b\"\n"},
      {"sequence entry", "k: ${V:-d}\n", "- dash", "k: \"- dash\"\n"},
      {"dash word", "k: ${V:-d}\n", "-dash", "k: -dash\n"},
      {"alias", "k: ${V:-d}\n", "*star", "k: \"*star\"\n"},
      {"anchor", "k: ${V:-d}\n", "&amp", "k: \"&amp\"\n"},
      {"tag", "k: ${V:-d}\n", "!x", "k: \"!x\"\n"},
      {"directive", "k: ${V:-d}\n", "%pct", "k: \"%pct\"\n"},
      {"reserved at", "k: ${V:-d}\n", "@at", "k: \"@at\"\n"},
      {"reserved backtick", "k: ${V:-d}\n", "`tick`", "k: \"`tick`\"\n"},
      {"literal block", "k: ${V:-d}\n", "|pipe", "k: \"|pipe\"\n"},
      {"folded block", "k: ${V:-d}\n", ">gt", "k: \">gt\"\n"},
      {"flow sequence", "k: ${V:-d}\n", "[a]", "k: \"[a]\"\n"},
      {"flow mapping", "k: ${V:-d}\n", "{b}", "k: \"{b}\"\n"},
      {"complex key", "k: ${V:-d}\n", "? q", "k: \"? q\"\n"},
      {"dollar", "k: ${V:-d}\n", "$dollar", "k: $dollar\n"},
      {"placeholder text is not expanded", "k: ${V:-d}\n", "${HOST}", "k: ${HOST}\n"},
      {"Unicode", "k: ${V:-d}\n", "Gr\u00fc\u00dfe \u6771\u4eac \U0001f511",
       "k: Gr\u00fc\u00dfe \u6771\u4eac \U0001f511\n"},
      {"line separator", "k: ${V:-d}\n", "a\u2028b", "k: \"a\\u2028b\"\n"},
      {"tab", "k: ${V:-d}\n", "a\tb", "k: \"a\\tb\"\n"},
      {"spaces at the ends", "k: ${V:-d}\n", " x ", "k: \" x \"\n"},
      {"before a comment of the template", "k: ${V:-d} # note\n", "a b", "k: a b # note\n"},
      {"sequence entry of the template", "- ${V:-d}\n", "a: b", "- \"a: b\"\n"},
      // A switch, count, port or size keeps YAML's type for its value.
      {"switch", "on: ${V:-true}\n", "false", "on: false\n"},
      {"switch word", "on: ${V:-false}\n", "yes", "on: yes\n"},
      {"count", "n: ${V:-5}\n", "7", "n: 7\n"},
      {"size", "s: ${V:-5Gi}\n", "10", "s: 10\n"},
      {"count with a comment sign", "n: ${V:-5}\n", "7 # seven", "n: \"7 # seven\"\n"},
      // A placeholder inside a longer unquoted value.
      {"inside a value", "i: reg/x:${V:-latest}\n", "1.0", "i: reg/x:1.0\n"},
      {"inside a value, quoted whole", "i: reg/x:${V:-latest}\n", "a #b", "i: \"reg/x:a #b\"\n"},
      {"beginning a value", "p: ${V:-a}/x\n", "1", "p: 1/x\n"},
      // Inside quotes of the template.
      {"double quotes", "k: \"${V:-d}-x\"\n", "a\"b\\c", "k: \"a\\\"b\\\\c-x\"\n"},
      {"double quotes, next line", "k: \"${V:-d}\"\n", "a\u0085b", "k: \"a\\u0085b\"\n"},
      {"single quotes", "k: '${V:-d}'\n", "it's", "k: 'it''s'\n"},
      // A flow list item.
      {"flow item", "k: [ ${V:-d} ]\n", "velmora", "k: [ velmora ]\n"},
      {"flow item with a comma", "k: [ ${V:-d} ]\n", "a, b", "k: [ \"a, b\" ]\n"},
      {"flow item with a colon", "k: [ ${V:-d} ]\n", "a:b", "k: [ \"a:b\" ]\n"},
      {"flow item, number", "k: [ ${V:-d} ]\n", "12", "k: [ \"12\" ]\n"},
      // A line of a block of text, and a comment: kept as they are.
      {"block of text", "k: |-\n  dn: ou=${V:-d},dc=x\n", "a: b #c",
       "k: |-\n  dn: ou=a: b #c,dc=x\n"},
      {"block of text, key with a space", "k : |-\n  a\n\n  ou: ${V:-d}\nn: ${V:-d}\n", "[x]",
       "k : |-\n  a\n\n  ou: [x]\nn: \"[x]\"\n"},
      {"comment", "k: v # ${V:-d}\n", "a: b", "k: v # a: b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table holds `V` alone, so the default in each template is never inserted here; it only
    // shows which type of value the place expects.
    auto rendered = renderTemplate(c.input, {{"V", c.value}});
    EXPECT_FALSE(rendered.error) << rendered.error->text;
    EXPECT_EQ(rendered.value, c.output);
  }
}

// Blocks of text, comments and single quotes have no escapes in YAML, so a line break or control
// character could not be written there without changing the structure or the text. Rendering must
// then fail with the name of the setting and the place, not alter the value.
TEST(RenderTemplate, RefusesAValueThatCannotStandInItsPlace) {
  struct Case {
    const char* name;
    std::string input;
    std::string value;  // of V
    std::string error;
  };
  // The placeholder stands on the third line, which is the line number `inBlock` expects. Adding a
  // line above it means changing that text too.
  const std::string block = "k: |-\n  a\n  dn: ${V:-d}\n";
  // The next-line character U+0085 and the line separator U+2028 are refused with the same message
  // as a carriage return, though neither is an ASCII line break.
  const std::string inBlock =
      "V: a line break or control character cannot stand in the block of text at line 3 of the "
      "values file";
  // A value that is not UTF-8 is refused with a shorter message that names no place. It is refused
  // even in double quotes, since YAML escapes stand for characters and not for stray bytes.
  const Case cases[] = {
      {"carriage return in a block of text", block, "x\ry", inBlock},
      {"next line in a block of text", block, "x\u0085y", inBlock},
      {"line separator in a block of text", block, "x\u2028y", inBlock},
      {"control character in a block of text", block, "x\x01y", inBlock},
      {"line break in a comment", "k: v # ${V:-d}\n", "x\ry",
       "V: a line break or control character cannot stand in the comment at line 1 of the values "
       "file"},
      {"line break in single quotes", "a: 1\nk: '${V:-d}'\n", "x\ry",
       "V: a line break or control character cannot stand in the single quotes at line 2 of the "
       "values file"},
      {"not UTF-8", "k: ${V:-d}\n", "\xff\xfe", "V: the value is not UTF-8 text"},
      {"not UTF-8 in quotes", "k: \"${V:-d}\"\n", "a\xc3", "V: the value is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rendered = renderTemplate(c.input, {{"V", c.value}});
    // Fatal on purpose: the next line dereferences the error, which must not happen when it is
    // empty.
    ASSERT_TRUE(rendered.error);
    EXPECT_EQ(rendered.error->text, c.error);
  }
  // A carriage return is written escaped where quotes can carry it.
  auto quoted = renderTemplate("k: ${V:-d}\n", {{"V", "x\ry"}});
  EXPECT_FALSE(quoted.error);
  EXPECT_EQ(quoted.value, "k: \"x\\ry\"\n");
}

// --- rendering a values file -------------------------------------------------

class GenerateConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in `SetUp` makes GoogleTest skip the test body, so no test builds paths such
    // as `/dev-values.yaml` from an empty folder name.
    ASSERT_FALSE(folder_.path().empty());
    // Pins the mask so that the folder modes checked later do not depend on the caller's shell.
    // Under a mask of 077, for example, the expected 0755 would come out as 0700.
    oldMask_ = umask(022);
  }
  // The mask belongs to the whole process, so leaving it changed would affect the tests that run
  // afterwards.
  void TearDown() override { umask(oldMask_); }

  // Runs generateConfig with a small template; stores what it printed.
  Status generate(const std::string& confFile, const std::string& release,
                  const std::string& output) {
    // Capturing starts and ends around the single call, with no assertion between the two, because
    // an early return would leave standard output captured for later tests.
    testing::internal::CaptureStdout();
    Status error = generateConfig(confFile, release, output, reader());
    // Stored even when the call failed, so that tests can also check that a refused run printed
    // nothing.
    printed_ = testing::internal::GetCapturedStdout();
    return error;
  }

  // The returned function captures `this`, so it must not outlive the fixture. It is handed
  // straight to `generateConfig`, and it reads `templateText_` and `templateError_` at the time of
  // the call, which lets a test change them between runs.
  TemplateReader reader() {
    return [this](const std::string& path) -> Result<std::string> {
      // Counted before the error branch, so a failed read of the template counts as well. A count
      // of 0 thus proves that the run stopped before it asked for the template.
      ++reads_;
      EXPECT_EQ(path, "assets/values.yaml.template");
      if (templateError_) return {"", Error{"open " + path + ": file does not exist"}};
      return {templateText_, std::nullopt};
    };
  }

  // Joins without tidying the result: `at(".")` ends in `/.`, and the expected messages rely on
  // paths being printed as they were given.
  std::string at(const std::string& name) const { return folder_.path() + "/" + name; }

  TempDir folder_;
  mode_t oldMask_ = 0;
  // The default template uses one name that comes from the release argument and one that comes
  // from the environment file. Tests that need other places or types replace the text before they
  // call `generate`.
  std::string templateText_ = "env: ${RELEASE:-prod}\nscheme: ${SCHEME:-http}\n";
  bool templateError_ = false;
  // Keeps counting over the calls of one test. A test that compares it for each case has to set it
  // to 0 first.
  int reads_ = 0;
  std::string printed_;
};

TEST_F(GenerateConfigTest, WritesTheValuesFileAndPrintsTheRenderedLine) {
  ASSERT_FALSE(generate("", "test", folder_.path()));
  // With no environment file the line still ends in `using ` and a space, because the empty name
  // is printed as it is.
  EXPECT_EQ(printed_,
            "Rendered " + at("test-values.yaml") + " from assets/values.yaml.template using \n");
  EXPECT_EQ(readText(at("test-values.yaml")), "env: test\nscheme: http\n");
  EXPECT_EQ(modeOf(at("test-values.yaml")), 0600u);  // it holds passwords

  // Sets `RELEASE` as well, to show which source wins: the file says `other`, the argument says
  // `dev`, and the values file must hold `env: dev`.
  writeText(at("x.env"), "RELEASE=other\nSCHEME=https\n");
  ASSERT_FALSE(generate(at("x.env"), "dev", folder_.path()));
  EXPECT_EQ(printed_, "Rendered " + at("dev-values.yaml") +
                          " from assets/values.yaml.template using " + at("x.env") + "\n");
  EXPECT_EQ(readText(at("dev-values.yaml")), "env: dev\nscheme: https\n");
}

// A line break, CR or ESC in a name would forge a line or reach the terminal.
TEST_F(GenerateConfigTest, RenderedLineQuotesNamesHoldingControlCharacters) {
  struct Case {
    std::string name;
    std::string folder, release, confFile;  // folder and file inside the test's folder
    bool quotedPath, quotedConf;
  };
  // Quoting follows from whether a name prints as itself. Accented letters, spaces and even a
  // double quote leave it bare, while control characters and bytes that are not UTF-8 bring on the
  // quoted form. The path and the environment file are judged separately, so either can be quoted
  // alone.
  const Case cases[] = {
      {"printable names", "caf\u00e9", "d\"q", "e n\u00e9.env", false, false},
      {"line break in the release", ".", "x\nRendered y", "", true, false},
      {"carriage return in the folder", "a\rb", "dev", "", true, false},
      {"escape in the environment file", ".", "dev", "e\x1b[2J.env", false, true},
      {"byte that is not UTF-8", "\xff", "dev", "\xfe", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty name must stay empty, as it means no environment file. Passing it through `at`
    // would name the test folder itself.
    std::string confFile = c.confFile.empty() ? "" : at(c.confFile);
    if (!confFile.empty()) writeText(confFile, "SCHEME=https\n");
    // The folder in the case need not exist: `generateConfig` creates it, so even `a\rb` and the
    // byte `\xff` serve as real folder names here.
    ASSERT_FALSE(generate(confFile, c.release, at(c.folder)));
    std::string path = at(c.folder) + "/" + c.release + "-values.yaml";
    EXPECT_EQ(printed_, "Rendered " + (c.quotedPath ? quote(path) : path) +
                            " from assets/values.yaml.template using " +
                            (c.quotedConf ? quote(confFile) : confFile) + "\n");
    // The release reads back as given, quoted where it has to be.
    YamlNode values = yamlOf(readText(path));
    EXPECT_EQ(values["env"].text(), c.release);
    EXPECT_EQ(values["scheme"].text(), confFile.empty() ? "http" : "https");
  }
}

TEST_F(GenerateConfigTest, EmptyReleaseNameTakesTheDefault) {
  // The empty release counts as an empty value, so `${RELEASE:-prod}` falls back to `prod`. The
  // file name takes the release as given and therefore begins with the dash.
  ASSERT_FALSE(generate("", "", folder_.path()));
  EXPECT_EQ(readText(at("-values.yaml")), "env: prod\nscheme: http\n");
}

TEST_F(GenerateConfigTest, CreatesMissingFoldersAndKeepsThePathAsGiven) {
  // The slash at the end is deliberate. The printed path joins another one to it and shows
  // `b//dev-values.yaml`, which is the same file as the one read back below.
  std::string output = folder_.path() + "/a/b/";
  ASSERT_FALSE(generate("", "dev", output));
  EXPECT_EQ(printed_,
            "Rendered " + output + "/dev-values.yaml from assets/values.yaml.template using \n");
  EXPECT_EQ(readText(output + "dev-values.yaml"), "env: dev\nscheme: http\n");
  // Checks the outer folder as well as the inner one, since both were missing and both have to get
  // the ordinary folder mode under the mask set in `SetUp`.
  EXPECT_EQ(modeOf(at("a")), 0755u);
  EXPECT_EQ(modeOf(at("a/b")), 0755u);
}

TEST_F(GenerateConfigTest, StopsBeforeWritingOnInputErrors) {
  // The second line is `B=` plus 65,534 characters, 65,536 bytes in all and so one over the limit.
  // The line before it is valid, which shows that a partly read file is not used.
  writeText(at("long.env"), "A=1\nB=" + std::string(65534, 'x') + "\n");
  fs::create_directory(at("conf.d"));
  // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
  // so here, so code that opened it plainly would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(at("conf.fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string confFile;
    bool templateError;
    std::string error;
    // How often the template may have been read. It is 0 where the environment file is at fault,
    // which fixes the order: that file is read before the template.
    int reads;
  };
  const Case cases[] = {
      {"missing environment file", at("missing.env"), false,
       "open " + at("missing.env") + ": No such file or directory", 0},
      {"environment file is a folder", at("conf.d"), false,
       "read " + at("conf.d") + ": Is a directory", 0},
      {"environment file is a FIFO", at("conf.fifo"), false,
       "open " + at("conf.fifo") + ": not a regular file", 0},
      {"environment file is a device", "/dev/null", false, "open /dev/null: not a regular file", 0},
      {"line too long", at("long.env"), false, "read " + at("long.env") + ": line too long", 0},
      {"template missing", "", true, "open assets/values.yaml.template: file does not exist", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reads_ = 0;
    templateError_ = c.templateError;
    // The output folder is two levels deep and does not exist, so the check that `out` is absent
    // also catches a run that creates folders before it has checked its input.
    Status error = generate(c.confFile, "dev", at("out/deep"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, c.error);
    EXPECT_EQ(reads_, c.reads);
    EXPECT_EQ(printed_, "");
    EXPECT_FALSE(fs::exists(at("out")));
  }
}

// The settings of fixed form are refused before anything is written when they are
// not of their form; a value that cannot stand in its place too. The error names
// the line of the environment file that set the value.
TEST_F(GenerateConfigTest, RefusesValuesBeforeWritingAnything) {
  // None of the `TQ_` settings tested below has a placeholder in this template, yet bad values for
  // them must be refused. The checks of form therefore go by the names in the environment file and
  // not by what the template uses.
  templateText_ =
      "clusterName: ${CLUSTER_NAME:-velmora}\nhost: ${HOST:-h}\nhostPort: ${PORT:-80}\n"
      "registryHost: ${REGISTRY_HOST:-r}\nscheme: ${SCHEME:-http}\nldif: |-\n  ou: ${OU:-x}\n";
  // An earlier values file, so that the second run of each case can show that a refusal leaves it
  // unchanged.
  writeText(at("dev-values.yaml"), "old\n");
  struct Case {
    std::string env;
    std::string error;
  };
  // Several values are near misses: `080` has a leading zero, `65536` is one above the highest
  // port, `3095O` ends in a letter, and 1000000 is one above the highest cache size. A `\r` puts a
  // line break inside a value, which a line feed could not do, because the reader would end the
  // line there. The refused value is shown quoted and escaped, so such a break cannot split the
  // message.
  const Case cases[] = {
      {"HOST=a b", "HOST: \"a b\" is not a host name"},
      {"HOST=x`) || PathPrefix(`/", "HOST: \"x`) || PathPrefix(`/\" is not a host name"},
      {"HOST=-x.example", "HOST: \"-x.example\" is not a host name"},
      {"REGISTRY_HOST=reg:x",
       "REGISTRY_HOST: \"reg:x\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=reg:65536",
       "REGISTRY_HOST: \"reg:65536\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=reg/Team",
       "REGISTRY_HOST: \"reg/Team\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=reg//x",
       "REGISTRY_HOST: \"reg//x\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=reg/x/",
       "REGISTRY_HOST: \"reg/x/\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=reg/x:1",
       "REGISTRY_HOST: \"reg/x:1\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=reg/{a: b}",
       "REGISTRY_HOST: \"reg/{a: b}\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=[::1",
       "REGISTRY_HOST: \"[::1\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=[zz]:5000",
       "REGISTRY_HOST: \"[zz]:5000\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"REGISTRY_HOST=[::1]x",
       "REGISTRY_HOST: \"[::1]x\" is not a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
       "optionally /repository/path)"},
      {"SCHEME=HTTPS", "SCHEME: \"HTTPS\" is not http or https"},
      {"SCHEME=!!str \"x\\n  inj: y\" #",
       "SCHEME: \"!!str \\\"x\\\\n  inj: y\\\" #\" is not http or https"},
      {"PORT=080", "PORT: \"080\" is not a port number (1 to 65535)"},
      {"PORT=80 # x", "PORT: \"80 # x\" is not a port number (1 to 65535)"},
      {"CLUSTER_NAME=Big",
       "CLUSTER_NAME: \"Big\" is not a cluster name (lower-case letters, digits, \".\" and \"-\", "
       "beginning with a letter or digit)"},
      {"CLUSTER_NAME=-x",
       "CLUSTER_NAME: \"-x\" is not a cluster name (lower-case letters, digits, \".\" and \"-\", "
       "beginning with a letter or digit)"},
      {"TQ_MONGO_PVC=x\r            readOnly: true",
       "TQ_MONGO_PVC: \"x\\r            readOnly: true\" is not a Kubernetes object name "
       "(lower-case letters, digits, \"-\" and \".\")"},
      {"TQ_MONGO_PVC=Mongo-pvc",
       "TQ_MONGO_PVC: \"Mongo-pvc\" is not a Kubernetes object name (lower-case letters, digits, "
       "\"-\" and \".\")"},
      {"TQ_LDAP_IMAGE=a\"b",
       "TQ_LDAP_IMAGE: \"a\\\"b\" is not an image repository ([registry/]repository/path, without tag or digest)"},
      {"TQ_MONGO_IMAGE=abc #def",
       "TQ_MONGO_IMAGE: \"abc #def\" is not an image repository ([registry/]repository/path, without tag or digest)"},
      {"TQ_TRAEFIK_SERVICE_TYPE=!x",
       "TQ_TRAEFIK_SERVICE_TYPE: \"!x\" is not NodePort or LoadBalancer"},
      {"TQ_TRAEFIK_SERVICE_TYPE=loadbalancer",
       "TQ_TRAEFIK_SERVICE_TYPE: \"loadbalancer\" is not NodePort or LoadBalancer"},
      {"TQ_TRAEFIK_WEB_NODEPORT=3095O",
       "TQ_TRAEFIK_WEB_NODEPORT: \"3095O\" is not a port number (1 to 65535)"},
      {"TQ_TRAEFIK_WEBSECURE_NODEPORT=70000",
       "TQ_TRAEFIK_WEBSECURE_NODEPORT: \"70000\" is not a port number (1 to 65535)"},
      {"TQ_LOKI_CHUNKS_CACHE_MEMORY=1024 --extended=x",
       "TQ_LOKI_CHUNKS_CACHE_MEMORY: \"1024 --extended=x\" is not a number of megabytes (1 to "
       "999999)"},
      {"TQ_LOKI_CHUNKS_CACHE_MEMORY=0",
       "TQ_LOKI_CHUNKS_CACHE_MEMORY: \"0\" is not a number of megabytes (1 to 999999)"},
      {"TQ_LOKI_RESULTS_CACHE_MEMORY=1.5",
       "TQ_LOKI_RESULTS_CACHE_MEMORY: \"1.5\" is not a number of megabytes (1 to 999999)"},
      {"TQ_LOKI_RESULTS_CACHE_MEMORY=1000000",
       "TQ_LOKI_RESULTS_CACHE_MEMORY: \"1000000\" is not a number of megabytes (1 to 999999)"},
      {"TQ_LDAP_IMAGE=Osixia/OpenLDAP",
       "TQ_LDAP_IMAGE: \"Osixia/OpenLDAP\" is not an image repository ([registry/]repository/path, without tag or digest)"},
      // The chart writes "<repository>:<tag>": a tag or digest here would make no image.
      {"TQ_LDAP_IMAGE=a/b:1.5.0",
       "TQ_LDAP_IMAGE: \"a/b:1.5.0\" is not an image repository ([registry/]repository/path, without tag or digest)"},
      {"TQ_LDAP_IMAGE=a/b@sha256:0123456789abcdef0123456789abcdef",
       "TQ_LDAP_IMAGE: \"a/b@sha256:0123456789abcdef0123456789abcdef\" is not an image repository ([registry/]repository/path, without tag or digest)"},
      {"TQ_LDAP_IMAGE=a/b\r  pullPolicy: Never",
       "TQ_LDAP_IMAGE: \"a/b\\r  pullPolicy: Never\" is not an image repository ([registry/]repository/path, without tag or digest)"},
      {"OU=a\rb",
       "OU: a line break or control character cannot stand in the block of text at line 7 of the "
       "values file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    writeText(at("x.env"), "# the second line\n" + c.env + "\n");
    // Each case runs twice: first into a folder that does not exist, to show that none is created,
    // then into the one that holds the old file.
    Status error = generate(at("x.env"), "dev", at("out"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, at("x.env") + ":2: " + c.error);
    EXPECT_EQ(printed_, "");
    EXPECT_FALSE(fs::exists(at("out")));
    error = generate(at("x.env"), "dev", folder_.path());
    ASSERT_TRUE(error);
    EXPECT_EQ(readText(at("dev-values.yaml")), "old\n");
  }

  // The accepted side of the same checks, at their edges where there is one: port 65535, and
  // 999999 and 1 for the cache sizes. Upper-case letters pass in `HOST`, though `CLUSTER_NAME`
  // refuses them.
  writeText(at("x.env"),
            "HOST=Velmora.example.com\nREGISTRY_HOST=reg.example:5000\nSCHEME=https\n"
            "PORT=65535\nCLUSTER_NAME=my-cluster.1\nTQ_MONGO_PVC=mongo.pvc-2\n"
            "TQ_LDAP_IMAGE=reg.example:5000/osixia/open_ldap-x\n"
            "TQ_MONGO_IMAGE=mirror.example/bitnami/mongodb\n"
            "TQ_LOKI_CHUNKS_CACHE_MEMORY=999999\nTQ_LOKI_RESULTS_CACHE_MEMORY=1\n");
  ASSERT_FALSE(generate(at("x.env"), "dev", folder_.path()));
  // The settings without a placeholder pass the checks and leave no trace in the output. The port
  // is written bare because its default, 80, is a number.
  EXPECT_EQ(readText(at("dev-values.yaml")),
            "clusterName: my-cluster.1\nhost: Velmora.example.com\nhostPort: 65535\n"
            "registryHost: reg.example:5000\nscheme: https\nldif: |-\n  ou: x\n");
}

// A value the template's layout would not read back as typed (here inside a flow
// mapping, a layout the values template does not use) is reported with its line.
TEST_F(GenerateConfigTest, RefusesAFileThatDoesNotReadBackAsTyped) {
  templateText_ = "env: ${RELEASE:-prod}\nk: {a: ${V:-d}}\n";
  writeText(at("dev-values.yaml"), "old\n");
  writeText(at("x.env"), "V=x\n");
  Status error = generate(at("x.env"), "dev", folder_.path());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text,
            at("x.env") + ":1: V: line 2 of the values file does not read back as typed");
  EXPECT_EQ(printed_, "");
  EXPECT_EQ(readText(at("dev-values.yaml")), "old\n");
}

// A refused value from the environment file names the file as given and the line
// that last set it; the release name, which -r gives, names no line.
TEST_F(GenerateConfigTest, ARefusedValueNamesItsLineOfTheEnvironmentFile) {
  struct Case {
    const char* name;
    std::string templateText, env, release;
    std::string file;  // the environment file's name in the folder
    std::string error;
  };
  const std::string host = "HOST: \"a b\" is not a host name";
  const Case cases[] = {
      {"the last of two lines", "host: ${HOST:-h}\n", "HOST=h\nHOST=a b\n", "dev", "x.env",
       at("x.env") + ":2: " + host},
      {"after blank lines, comments and export", "host: ${HOST:-h}\n",
       "\n# c\r\nSCHEME=http\nexport HOST='a b'\n", "dev", "x.env", at("x.env") + ":4: " + host},
      {"a switch", "on: ${SW:-true}\n", "SW=ture\n", "dev", "x.env",
       at("x.env") + ":1: SW: \"ture\" is not a boolean (true or false)"},
      {"a value that is not UTF-8", "k: ${V:-d}\n", "V=\xff\n", "dev", "x.env",
       at("x.env") + ":1: V: the value is not UTF-8 text"},
      {"a file name that does not print as itself", "host: ${HOST:-h}\n", "HOST=a b\n", "dev",
       "x\x1b.env", "\"" + at("x") + "\\x1b.env\":1: " + host},
      {"the release name", "k: v # ${RELEASE:-x}\n", "RELEASE=ok\n", "a\rb", "x.env",
       "RELEASE: a line break or control character cannot stand in the comment at line 1 of the "
       "values file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    templateText_ = c.templateText;
    // The last case sets `RELEASE=ok` here, but the release argument replaces it. Its error must
    // therefore not point to this file, although the file does hold a line for that name.
    writeText(at(c.file), c.env);
    Status error = generate(at(c.file), c.release, at("out"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, c.error);
    EXPECT_FALSE(fs::exists(at("out")));
  }
}

TEST_F(GenerateConfigTest, FailedWritesLeaveTheFolderAsItWas) {
  writeText(at("file"), "plain\n");
  // A folder stands where the values file should go, and the file inside gives the test something
  // to lose if the writer were to remove or replace that folder.
  fs::create_directories(at("dev-values.yaml"));
  writeText(at("dev-values.yaml/inside"), "kept\n");
  struct Case {
    const char* name;
    std::string output;
    std::string release;
    std::string error;
  };
  // Only the output folder is created when missing. A release of `a/b` makes the path
  // `a/b-values.yaml`, whose parent `a` is not part of the output folder, so the write fails
  // instead of creating it.
  const Case cases[] = {
      {"values path is a folder", folder_.path(), "dev",
       "open " + at("dev-values.yaml") + ": Is a directory"},
      {"folder path through a regular file", at("file/sub"), "dev",
       "mkdir " + at("file") + ": Not a directory"},
      {"release name names a missing subfolder", folder_.path(), "a/b",
       "create a file in " + at("a") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status error = generate("", c.release, c.output);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, c.error);
    EXPECT_EQ(printed_, "");
    // Comparing the whole listing also catches a temporary file left behind by a failed write,
    // which a check of single names would miss.
    EXPECT_EQ(namesIn(folder_.path()), (std::vector<std::string>{"dev-values.yaml", "file"}));
    EXPECT_EQ(readText(at("dev-values.yaml/inside")), "kept\n");
    EXPECT_EQ(readText(at("file")), "plain\n");
  }
}

// --- the command -------------------------------------------------------------

TEST(ValuesCommand, RendersTheReleaseValues) {
  // Everything after this depends on the real template. Without it the test would fail for a
  // reason that has nothing to do with rendering, so it is skipped instead.
  if (ReadFS("assets/values.yaml.template").error) {
    GTEST_SKIP() << "the asset tree is not embedded yet: ReadFS has no values template";
  }
  Sandbox sandbox;
  // `RELEASE` in the file must lose against `-r test`, so the first line checked below has to say
  // `test`.
  sandbox.writeFile("env", "SCHEME=https\nRELEASE=ignored\n");
  RunResult result = sandbox.run({"create", "values", "-r", "test", "-c", "env"});
  // The path begins with `./` because no `-f` option is given and the output then goes to the
  // working folder.
  EXPECT_EQ(result.out, "Rendered ./test-values.yaml from assets/values.yaml.template using env\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  std::string values = sandbox.readFile("test-values.yaml");
  // Ties the test to the first line of the template asset, its comment included: the comment has
  // to survive and the value in front of it stays unquoted.
  EXPECT_EQ(values.substr(0, values.find('\n')), "env: test # For storage class provisioning");
  EXPECT_NE(values.find("\nscheme: https\n"), std::string::npos);
  // No placeholder may be left over. One without a default part would stay in the file as plain
  // text, so this also guards the way the asset is written.
  EXPECT_EQ(values.find("${"), std::string::npos);
  EXPECT_TRUE(sandbox.commandLines().empty());
}

// The usual forms of registries and image references pass, and reach the
// values file as the same texts.
TEST(ValuesCommand, TakesTheUsualRegistryAndImageForms) {
  if (ReadFS("assets/values.yaml.template").error) {
    GTEST_SKIP() << "the asset tree is not embedded yet: ReadFS has no values template";
  }
  struct Case {
    std::string registry, image;
  };
  // Covers a registry with a path, a port, a bracketed IPv6 address, an IPv4 address, a bare host
  // name and upper-case letters in the host. Registry and image are checked independently, so a
  // pair need not belong together.
  const Case cases[] = {
      {"ghcr.io/org", "ghcr.io/org/openldap"},
      {"registry:5000/team/x", "registry:5000/team/openldap"},
      {"[::1]:5000", "[::1]:5000/osixia/openldap"},
      {"10.0.0.7:5000", "ghcr.io/a/b"},
      {"localhost", "localhost:5000/osixia/openldap"},
      {"Reg.Example.com/my_org/x--y.z", "osixia/openldap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry + " " + c.image);
    Sandbox sandbox;
    sandbox.writeFile("env", "REGISTRY_HOST=" + c.registry + "\nTQ_LDAP_IMAGE=" + c.image + "\n");
    // Without `-r` the release is `dev`, which is where the file name below comes from.
    RunResult result = sandbox.run({"create", "values", "-c", "env"});
    ASSERT_EQ(result.out,
              "Rendered ./dev-values.yaml from assets/values.yaml.template using env\n");
    // Read back as YAML because the text may differ from the value: `[::1]:5000` begins with a
    // bracket and would start a list if it stood there unquoted.
    YamlNode values = yamlOf(sandbox.readFile("dev-values.yaml"));
    EXPECT_EQ(values["registryHost"].text(), c.registry);
    // Shows the registry inside a longer value. For `registry:5000/team/x` the image has to be
    // `registry:5000/team/x/tq-auth:latest`, with the port and the path unchanged.
    EXPECT_EQ(values["tqAuth"]["image"].text(), c.registry + "/tq-auth:latest");
    EXPECT_EQ(values["openldap"]["image"]["repository"].text(), c.image);
  }
}

TEST(ValuesCommand, ReportsAnErrorAfterTheValuesHelp) {
  std::string help = helpSection("values");
  ASSERT_FALSE(help.empty());
  Sandbox sandbox;
  RunResult result = sandbox.run({"create", "values", "-r", "test", "-c", "missing.env"});
  // The help text and the error both go to standard output, in that order, and the exit status
  // alone marks the failure.
  EXPECT_EQ(result.out, help + "ERROR open missing.env: No such file or directory\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(namesIn(sandbox.work()), std::vector<std::string>{});

  // Returns instead of skipping, because the part above needs no template and its result should
  // still count.
  if (ReadFS("assets/values.yaml.template").error) return;
  // Both lines are bad, and the error names the second. The form of `HOST` is checked before the
  // template's places are looked at, so the line break in the first value goes unreported until
  // `HOST` is gone, as the next run shows.
  sandbox.writeFile("env", "TQ_LDAP_USERS_OU=users\rdn: cn=evil\nHOST=a b\n");
  result = sandbox.run({"create", "values", "-r", "test", "-c", "env"});
  EXPECT_EQ(result.out, help + "ERROR env:2: HOST: \"a b\" is not a host name\n");
  sandbox.writeFile("env", "TQ_LDAP_USERS_OU=users\rdn: cn=evil\n");
  result = sandbox.run({"create", "values", "-r", "test", "-c", "env"});
  // The number 159 is a line of the real template. Adding or removing lines above that placeholder
  // in the asset changes it, and this text has to follow.
  EXPECT_EQ(result.out,
            help +
                "ERROR env:1: TQ_LDAP_USERS_OU: a line break or control character cannot "
                "stand in the block of text at line 159 of the values file\n");
  // The listing holds the environment file alone, so neither of the refused runs left a values
  // file or a temporary one.
  EXPECT_EQ(namesIn(sandbox.work()), std::vector<std::string>{"env"});
}

// An environment file's lines that set nothing are pointed out on standard error,
// and a switch takes only a boolean.
TEST(ValuesCommand, WarnsOfLinesThatSetNothingAndRefusesSwitchesThatAreNoBooleans) {
  if (ReadFS("assets/values.yaml.template").error) GTEST_SKIP() << "the asset tree is not embedded";
  const std::string rendered =
      "Rendered ./dev-values.yaml from assets/values.yaml.template using dev.env\n";
  struct Case {
    std::string name, env, out, err;
    // Also decides the expected exit status below: an empty string stands for a refused run with
    // status 1, anything else for a run that succeeds with 0.
    std::string line;  // a line the values file holds, "" when none is written
  };
  const Case cases[] = {
      {"typo in a name", "SCHEME=https\n\nTQ_MONGO_ADMN_PWD=secret\n", rendered,
       "dev.env:3: TQ_MONGO_ADMN_PWD is not a setting of the template (did you mean "
       "TQ_MONGO_ADMIN_PWD?)\n",
       "scheme: https"},
      {"name near none", "NOTHING_LIKE_IT=1\n", rendered,
       "dev.env:1: NOTHING_LIKE_IT is not a setting of the template\n", "scheme: http"},
      {"line without equals", "SCHEME https\nexport SCHEME\n", rendered,
       "dev.env:1: not a NAME=value line\ndev.env:2: not a NAME=value line\n", "scheme: http"},
      {"warnings in line order, the last setting's line",
       "B_UNKNOWN=1\nno equals\nA_UNKNOWN=1\nB_UNKNOWN=2\n", rendered,
       "dev.env:2: not a NAME=value line\ndev.env:3: A_UNKNOWN is not a setting of the template\n"
       "dev.env:4: B_UNKNOWN is not a setting of the template\n",
       "scheme: http"},
      {"name with a control character", "SCHEME\x1b[2J=https\n", rendered,
       "dev.env:1: \"SCHEME\\x1b[2J\" is not a setting of the template\n", "scheme: http"},
      {"export prefix", "export SCHEME=https\n", rendered, "", "scheme: https"},
      {"RELEASE is a setting", "RELEASE=x\n", rendered, "",
       "env: dev # For storage class provisioning"},
      {"byte-order mark", "\xEF\xBB\xBFTQ_MONGO_ENABLED=false\n", rendered, "", "  enabled: false"},
      {"switch as a YAML word", "TQ_MONGO_ENABLED=no\n", rendered, "", "  enabled: no"},
      {"switch as a number", "TQ_MONGO_ENABLED=0\n",
       helpSection("values") +
           "ERROR dev.env:1: TQ_MONGO_ENABLED: \"0\" is not a boolean (true or false)\n",
       "", ""},
      {"misspelt boolean on line 2", "SCHEME=https\nTQ_GRAFANA_ENABLED=ture\n",
       helpSection("values") +
           "ERROR dev.env:2: TQ_GRAFANA_ENABLED: \"ture\" is not a boolean (true or false)\n",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.writeFile("dev.env", c.env);
    RunResult result = sandbox.run({"create", "values", "-c", "dev.env"});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.line.empty() ? 1 : 0);
    const std::string values = sandbox.readFile("dev-values.yaml");
    if (c.line.empty()) {
      EXPECT_EQ(values, "");
    } else {
      // The line feed put in front lets the first line of the file match as well, which the
      // `RELEASE` case needs. With one on either side of the text, only whole lines match.
      EXPECT_NE(("\n" + values).find("\n" + c.line + "\n"), std::string::npos);
    }
  }
}

// Re-rendering keeps the values file it changes as "<file>.bak", with its mode;
// an unchanged file makes no copy.
TEST(ValuesCommand, KeepsTheValuesFileItChangesAsBak) {
  if (ReadFS("assets/values.yaml.template").error) GTEST_SKIP() << "the asset tree is not embedded";
  struct Case {
    std::string name;
    bool rerenderSame;   // the existing file is what the render writes
    std::string oldBak;  // a ".bak" already there, "" for none
    bool bakIsLink;      // ... as a symbolic link to "elsewhere"
  };
  const Case cases[] = {
      {"first copy", false, "", false},
      {"an older copy gives way", false, "older\n", false},
      {"a link gives way, its target stays", false, "", true},
      {"unchanged content", true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string path = sandbox.work() + "/dev-values.yaml";
    // A first run supplies the exact text that rendering gives, so that `fresh` does not have to
    // repeat the template here.
    ASSERT_EQ(sandbox.run({"create", "values"}).status, 0);
    const std::string fresh = sandbox.readFile("dev-values.yaml");
    // For the unchanged case the same text is written back, so the second run has nothing to
    // change and must not make a copy.
    const std::string old = c.rerenderSame ? fresh : "env: old\n";
    sandbox.writeFile("dev-values.yaml", old);
    // `chmod` is not limited by the umask. A mode of 0664 differs from the 0600 of a new values
    // file, so finding it again on both files shows that it was carried over and not set afresh.
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);  // more than the umask lets a new file have
    if (!c.oldBak.empty()) sandbox.writeFile("dev-values.yaml.bak", c.oldBak);
    if (c.bakIsLink) {
      sandbox.writeFile("elsewhere", "kept\n");
      // The target is relative, so the link points to `elsewhere` in its own folder. A copy
      // written through the link would overwrite that file, which is why its content is checked at
      // the end.
      fs::create_symlink("elsewhere", path + ".bak");
    }

    RunResult result = sandbox.run({"create", "values"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sandbox.readFile("dev-values.yaml"), fresh);
    EXPECT_EQ(modeOf(path), 0664u);
    if (c.rerenderSame) {
      EXPECT_FALSE(fs::exists(path + ".bak"));
      continue;
    }
    // Tested before the content, because reading the copy follows links and would not show whether
    // the link itself had been replaced.
    EXPECT_FALSE(fs::is_symlink(path + ".bak"));
    EXPECT_EQ(sandbox.readFile("dev-values.yaml.bak"), old);
    EXPECT_EQ(modeOf(path + ".bak"), 0664u);
    if (c.bakIsLink) {
      EXPECT_EQ(sandbox.readFile("elsewhere"), "kept\n");
    }
  }
}

// Odd files and paths end the command with an error instead of a hang or a crash;
// a dangling link gets its target written.
TEST(ValuesCommand, OddFilesAndPathsAreRefusedOrFollowed) {
  if (ReadFS("assets/values.yaml.template").error) GTEST_SKIP() << "the asset tree is not embedded";
  const std::string help = helpSection("values");
  std::string deep;
  // Gives a path of 60,000 bytes, far above the 4,096 that Linux accepts in one call. The path
  // also has 30,000 levels, so code that calls itself once for each level would be put to the test
  // as well.
  for (int i = 0; i < 30000; ++i) deep += "a/";
  struct Case {
    std::string name;
    std::function<void(const Sandbox&)> setUp;
    std::vector<std::string> options;
    std::string out;
    std::vector<std::string> left;
    // Does nothing by default, so a case can leave it out. Only the dangling link has more to
    // check than the output, the status and the folder's listing.
    std::function<void(const Sandbox&)> check = [](const Sandbox&) {};
  };
  auto fifo = [](const std::string& name) {
    // The name is captured by value because the returned function runs later, when the argument of
    // `fifo` no longer exists.
    return [name](const Sandbox& sandbox) { mkfifo((sandbox.work() + "/" + name).c_str(), 0600); };
  };
  // The command is stricter than `generateConfig` about release names: a line break, which the
  // function accepts and quotes, is refused here as an invalid `-r` value. The listing expected
  // after each refusal holds just what `setUp` made.
  const Case cases[] = {
      {"environment file is a FIFO",
       fifo("env"),
       {"-c", "env"},
       help + "ERROR open env: not a regular file\n",
       {"env"}},
      {"values file is a FIFO",
       fifo("dev-values.yaml"),
       {},
       help + "ERROR open ./dev-values.yaml: not a regular file\n",
       {"dev-values.yaml"}},
      {"folder 30,000 levels deep",
       [](const Sandbox&) {},
       {"-f", deep},
       help + "ERROR mkdir " + deep + ": File name too long\n",
       {}},
      {"release name holding a line break",
       [](const Sandbox&) {},
       {"-r", "x\nRendered y"},
       help + "ERROR invalid value \"x\\nRendered y\" for -r: a release name is lower-case "
              "letters, digits and \"-\", beginning and ending with a letter or digit, at most 53 "
              "characters\n",
       {}},
      {"values file is a dangling link",
       [](const Sandbox& sandbox) {
         // Only the folder is created and not `dev.yaml` in it, so the link dangles while its
         // target can still be created.
         fs::create_directory(sandbox.work() + "/shared");
         fs::create_symlink("shared/dev.yaml", sandbox.work() + "/dev-values.yaml");
       },
       {},
       "Rendered ./dev-values.yaml from assets/values.yaml.template using \n",
       {"dev-values.yaml", "shared"},
       [](const Sandbox& sandbox) {
         // The link has to survive: replacing it with a regular file would leave the right content
         // at the path but nothing in `shared`.
         EXPECT_TRUE(fs::is_symlink(sandbox.work() + "/dev-values.yaml"));
         EXPECT_EQ(sandbox.readFile("shared/dev.yaml").substr(0, 9), "env: dev ");
         EXPECT_EQ(modeOf(sandbox.work() + "/shared/dev.yaml"), 0600u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    c.setUp(sandbox);
    std::vector<std::string> args = {"create", "values"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult result = sandbox.run(args);
    EXPECT_EQ(result.out, c.out);
    // The expected text settles the status as well, since a successful run prints the `Rendered`
    // line first and a refused one begins with the help.
    EXPECT_EQ(result.status, c.out.starts_with("Rendered") ? 0 : 1);
    EXPECT_EQ(namesIn(sandbox.work()), c.left);
    c.check(sandbox);
  }
}

// A write killed by a file-size limit, or failing on a full disk, leaves the old
// values file and nothing beside it but its copy, when that could be written.
TEST(ValuesCommand, NoTemporaryFileOutlivesAKilledOrFailedWrite) {
  if (ReadFS("assets/values.yaml.template").error) GTEST_SKIP() << "the asset tree is not embedded";
  const std::string old = "env: old\n";
  {
    SCOPED_TRACE("killed by the file-size limit");
    Sandbox sandbox;
    sandbox.writeFile("dev-values.yaml", old);
    // Both present limits are kept here, because `setrlimit` changes this process and child
    // processes inherit the change.
    struct rlimit size {
    }, core{};
    getrlimit(RLIMIT_FSIZE, &size);
    getrlimit(RLIMIT_CORE, &core);
    // Only the soft limits are lowered. The hard ones stay as they were, since a process without
    // privileges may raise its soft limit again only up to the hard one. The old file has 9 bytes,
    // so its copy fits within 4,096, while writing the new values file goes beyond it.
    struct rlimit smallSize = {4096, size.rlim_max}, noCore = {0, core.rlim_max};
    setrlimit(RLIMIT_FSIZE, &smallSize);
    // `SIGXFSZ` dumps core by default, and a core file in the working folder would upset the
    // listing checked below.
    setrlimit(RLIMIT_CORE, &noCore);
    RunResult result = sandbox.run({"create", "values"});
    // Restored straight after the run and before the first expectation, so that writing test
    // results is not caught by the small limit.
    setrlimit(RLIMIT_FSIZE, &size);
    setrlimit(RLIMIT_CORE, &core);
    EXPECT_EQ(result.signal, SIGXFSZ);
    // Nothing was printed before the signal came, which shows that the `Rendered` line follows the
    // write and does not announce it beforehand.
    EXPECT_EQ(result.out, "");
    // The copy is complete and the old file is still in place, so the new content was being
    // written somewhere else, and that place must leave no name in the folder.
    EXPECT_EQ(namesIn(sandbox.work()),
              (std::vector<std::string>{"dev-values.yaml", "dev-values.yaml.bak"}));
    EXPECT_EQ(sandbox.readFile("dev-values.yaml"), old);
    EXPECT_EQ(sandbox.readFile("dev-values.yaml.bak"), old);
  }
  {
    SCOPED_TRACE("full disk");
    Sandbox sandbox;
    std::string why;
    // The callback returns its findings as one string and the expectations run on that string
    // afterwards. NUL bytes separate the parts, as they do not occur in the texts expected here.
    auto report = onSmallDisk(
        sandbox, "1m",
        [&] {
          // Has to come before `fillDisk`, because the old file would find no room afterwards.
          sandbox.writeFile("dev-values.yaml", old);
          fillDisk(sandbox.work());
          RunResult result = sandbox.run({"create", "values"});
          return result.out + '\0' + joinLines(namesIn(sandbox.work())) + '\0' +
                 sandbox.readFile("dev-values.yaml");
        },
        why);
    // An empty result means that the small disk could not be set up, not that the command failed,
    // so the test is skipped with the reason.
    if (!report) GTEST_SKIP() << "no tmpfs for a full disk: " << why;
    // The copy is the first thing that finds no room. The command stops there and leaves the old
    // file alone, and neither a partial `.bak` nor a temporary file stands next to `filler`.
    EXPECT_EQ(*report, helpSection("values") +
                           "ERROR write ./dev-values.yaml.bak: No space left on device\n" + '\0' +
                           "dev-values.yaml\nfiller\n" + '\0' + old);
  }
}

// A folder that takes no new file is named in the error, whether the values
// file is new or replaces one.
TEST(ValuesCommand, ReadOnlyFolderIsNamed) {
  if (ReadFS("assets/values.yaml.template").error) GTEST_SKIP() << "the asset tree is not embedded";
  Sandbox sandbox;
  std::string why;
  auto report = onSmallDisk(
      sandbox, "1m",
      [&]() -> std::string {
        const std::string folder = sandbox.work() + "/ro";
        // Written while the folder still takes files; once it is mounted read-only this would
        // fail.
        sandbox.writeFile("ro/old-values.yaml", "old\n");
        // Two calls are needed because Linux ignores the read-only flag when it first makes a bind
        // mount. Mounting the folder on itself gives it a mount of its own, and the second call
        // makes that one read-only while the rest of the sandbox stays writable.
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
          return "no read-only mount";
        std::string out;
        // `new` has no values file yet and `old` has one, which covers creating and replacing in
        // turn.
        for (const char* release : {"new", "old"})
          out += sandbox.run({"create", "values", "-f", "ro", "-r", release}).out;
        return out + '\0' + joinLines(namesIn(folder)) + sandbox.readFile("ro/old-values.yaml");
      },
      why);
  if (!report) GTEST_SKIP() << "no tmpfs: " << why;
  // The callback can only return text, so this fixed string tells a missing mount permission apart
  // from a real result.
  if (*report == "no read-only mount") GTEST_SKIP() << "no read-only bind mount here";
  const std::string help = helpSection("values");
  // The same error is expected twice, once for each release. It names the folder as given to `-f`,
  // and for `old` it names neither the values file nor its copy. The rest shows that the folder
  // still holds its one file, unchanged.
  EXPECT_EQ(*report, help + "ERROR create a file in ro: Read-only file system\n" + help +
                         "ERROR create a file in ro: Read-only file system\n" + '\0' +
                         "old-values.yaml\nold\n");
}

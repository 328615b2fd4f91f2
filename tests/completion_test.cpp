#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/command_rows.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kCompletion = std::string(TQ_SOURCE_DIR) + "/cmd/tq-k8s.bash";

// Sources the completion ($1) and calls its function in the folder $2 with the
// words after them; prints COMPREPLY, one word a line.
constexpr const char* kCompleting = R"sh(source "$1" && cd "$2" || exit 1
shift 2
spec=$(complete -p tq-k8s) || exit 1
function=${spec#*-F }
COMP_WORDS=(tq-k8s "$@")
COMP_CWORD=$#
"${function%% *}"
[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
)sh";

// Sources the completion in bash, calls the function it registers for tq-k8s
// the way bash does, with COMP_WORDS "tq-k8s" + `words` and the cursor on the
// last word, in `folder`; returns COMPREPLY sorted.
std::vector<std::string> completionReply(const std::string& folder,
                                         const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"/bin/bash", "--norc",    "-c",  kCompleting,
                                   "bash",      kCompletion, folder};
  argv.insert(argv.end(), words.begin(), words.end());
  RunResult reply = runIn(".", argv, {{"PATH", "/usr/bin:/bin"}, {"HOME", folder}});
  EXPECT_EQ(reply.status, 0) << reply.err;
  std::vector<std::string> lines;
  std::istringstream text(reply.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A working folder with two releases' values files, an environment file, a seed
// folder and two service folders with Makefiles.
class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path work = folder_.path();
    writeText(work / "dev-values.yaml", "host: a\n");
    writeText(work / "prod-values.yaml", "host: b\n");
    writeText(work / "values.yaml", "");
    writeText(work / "notes.env", "HOST=a\n");
    writeText(work / "seed" / "users.json", "[]\n");
    writeText(work / "tq-auth" / "Makefile",
              ".PHONY: all build\nVERSION := 1\nCC=gcc\nall: build\nbuild:\n\tgo build\n"
              "test-unit: build\n\tgo test\n");
    writeText(work / "tq-front" / "Makefile", "all:\n\tnpm run build\nlint:\n\tnpm run lint\n");
  }
  std::vector<std::string> complete(const std::vector<std::string>& words) const {
    return completionReply(folder_.path(), words);
  }
  TempDir folder_;
};

using Words = std::vector<std::string>;

TEST_F(Completion, ActionsThenTargets) {
  struct Case {
    Words words;
    Words reply;
  };
  const Case cases[] = {
      {{"s"}, {"start", "status", "stop"}},
      {{"doctor", ""}, {"-dry-run", "-f", "-r"}},
      {{"version", ""}, {}},
      {{"create", "h"}, {"helm"}},
      {{"help", ""}, {"cluster", "db", "helm", "k3s", "kind", "services", "values"}},
      {{"frobnicate", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.reply);
  }
}

TEST_F(Completion, OptionsOfEachCommand) {
  struct Case {
    Words words;
    Words reply;
  };
  const Words db = {"-M", "-d", "-dry-run", "-f", "-m", "-n", "-r"};
  const Case cases[] = {
      {{"start", ""}, {"-b", "-build", "-dry-run", "-f", "-j", "-n", "-r", "-t"}},
      {{"stop", ""}, {"-dry-run", "-f", "-n", "-r"}},
      {{"status", ""}, {"-f", "-n", "-o", "-r"}},
      {{"status", "-o", ""}, {"json"}},
      {{"create", "db", ""}, db},
      {{"upgrade", "db", "-"}, db},
      {{"delete", "db", ""}, {"-M", "-d", "-dry-run", "-m", "-n", "-r"}},
      {{"create", "helm", ""}, {"-dry-run", "-f", "-n", "-r"}},
      {{"upgrade", "helm", ""}, {"-dry-run", "-f", "-n", "-r"}},
      {{"delete", "helm", ""}, {"-dry-run", "-f", "-n", "-r"}},
      {{"create", "values", ""}, {"-c", "-dry-run", "-f", "-r"}},
      {{"create", "cluster", ""}, {"-dry-run", "-f", "-r"}},
      {{"delete", "cluster", ""}, {"-dry-run", "-f", "-r"}},
      {{"create", "services", ""}, {"-b", "-build", "-dry-run", "-f", "-j", "-r", "-t"}},
      {{"create", "services", "-b"}, {"-b", "-build"}},
      {{"install", "kind", ""}, {"-a", "-dry-run", "-v"}},
      {{"install", "k3s", ""}, {"-dry-run"}},
      {{"install", "helm", ""}, {"-a", "-dry-run"}},
      {{"extract", "charts", ""}, {"-dry-run"}},
      {{"help", "db", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.reply);
  }
}

// Options are offered only where tq-k8s reads them: after the target word (the
// action for start and stop), up to the first word that is no option or value.
TEST_F(Completion, OnlyInsideTheOptionWindow) {
  struct Case {
    Words words;
    Words reply;
  };
  const Words helm = {"-dry-run", "-f", "-n", "-r"};
  const Words start = {"-b", "-build", "-dry-run", "-f", "-j", "-n", "-r", "-t"};
  const Case cases[] = {
      {{"create", "helm", "-r", "prod", ""}, helm},
      {{"create", "helm", "-r=prod", "-n", "x", ""}, helm},
      {{"create", "helm", "-r", "=", "prod", ""}, helm},
      {{"create", "helm", "--n", "x", "-"}, helm},
      {{"start", "-build", "-"}, start},
      {{"start", "-dry-run", ""}, start},
      {{"create", "helm", "--dry-run", "-r", "x", "-"}, helm},
      {{"start", "-build=false", "-r", "prod", "-b"}, {"-b", "-build"}},
      {{"create", "helm", "foo", ""}, {}},
      {{"create", "helm", "foo", "-"}, {}},
      {{"create", "helm", "--", ""}, {}},
      {{"create", "helm", "-", ""}, {}},
      {{"start", "-build", "false", ""}, {}},
      {{"create", "-r", ""}, {}},
      {{"install", "-a", ""}, {"amd64", "arm64"}},
      {{"install", "-dry-run", "-"}, {"-a", "-dry-run", "-v"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.reply);
  }
}

TEST_F(Completion, ValueHints) {
  struct Case {
    Words words;
    Words reply;
  };
  const Case cases[] = {
      {{"create", "helm", "-r", ""}, {"dev", "prod"}},
      {{"create", "helm", "-r", "p"}, {"prod"}},
      {{"start", "--r", ""}, {"dev", "prod"}},
      // Bash splits "-r=p" at "=" and replaces only the value.
      {{"create", "helm", "-r", "=", ""}, {"dev", "prod"}},
      {{"create", "helm", "-r", "=", "d"}, {"dev"}},
      // Without "=" among the word breaks the whole word is replaced.
      {{"create", "helm", "-r=d"}, {"-r=dev"}},
      {{"install", "kind", "-a", ""}, {"amd64", "arm64"}},
      {{"install", "kind", "-a", "=", "arm"}, {"arm64"}},
      {{"create", "values", "-c", "n"}, {"notes.env"}},
      {{"create", "values", "-c", "s"}, {"seed"}},
      {{"create", "db", "-f", ""}, {"seed", "tq-auth", "tq-front"}},
      {{"stop", "-f", "tq-a"}, {"tq-auth"}},
      {{"start", "-build", "-t", ""}, {"all", "build", "lint", "test-unit"}},
      {{"create", "services", "-t", "l"}, {"lint"}},
      {{"create", "db", "-M", ""}, {}},
      {{"create", "helm", "-n", ""}, {}},
      {{"install", "kind", "-v", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.reply);
  }
}

TEST_F(Completion, WithoutServiceFoldersOffersTheDefaultTarget) {
  TempDir empty;
  EXPECT_EQ(completionReply(empty.path(), {"start", "-t", ""}), Words{"all"});
  EXPECT_EQ(completionReply(empty.path(), {"create", "helm", "-r", ""}), Words{});
}

// Calls the completion's functions for each pair of words after the file ($1):
// prints a line per pair, the targets of the action, "|", the command's options.
constexpr const char* kTableLines = R"sh(source "$1" || exit 1
shift
while (($# >= 2)); do
  echo "$(_tq_k8s_targets "$1")|$(_tq_k8s_options "$1" "$2")"
  shift 2
done
)sh";

// `words` split at blanks, sorted.
Words sortedWords(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  return words;
}

// The completion offers the table's actions, each action's target words and
// each row's options. A row that takes any target word is asked with "all",
// which no row names; help's target words are the help's sections.
TEST_F(Completion, MatchesTheCommandTable) {
  std::vector<std::string> argv = {"/bin/bash", "--norc", "-c", kTableLines, "bash", kCompletion};
  std::set<std::string> actions;
  std::map<std::string, std::set<std::string>> targets;
  for (const CommandRow& row : commandTable()) {
    actions.emplace(row.action);
    auto& named = targets[std::string(row.action)];
    if (row.target != kAnyTarget && row.target != kNoTarget) named.emplace(row.target);
    argv.emplace_back(row.action);
    argv.emplace_back(row.target == kAnyTarget ? "all" : row.target);
  }
  EXPECT_EQ(complete({""}), Words(actions.begin(), actions.end()));

  RunResult reply = runIn(".", argv, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(reply.status, 0) << reply.err;
  std::istringstream lines(reply.out);
  for (const CommandRow& row : commandTable()) {
    SCOPED_TRACE(commandWords(row));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos);
    if (row.action != "help") {
      const auto& named = targets[std::string(row.action)];
      EXPECT_EQ(sortedWords(line.substr(0, bar)), Words(named.begin(), named.end()));
    }
    Words options;
    for (const auto& name : optionNames(row)) options.push_back("-" + name);
    std::sort(options.begin(), options.end());
    EXPECT_EQ(sortedWords(line.substr(bar + 1)), options);
  }
}

// help's target words are the words that print a section of their own, the ones
// the manual's help entry lists.
TEST_F(Completion, HelpTargetsAreTheHelpSections) {
  const Words sections = complete({"help", ""});
  const std::string full = helpSection("full");
  Sandbox sandbox;
  for (const auto& word : sections) {
    SCOPED_TRACE(word);
    RunResult help = sandbox.run({"help", word});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out, full);
  }
  std::ifstream manual(std::string(TQ_SOURCE_DIR) + "/cmd/tq-k8s.1");
  const std::string entry = ".BR help \" [\" ";
  std::string line;
  while (std::getline(manual, line) && line.rfind(entry, 0) != 0) {
  }
  Words listed;
  std::istringstream words(line.substr(std::min(entry.size(), line.size())));
  for (std::string word; words >> word;) {
    if (word != "|" && word != "]") listed.push_back(word);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, sections);
}

// Where tq-k8s reads the options of install without a target it names.
TEST_F(Completion, InstallWithAnyOtherTargetWord) {
  EXPECT_EQ(complete({"install", "all", "-"}), (Words{"-a", "-dry-run", "-v"}));
  EXPECT_EQ(complete({"install", "all", "-a", ""}), (Words{"amd64", "arm64"}));
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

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
      {{""},
       {"create", "delete", "doctor", "extract", "help", "install", "start", "stop", "upgrade",
        "version"}},
      {{"s"}, {"start", "stop"}},
      {{"doctor", ""}, {"-f", "-r"}},
      {{"version", ""}, {}},
      {{"create", ""}, {"cluster", "db", "helm", "services", "values"}},
      {{"create", "h"}, {"helm"}},
      {{"delete", ""}, {"cluster", "db", "helm"}},
      {{"upgrade", ""}, {"db", "helm"}},
      {{"install", ""}, {"helm", "k3s", "kind"}},
      {{"extract", ""}, {"charts"}},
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
      {{"create", "db", ""}, db},
      {{"upgrade", "db", "-"}, db},
      {{"delete", "db", ""}, {"-M", "-d", "-dry-run", "-m", "-n", "-r"}},
      {{"create", "helm", ""}, {"-dry-run", "-f", "-n", "-r"}},
      {{"upgrade", "helm", ""}, {"-dry-run", "-f", "-n", "-r"}},
      {{"delete", "helm", ""}, {"-dry-run", "-n", "-r"}},
      {{"create", "values", ""}, {"-c", "-dry-run", "-f", "-r"}},
      {{"create", "cluster", ""}, {"-dry-run", "-f", "-r"}},
      {{"delete", "cluster", ""}, {"-dry-run", "-f", "-r"}},
      {{"create", "services", ""}, {"-b", "-build", "-dry-run", "-f", "-j", "-r", "-t"}},
      {{"create", "services", "-b"}, {"-b", "-build"}},
      {{"install", "kind", ""}, {"-a", "-dry-run", "-v"}},
      {{"install", "k3s", ""}, {"-dry-run"}},
      {{"install", "helm", ""}, {"-dry-run"}},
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
      {{"install", "-a", ""}, {}},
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

// Every option of the program is offered by some command.
TEST_F(Completion, CoversEveryOptionOfTheProgram) {
  std::set<std::string> offered;
  for (const Words& command : {Words{"start", ""}, Words{"create", "db", ""},
                               Words{"create", "values", ""}, Words{"install", "kind", ""}}) {
    for (const auto& option : complete(command)) offered.insert(option.substr(1));
  }
  const auto options = programOptions();
  ASSERT_FALSE(options.empty());
  EXPECT_EQ(offered, std::set<std::string>(options.begin(), options.end()));
}

}  // namespace

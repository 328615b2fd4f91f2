#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/settings.h"

namespace {

const std::string kCommitScript = std::string(TQ_SOURCE_DIR) + "/cmake/commit-header.cmake";

// The top-level "version: " of the chart manifest in the source tree.
std::string chartVersion() {
  std::string manifest = readText(std::string(TQ_SOURCE_DIR) + "/utils/assets/Chart.yaml");
  size_t at = manifest.find("\nversion: ") + 10;
  return manifest.substr(at, manifest.find('\n', at) - at);
}

// Runs the build's commit script for `source` into `header`; true when it succeeded.
bool writeCommitHeader(const std::string& source, const std::string& header) {
  RunResult run = runIn(
      ".", {TQ_CMAKE_COMMAND, "-DSOURCE=" + source, "-DOUTPUT=" + header, "-P", kCommitScript},
      inheritedEnvironment());
  EXPECT_EQ(run.out + run.err, "");
  return run.status == 0;
}

// The commit the header names, "" when it is not one header line defining it.
std::string headerCommit(const std::string& header) {
  const std::string text = readText(header);
  const std::string define = "\n#define TQ_COMMIT \"";
  size_t at = text.find(define);
  if (at == std::string::npos || !text.ends_with("\"\n")) return "";
  at += define.size();
  return text.substr(at, text.size() - 2 - at);
}

// Its own version, the commit of the source tree as the build's script reads it
// now, the embedded chart's and the pinned versions, whatever follows the word.
TEST(Version, ShowsItsOwnItsCommitTheChartsAndThePinnedVersions) {
  TempDir dir;
  ASSERT_TRUE(writeCommitHeader(TQ_SOURCE_DIR, dir.path() + "/tq_commit.h"));
  const std::string commit = headerCommit(dir.path() + "/tq_commit.h");
  ASSERT_FALSE(commit.empty());
  const std::string expected =
      std::string("tq-k8s ") + TQ_PROJECT_VERSION + "\ncommit " + commit + "\nvelmora chart " +
      chartVersion() + "\nk3s " + settings::kK3sVersion + "\nhelm " + settings::kHelmVersion +
      "\nkind " + settings::kKindVersion + "\nkind node image " + settings::kKindNodeImage +
      "\ncert-manager " + settings::kCertManagerVersion + "\nargo-workflows " +
      settings::kArgoWorkflowsVersion + "\n";
  Sandbox sandbox;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, std::vector<std::string>{"version", "-r", "x"}}) {
    RunResult result = sandbox.run(args);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
  EXPECT_TRUE(sandbox.calls().empty());
}

// The commit is the 12-digit short one of the clone whose top folder holds the
// sources, and "unknown" for any other folder: the header changes only with it.
TEST(Version, TheBuildsCommitComesFromItsOwnCloneOnly) {
  TempDir dir;
  RunResult noGit = runIn(".", {"/bin/bash", "-c", "command -v git"}, inheritedEnvironment());
  if (noGit.status != 0) GTEST_SKIP() << "no git";
  const std::string clone = dir.path() + "/clone", header = dir.path() + "/tq_commit.h";
  Environment env = inheritedEnvironment();
  env["HOME"] = dir.path();
  env["GIT_CONFIG_NOSYSTEM"] = "1";
  auto git = [&](const std::string& script) {
    RunResult run = runIn(dir.path(), {"/bin/bash", "-c", "set -e\n" + script}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.substr(0, run.out.find('\n'));
  };
  const std::string commit =
      "git -C clone -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m x\n"
      "git -C clone rev-parse HEAD";
  git("git init -q clone && mkdir clone/src plain");

  struct Case {
    std::string name, source, commit;
  };
  const Case before[] = {
      {"a clone without a commit", clone, "unknown"},
      {"a folder in no clone", dir.path() + "/plain", "unknown"},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeCommitHeader(c.source, header));
    EXPECT_EQ(headerCommit(header), c.commit);
  }

  const std::string first = git(commit).substr(0, 12);
  const Case after[] = {
      {"the clone's top folder", clone, first},
      {"the clone's top folder through a link", dir.path() + "/link", first},
      {"a folder inside the clone, as a copy without .git would be", clone + "/src", "unknown"},
  };
  git("ln -s clone link");
  for (const auto& c : after) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeCommitHeader(c.source, header));
    EXPECT_EQ(headerCommit(header), c.commit);
  }

  // Unchanged, the header keeps its time; a new commit rewrites it.
  ASSERT_TRUE(writeCommitHeader(clone, header));
  git("touch -d @946684800 tq_commit.h");
  ASSERT_TRUE(writeCommitHeader(clone, header));
  struct stat kept;
  ASSERT_EQ(stat(header.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mtime, 946684800);
  const std::string second = git(commit).substr(0, 12);
  ASSERT_NE(second, first);
  ASSERT_TRUE(writeCommitHeader(clone, header));
  EXPECT_EQ(headerCommit(header), second);
}

}  // namespace

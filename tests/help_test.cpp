#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fixtures.h"
#include "support/sandbox.h"

namespace {

TEST(Help, SectionsByTargetWord) {
  struct Case {
    std::vector<std::string> args;
    std::string section;  // expected file
  };
  const Case cases[] = {
      {{"help", "db"}, "db"},
      {{"help", "k3s"}, "k3s"},
      {{"help", "helm"}, "helm"},
      {{"help", "kind"}, "kind"},
      {{"help", "values"}, "values"},
      {{"help", "cluster"}, "cluster"},
      {{"help", "services"}, "service"},
      {{"help"}, "full"},
      {{"help", "charts"}, "full"},
      {{"help", "service"}, "full"},
      {{"help", "DB"}, "full"},
      {{"help", ""}, "full"},
      {{"help", "-r", "prod"}, "full"},
  };
  Sandbox sandbox;
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.out, helpSection(c.section));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
}

// A usage error: nothing was asked for.
TEST(Help, NoWordPrintsFullHelpAndError) {
  Sandbox sandbox;
  RunResult result = sandbox.run({});
  EXPECT_EQ(result.out, helpSection("full") + "Error: Not enough arguments\n");
  EXPECT_EQ(result.status, 2);
}

TEST(Help, FullHelpIsTheSectionsInOrderEachAfterOneEmptyLine) {
  std::string full;
  for (const char* name : {"main", "cluster", "service", "helm", "values", "k3s", "kind", "db"})
    full += helpSection(name);
  EXPECT_EQ(helpSection("full"), full);
  EXPECT_EQ(full.substr(0, 1), "\n");
  EXPECT_EQ(full.find("\n\n\n"), std::string::npos);
}

}  // namespace

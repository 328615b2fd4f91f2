#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "support/fixtures.h"
#include "support/run.h"

namespace {

const std::string kManual = std::string(TQ_SOURCE_DIR) + "/cmd/tq-k8s.1";

// The manual's lines that start with `macro` and a space, without them.
std::set<std::string> macroLines(const std::string& macro) {
  std::ifstream in(kManual);
  std::set<std::string> found;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(macro + " ", 0) == 0) found.insert(line.substr(macro.size() + 1));
  }
  return found;
}

TEST(Manual, DocumentsEveryCommand) {
  const auto entries = macroLines(".B");
  for (const char* command :
       {"create values", "create cluster", "delete cluster", "create helm", "upgrade helm",
        "delete helm", "create services", "create db", "upgrade db", "delete db", "extract charts",
        "install k3s", "install kind", "install helm", "install", "start", "stop", "doctor",
        "version"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(entries.count(command), 1u);
  }
  bool help = false;
  for (const auto& line : macroLines(".BR")) help = help || line.rfind("help ", 0) == 0;
  EXPECT_TRUE(help);
}

TEST(Manual, DocumentsEveryOptionOfTheProgram) {
  const auto options = programOptions();
  ASSERT_FALSE(options.empty());
  const auto withValue = macroLines(".BI");
  const auto plain = macroLines(".B");
  for (const auto& name : options) {
    SCOPED_TRACE(name);
    const std::string entry = "\\-" + name;
    bool found = plain.count(entry) > 0;
    for (const auto& line : withValue) found = found || line.rfind(entry + " \"", 0) == 0;
    EXPECT_TRUE(found);
  }
}

// groff finds nothing to warn about in the page.
TEST(Manual, FormatsWithoutWarnings) {
  RunResult groff = runIn(".", {"/bin/bash", "-c", "command -v groff"}, inheritedEnvironment());
  if (groff.status != 0) {
    if (std::getenv("CI")) FAIL() << "no groff (scripts/setup --tests installs it)";
    GTEST_SKIP() << "no groff";
  }
  RunResult warnings =
      runIn(".", {"groff", "-man", "-ww", "-z", "-Tutf8", kManual}, inheritedEnvironment());
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.out + warnings.err, "");
}

}  // namespace

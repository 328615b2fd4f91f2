#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/command_rows.h"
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

// The entries of the COMMANDS section by command (".B create db"; the first word
// of ".BR help ..."), each with the options its "Options:" list names without
// "\-" ("Options: as" another entry takes that entry's list).
std::map<std::string, std::set<std::string>> commandEntries() {
  std::ifstream in(kManual);
  std::map<std::string, std::set<std::string>> entries;
  std::map<std::string, std::string> sameAs;
  const std::regex option(R"(\.BR \\-(\S+) [,.])");
  const std::regex alias(R"re(\.BR "([^"]+)" \.)re");
  bool inSection = false, listing = false, aliasing = false;
  std::string entry;
  for (std::string line, previous; std::getline(in, line); previous = line) {
    if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH COMMANDS";
    if (!inSection) continue;
    std::smatch match;
    if (previous == ".TP") {
      const size_t word = line.find(' ') + 1;
      entry = line.rfind(".B ", 0) == 0 ? line.substr(word)
                                        : line.substr(word, line.find(' ', word) - word);
      entries[entry];
      listing = aliasing = false;
    } else if (line == "Options:") {
      listing = true;
    } else if (line == "Options: as") {
      aliasing = true;
    } else if (listing && std::regex_match(line, match, option)) {
      entries[entry].insert(match[1]);
    } else if (aliasing && std::regex_match(line, match, alias)) {
      sameAs[entry] = match[1];
    } else {
      listing = aliasing = false;
    }
  }
  for (const auto& [name, other] : sameAs) entries[name] = entries[other];
  return entries;
}

// Each command of the table has its entry, listing the options it reads but the
// dry-run switch, which the page documents once for every command; each entry
// is a command of the table.
TEST(Manual, DocumentsEveryCommandWithItsOptions) {
  const auto entries = commandEntries();
  std::set<std::string> commands;
  for (const CommandRow& row : commandTable()) {
    const std::string command = commandWords(row);
    SCOPED_TRACE(command);
    commands.insert(command);
    if (!entries.count(command)) {
      ADD_FAILURE() << "no entry";
      continue;
    }
    std::set<std::string> options;
    for (const auto& name : optionNames(row)) {
      if (name != "dry-run") options.insert(name);
    }
    EXPECT_EQ(entries.at(command), options);
  }
  for (const auto& [name, options] : entries) EXPECT_EQ(commands.count(name), 1u) << name;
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

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "support/command_rows.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace {

TEST(CommandTable, ReadsOptionByWholeName) {
  const CommandRow row{"create", "services",
                       optionsOf({Opt::Folder, Opt::Release, Opt::Branch, Opt::Build, Opt::DryRun}),
                       ""};
  for (const char* name : {"f", "r", "b", "build", "dry-run"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(readsOption(row, name));
  }
  for (const char* name : {"", "d", "bu", "run", "dry", "f r"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(readsOption(row, name));
  }
  EXPECT_FALSE(readsOption(CommandRow{"help", kAnyTarget, 0, ""}, ""));
}

// Every option of the program is read by some command, and no row names an
// option the program does not define.
TEST(CommandTable, RowsReadTheProgramsOptions) {
  const auto options = programOptions();
  ASSERT_FALSE(options.empty());
  std::set<std::string> read;
  for (const CommandRow& row : commandTable()) {
    for (const auto& name : optionNames(row)) read.insert(name);
  }
  EXPECT_EQ(read, std::set<std::string>(options.begin(), options.end()));
}

// The help of a row's target (the full help for a row that takes any target
// word) lists its action with the row's summary, or shows its command in a usage
// line. The fixed help texts name no extract command.
TEST(CommandTable, HelpNamesEveryCommand) {
  const std::set<std::string> notInHelp = {"extract charts"};
  Sandbox sandbox;
  std::map<std::string, std::string> helpOf;
  for (const CommandRow& row : commandTable()) {
    const std::string command = commandWords(row);
    SCOPED_TRACE(command);
    if (notInHelp.count(command)) continue;
    const std::string target = row.target == kAnyTarget ? "" : std::string(row.target);
    if (!helpOf.count(target)) helpOf[target] = sandbox.run({"help", target}).out;
    const std::string& help = helpOf[target];
    const std::regex listed("\n  " + std::string(row.action) + " +- ([^\n]*[^ \n]) *\n");
    if (std::smatch match; std::regex_search(help, match, listed)) {
      EXPECT_EQ(match[1].str(), row.summary);
    } else {
      EXPECT_NE(help.find("tq-k8s " + command), std::string::npos) << help;
    }
  }
}

}  // namespace

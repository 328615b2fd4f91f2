#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flags.h"
#include "utils/error.h"

// How a failed command is reported: its target word's help before the ERROR
// line, or the ERROR line alone (the sequences start, stop and install).
enum class ErrorReport { WithHelp, LineOnly };

// The target of a row that takes any target word (or none) that the action's
// earlier rows do not take.
inline constexpr std::string_view kAnyTarget = "(any)";

// The target of a row that takes no target word: the options follow the action.
inline constexpr std::string_view kNoTarget = "";

// The program's options, in the order of the option table.
enum class Opt {
  Folder,
  Release,
  Namespace,
  Branch,
  Target,
  Jobs,
  Database,
  Arch,
  Version,
  ConfFile,
  User,
  Password,
  Output,
  Build,
  DryRun,
};

// One option: its name (without the "-"), default, usage text and kind.
struct OptionDefinition {
  Opt id;
  std::string_view name;
  std::string_view defaultValue;  // a switch's is off
  std::string_view usage;
  bool isSwitch = false;
  ShowDefault show = ShowDefault::Yes;
};

// The option table, in the order of Opt.
[[nodiscard]] std::span<const OptionDefinition> optionTable();

// A set of options, one bit per Opt.
using OptionSetMask = unsigned;

constexpr OptionSetMask optionsOf(std::initializer_list<Opt> options) {
  OptionSetMask mask = 0;
  for (Opt option : options) mask |= 1u << static_cast<unsigned>(option);
  return mask;
}

// One command of the table: its action and target words, the options its
// entry reads and its summary.
struct CommandRow {
  std::string_view action;
  std::string_view target;  // a word, kAnyTarget or kNoTarget
  OptionSetMask options = 0;
  std::string_view summary;
};

// The command table's rows, in the order the dispatcher tries them.
[[nodiscard]] std::span<const CommandRow> commandTable();

// Whether `row` reads the option named `name` ("r", "build"...).
[[nodiscard]] bool readsOption(const CommandRow& row, std::string_view name);

// How `action` ended: in the option parser (a help request or an option error,
// nothing run), at a command the table does not take (nothing run), or after the
// command with its error.
struct ActionEnd {
  ParseEnd parse = ParseEnd::Done;
  bool unknownCommand = false;
  Status error;
  ErrorReport report = ErrorReport::WithHelp;
};

// Finds the row of the command table that `words` (the process arguments after
// the program name, at least one) name, reads the options after its command
// words and runs its entry, the folder's leading "~" expanded to HOME. A word
// the options leave unread (a plain word, a word after "--") stops the run
// before anything runs: "tq-k8s: unexpected word "prod" after stop (did you mean
// -r prod?)" on standard error, a usage error (help excepted). A dry run makes
// the plan the host of the run.
// Returns that entry's error, and for start with -build a refused branch or make
// target before anything runs. A command the table does not take prints the full
// help, then on standard error "tq-k8s: unknown command "<words>"" with the
// table's nearest command, when one is near, as "(did you mean "<command>"?)".
[[nodiscard]] ActionEnd action(const std::string& program, const std::vector<std::string>& words);

// The whole run: help and "Error: Not enough arguments" without words, else
// action, then when it fails "ERROR <text>", after the target word's help section
// where the command reports so. Returns the exit status: 0 when the command
// succeeded or help was asked for, 1 after an error, 2 after a usage error (no
// words, a bad option, an unknown command). A command whose report already ends
// on its verdict (status's "not ready") ends 1 without an ERROR line.
[[nodiscard]] int runCommandLine(const std::string& program, const std::vector<std::string>& words);

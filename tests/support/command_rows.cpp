#include "support/command_rows.h"

#include <algorithm>

std::string commandWords(const CommandRow& row) {
  std::string words(row.action);
  if (row.target != kAnyTarget && row.target != kNoTarget) words += " " + std::string(row.target);
  return words;
}

std::vector<std::string> optionNames(const CommandRow& row) {
  std::vector<std::string> names;
  for (const OptionDefinition& option : optionTable()) {
    if (readsOption(row, option.name)) names.emplace_back(option.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

#include "support/command_rows.h"

#include <algorithm>
#include <sstream>

std::string commandWords(const CommandRow& row) {
  std::string words(row.action);
  if (row.target != kAnyTarget) words += " " + std::string(row.target);
  return words;
}

std::vector<std::string> optionNames(const CommandRow& row) {
  std::vector<std::string> names;
  std::istringstream words{std::string(row.options)};
  for (std::string name; words >> name;) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

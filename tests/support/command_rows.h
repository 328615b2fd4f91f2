#pragma once

#include <string>
#include <vector>

#include "cmd/action.h"

// The words that name `row`'s command: "create db", or the action alone for a
// row that takes any target word.
std::string commandWords(const CommandRow& row);

// The names of the options `row` reads, sorted.
std::vector<std::string> optionNames(const CommandRow& row);

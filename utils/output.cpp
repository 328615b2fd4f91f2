#include "utils/output.h"

#include <cstdio>
#include <string>

void printText(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  printText(line);
}

void printErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

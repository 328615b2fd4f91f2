#include "utils/output.h"

#include <cstdio>

void printText(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printLine(std::string_view text) {
  printText(text);
  std::fputc('\n', stdout);
}

void printErrorLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

#include "utils/output.h"

#include <cstdio>

void printText(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printLine(std::string_view text) {
  printText(text);
  std::fputc('\n', stdout);
}

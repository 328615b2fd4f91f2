#include "utils/output.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Standard error's writes, and the status line shown ("" for none).
std::mutex errorLock;
std::string errorStatus;

// Carriage return, then the terminal's erase to the end of the line.
constexpr std::string_view kClearLine = "\r\033[K";

void writeError(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

void printText(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  printText(line);
}

void printErrorLine(std::string_view text) {
  std::lock_guard guard(errorLock);
  std::string line;
  if (!errorStatus.empty()) line = kClearLine;
  line += text;
  line += '\n';
  line += errorStatus;
  writeError(line);
}

void showErrorStatus(std::string_view text) {
  std::lock_guard guard(errorLock);
  errorStatus = text;
  writeError(std::string(kClearLine) + errorStatus);
}

void clearErrorStatus() {
  std::lock_guard guard(errorLock);
  if (errorStatus.empty()) return;
  errorStatus.clear();
  writeError(std::string(kClearLine));
}

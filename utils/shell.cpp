#include "utils/shell.h"

namespace {

bool isPlainShellChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-': return true;
    default: return false;
  }
}

}  // namespace

std::string shellWord(std::string_view value) {
  bool plain = true;
  for (char c : value) plain = plain && isPlainShellChar(c);
  if (plain) return std::string(value);
  std::string word = "'";
  for (char c : value) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}

std::string shellArg(std::string_view value) { return value.empty() ? "''" : shellWord(value); }

std::string privateTemporaries(std::initializer_list<const char*> names) {
  std::string removal, making;
  for (const char* name : names) {
    const std::string variable = std::string("\"$") + name + "\"";
    removal += " " + variable;
    if (!making.empty()) making += " && ";
    making += std::string(name) + "=$(mktemp)";
  }
  return "umask 077; trap 'rm -f" + removal + "' EXIT; " + making + " || exit; ";
}

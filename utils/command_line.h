#pragma once

#include <string>
#include <string_view>
#include <vector>

// A bash command line built from its parts, each operator value quoted as it is
// added and each secret carried with the text, so that the shown form masks it
// wherever the line is later extended.
class CommandLine {
 public:
  CommandLine() = default;
  // A line that begins with the bash text `code`.
  explicit CommandLine(std::string_view code) { raw(code); }

  // Bash text as written: the program's own syntax, never an operator's value.
  CommandLine& raw(std::string_view code);
  // `value` as shellWord quotes it (the empty text adds nothing), for part of a word.
  CommandLine& word(std::string_view value);
  // `value` as a whole word of its own (shellArg).
  CommandLine& arg(std::string_view value);
  // `value` as a whole word, shown as "***".
  CommandLine& secret(std::string_view value);
  // Appends another line, with its secrets.
  CommandLine& add(const CommandLine& other);

  // The line as bash gets it.
  const std::string& text() const { return text_; }
  // The line as it is printed and logged: secrets as "***", control characters
  // of values in bash's $'…' form, so that a printed line is one line that pastes.
  const std::string& shown() const { return shown_; }
  // The secrets' values, to mask where a command prints them.
  const std::vector<std::string>& secrets() const { return secrets_; }

 private:
  std::string text_, shown_;
  std::vector<std::string> secrets_;
};

// `text` with each occurrence of each of `secrets` shown as "***", and then each
// line of a secret of several lines wherever it appears.
std::string masked(std::string text, const std::vector<std::string>& secrets);

// `value` as one bash word for the eye: shellWord's form, but a value holding a
// control character in $'…' with it escaped (\n, \t, \xHH), which bash reads back as `value`.
std::string shownWord(std::string_view value);

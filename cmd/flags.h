#pragma once

#include <memory>
#include <string>
#include <vector>

// Whether the usage listing shows a text option's default.
enum class ShowDefault { Yes, No };

// True for the words a switch takes after "=": 1 t T TRUE true True, 0 f F FALSE false False.
bool isSwitchValue(const std::string& word);

// How reading the options ended.
enum class ParseEnd {
  Done,     // reached a plain word, "-", "--" or the end
  Help,     // -h or -help: usage listing printed
  Invalid,  // message and usage listing printed
};

// A set of named options read the way command-line tools of the Go family read
// them: "-name" or "--name", text values as "=value" or the next word, switches
// only as "=value"; reading stops at the first plain word or after "--".
// Messages and the usage listing go to standard error.
class OptionSet {
 public:
  explicit OptionSet(std::string program) : program_(std::move(program)) {}

  // Defines a text option; the returned value holds the default until read.
  const std::string& text(const std::string& name, const std::string& defaultValue,
                          const std::string& usage, ShowDefault show = ShowDefault::Yes);

  // Defines a switch, off until read.
  const bool& flag(const std::string& name, const std::string& usage);

  // Reads options from `words` as far as they go.
  ParseEnd parse(const std::vector<std::string>& words);

  // After parse: the index of the first word not read (words.size() when all
  // were), and the name of the switch given without a value just before it ("" for none).
  size_t firstUnread() const { return firstUnread_; }
  const std::string& switchBeforeUnread() const { return switchBeforeUnread_; }

  // "Usage of <program>:" and two lines per option, sorted by name.
  void printUsage() const;

 private:
  struct Option {
    std::string name;
    std::string usage;
    bool isSwitch = false;
    ShowDefault show = ShowDefault::Yes;
    std::string defaultValue;
    std::string textValue;
    bool switchValue = false;
  };

  Option* find(const std::string& name);
  ParseEnd fail(const std::string& message) const;

  std::string program_;
  std::vector<std::unique_ptr<Option>> options_;
  size_t firstUnread_ = 0;
  std::string switchBeforeUnread_;
};

#include "cmd/flags.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "utils/text.h"

namespace {

void printError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
}

// The switch spellings: "1 t T TRUE true True" and "0 f F FALSE false False".
std::optional<bool> parseSwitch(const std::string& value) {
  for (const char* on : {"1", "t", "T", "TRUE", "true", "True"})
    if (value == on) return true;
  for (const char* off : {"0", "f", "F", "FALSE", "false", "False"})
    if (value == off) return false;
  return std::nullopt;
}

}  // namespace

bool isSwitchValue(const std::string& word) { return parseSwitch(word).has_value(); }

const std::string& OptionSet::text(const std::string& name, const std::string& defaultValue,
                                   const std::string& usage, ShowDefault show) {
  auto option = std::make_unique<Option>();
  option->name = name;
  option->usage = usage;
  option->show = show;
  option->defaultValue = defaultValue;
  option->textValue = defaultValue;
  options_.push_back(std::move(option));
  return options_.back()->textValue;
}

const bool& OptionSet::flag(const std::string& name, const std::string& usage) {
  auto option = std::make_unique<Option>();
  option->name = name;
  option->usage = usage;
  option->isSwitch = true;
  options_.push_back(std::move(option));
  return options_.back()->switchValue;
}

OptionSet::Option* OptionSet::find(const std::string& name) {
  for (auto& option : options_)
    if (option->name == name) return option.get();
  return nullptr;
}

ParseEnd OptionSet::fail(const std::string& message) const {
  printError(message);
  printUsage();
  return ParseEnd::Invalid;
}

ParseEnd OptionSet::parse(const std::vector<std::string>& words) {
  size_t& next = firstUnread_;
  next = 0;
  switchBeforeUnread_.clear();
  while (next < words.size()) {
    const std::string& word = words[next];
    if (word.size() < 2 || word[0] != '-') return ParseEnd::Done;
    switchBeforeUnread_.clear();
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {
        ++next;
        return ParseEnd::Done;
      }
    }
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++next;

    bool hasValue = false;
    std::string value;
    if (size_t equals = name.find('=', 1); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      hasValue = true;
    }

    Option* option = find(name);
    if (!option) {
      if (name == "help" || name == "h") {
        printUsage();
        return ParseEnd::Help;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (option->isSwitch) {
      if (!hasValue) {
        option->switchValue = true;
        switchBeforeUnread_ = name;
        continue;
      }
      auto parsed = parseSwitch(value);
      if (!parsed)
        return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
      option->switchValue = *parsed;
      continue;
    }
    if (!hasValue) {
      if (next == words.size()) return fail("flag needs an argument: -" + name);
      value = words[next++];
    }
    option->textValue = value;
  }
  return ParseEnd::Done;
}

void OptionSet::printUsage() const {
  std::string listing = "Usage of " + program_ + ":\n";
  std::vector<const Option*> sorted;
  for (const auto& option : options_) sorted.push_back(option.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  for (const Option* option : sorted) {
    listing += "  -" + option->name;
    if (!option->isSwitch) listing += " string";
    listing += "\n    \t" + option->usage;
    if (!option->isSwitch && option->show == ShowDefault::Yes && !option->defaultValue.empty())
      listing += " (default " + quote(option->defaultValue) + ")";
    listing += "\n";
  }
  std::fputs(listing.c_str(), stderr);
}

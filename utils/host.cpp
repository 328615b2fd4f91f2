#include "utils/host.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "utils/text.h"

Host& realHost();
Host& plannedHost();

namespace {

Host* currentHost = nullptr;

thread_local std::string errorLinePrefix;

// How much of an overlong command line its error shows.
constexpr size_t kShownBeginning = 60;

// `text` for a plan's here-document: control characters but the line feed and the tab escaped.
std::string shownInput(std::string_view text) {
  std::string shown;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if ((code < 0x20 && c != '\n' && c != '\t') || code == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// A here-document delimiter that no line of `text` equals.
std::string delimiterFor(const std::string& text) {
  std::string delimiter = "EOF";
  for (int n = 2; ("\n" + text + "\n").find("\n" + delimiter + "\n") != std::string::npos; ++n)
    delimiter = "EOF" + std::to_string(n);
  return delimiter;
}

}  // namespace

HostCommand shellCommand(CommandLine line) {
  HostCommand command;
  command.line = std::move(line);
  return command;
}

HostCommand helmCommand(CommandLine line) {
  HostCommand command = shellCommand(std::move(line));
  command.env = Env::Helm;
  command.errors = Errors::OnFailure;
  command.output = Stdout::Printed;
  return command;
}

HostCommand programCommand(std::vector<std::string> argv) {
  HostCommand command;
  command.program = std::move(argv);
  return command;
}

HostCommand probeCommand(std::vector<std::string> argv) {
  HostCommand command = programCommand(std::move(argv));
  command.errors = Errors::Logged;
  command.output = Stdout::Capture;
  return command;
}

Host& host() { return currentHost ? *currentHost : realHost(); }

std::vector<std::string>& commonSettings() {
  static std::vector<std::string> settings;
  return settings;
}

void addToEveryCommand(std::string setting) { commonSettings().push_back(std::move(setting)); }

const std::vector<std::string>& everyCommandSettings() { return commonSettings(); }

void planHost() { currentHost = &plannedHost(); }

Status Exec(const HostCommand& command) { return host().run(command).error; }

ErrorLinePrefix::ErrorLinePrefix(std::string prefix)
    : previous_(std::exchange(errorLinePrefix, std::move(prefix))) {}

ErrorLinePrefix::~ErrorLinePrefix() { errorLinePrefix = std::move(previous_); }

const std::string& ErrorLinePrefix::current() { return errorLinePrefix; }

Status commandFits(const HostCommand& command) {
  if (!command.program.empty()) return std::nullopt;
  // The kernel's limit on one argument, MAX_ARG_STRLEN, counts the terminating NUL.
  const size_t limit = static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 32;
  const size_t size = command.line.text().size();
  if (size < limit) return std::nullopt;
  return fail("command line too long (" + std::to_string(size) + " bytes, at most " +
              std::to_string(limit - 1) +
              "): " + printedName(beginning(command.line.shown(), kShownBeginning)) + "...");
}

std::string secretDescription(size_t size, const std::string& what) {
  return std::string("(")
      .append(std::to_string(size))
      .append(" bytes: ")
      .append(what)
      .append(", not logged)");
}

std::string shownCommand(const HostCommand& command, SecretInput secretInput) {
  std::string line;
  for (const auto& arg : command.program) {
    if (!line.empty()) line += ' ';
    line += shownWord(arg);
  }
  if (command.program.empty()) line = command.line.shown();
  if (!command.input || command.input->empty()) return line;
  std::string text = secretInput == SecretInput::Described && !command.secretInput.empty()
                         ? secretDescription(command.input->size(), command.secretInput)
                         : shownInput(*command.input);
  if (!text.empty() && text.back() != '\n') text += '\n';
  const std::string delimiter = delimiterFor(text);
  return line + " <<'" + delimiter + "'\n" + text + delimiter;
}

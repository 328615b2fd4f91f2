#include "utils/exec.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <utility>

#include "utils/dry_run.h"
#include "utils/output.h"
#include "utils/process.h"
#include "utils/run_log.h"
#include "utils/text.h"

namespace {

// Prints HOME exactly: no word splitting, no globbing, no echo option.
constexpr const char* kHomeProbe = "printf '%s' \"$HOME\"";

// What begins each standard error line printed on this thread (ErrorLinePrefix).
thread_local std::string errorLinePrefix;

// How many of a command's last standard error lines are kept, shown on failure and logged.
constexpr size_t kErrorLinesKept = 20;

// How much of an overlong command line its error shows.
constexpr size_t kShownBeginning = 60;

Result<std::string> probeHome() {
  return captureOutput({"bash", "-c", kHomeProbe}, Output::Discard);
}

// The absolute folders of the program's PATH, in order: an empty, "." or relative
// entry would have bash run a command lying in the working folder. With none, the
// system's standard path, since bash searches the working folder for an empty or
// unset PATH.
std::string absoluteSearchPath() {
  std::string folders;
  for (const std::string& entry : searchPathEntries()) {
    if (!entry.starts_with('/')) continue;
    if (!folders.empty()) folders += ':';
    folders += entry;
  }
  if (!folders.empty()) return folders;
  std::string standard(confstr(_CS_PATH, nullptr, 0), '\0');
  confstr(_CS_PATH, standard.data(), standard.size());
  standard.pop_back();  // the terminating NUL
  return standard;
}

// The helm regime's environment: HOME, the absolute search path, and the
// program's own KUBECONFIG and HELM_* settings, so that helm reaches the cluster
// kubectl does.
std::vector<std::string> helmEnvironment(const std::string& home) {
  std::vector<std::string> env = {"HOME=" + home, "PATH=" + absoluteSearchPath()};
  for (char** entry = environ; *entry; ++entry) {
    std::string_view variable = *entry;
    if (variable.starts_with("KUBECONFIG=") || variable.starts_with("HELM_"))
      env.emplace_back(variable);
  }
  return env;
}

// The command line as printed: each secret's word shown as "***".
std::string shownLine(std::string line, Secrets secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const Secret& a, const Secret& b) { return a.at > b.at; });
  for (const auto& secret : secrets) {
    if (secret.at <= line.size() && secret.length <= line.size() - secret.at)
      line.replace(secret.at, secret.length, "***");
  }
  return line;
}

// The captured output as printed: each occurrence of a secret's value shown as "***".
std::string shownOutput(std::string text, const Secrets& secrets) {
  for (const auto& secret : secrets) {
    const std::string& value = secret.value;
    if (value.empty()) continue;
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 3))
      text.replace(at, value.size(), "***");
  }
  return text;
}

// commandLineFits, naming the line by the beginning of its printed form.
Status lineFits(const std::string& line, const Secrets& secrets) {
  // The kernel's limit on one argument, MAX_ARG_STRLEN, counts the terminating NUL.
  const size_t limit = static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 32;
  if (line.size() < limit) return std::nullopt;
  return fail("command line too long (" + std::to_string(line.size()) + " bytes, at most " +
              std::to_string(limit - 1) +
              "): " + printedName(beginning(shownLine(line, secrets), kShownBeginning)) + "...");
}

// `lines` joined, each ending in a line feed.
std::string joinedLines(const std::deque<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace

ErrorLinePrefix::ErrorLinePrefix(std::string prefix)
    : previous_(std::exchange(errorLinePrefix, std::move(prefix))) {}

ErrorLinePrefix::~ErrorLinePrefix() { errorLinePrefix = std::move(previous_); }

Status commandLineFits(const std::string& line) { return lineFits(line, {}); }

Status Exec(const std::vector<std::string>& args, const Secrets& secrets) {
  const std::string& line = args.at(0);
  if (auto error = lineFits(line, secrets)) {
    printLine(error->text);
    return error;
  }
  if (planned(shownLine(line, secrets))) return std::nullopt;
  auto home = probeHome();
  if (home.error) return home.error;

  ProcessSpec command;
  command.argv = {"bash", "-c"};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  const bool helmRegime = line.find("helm") != std::string::npos;

  // Standard error is read line by line: masked, relayed at once in the plain
  // regime, its last lines kept for a failure and the log.
  std::deque<std::string> errorLines;
  command.errors = Output::Lines;
  command.onLine = [&](std::string_view raw) {
    std::string shown = shownOutput(std::string(raw), secrets);
    if (!helmRegime) printErrorLine(errorLinePrefix + shown);
    errorLines.push_back(std::move(shown));
    if (errorLines.size() > kErrorLinesKept) errorLines.pop_front();
  };
  if (helmRegime) {
    command.env = helmEnvironment(home.value);
    command.input = Input::Null;
    command.output = Output::Capture;
  } else {
    command.output = Output::Null;
  }

  const auto started = std::chrono::system_clock::now();
  const auto clock = std::chrono::steady_clock::now();
  auto result = runProcess(command);
  const std::string output = shownOutput(result.value, secrets);
  logHostCommand({shownLine(line, secrets), started, std::chrono::steady_clock::now() - clock,
                  result.error ? result.error->text : "0", output, joinedLines(errorLines)});
  if (!helmRegime) return result.error;
  if (result.error) {
    for (const auto& shown : errorLines) printErrorLine(errorLinePrefix + shown);
    printLine("ERR helm  " + shownLine(line, secrets) + " " + result.error->text);
    return result.error;
  }
  if (!output.empty()) printLine("OUTPUT " + output);
  return std::nullopt;
}

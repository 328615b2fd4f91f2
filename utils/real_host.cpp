#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <iterator>
#include <string_view>
#include <utility>

#include "utils/host.h"
#include "utils/interrupt.h"
#include "utils/output.h"
#include "utils/process.h"
#include "utils/run_log.h"
#include "utils/text.h"
#include "utils/waiting.h"

extern char** environ;

namespace {

// Prints HOME exactly: no word splitting, no globbing, no echo option.
constexpr const char* kHomeProbe = "printf '%s' \"$HOME\"";

// How many of a command's last standard error lines are kept, shown on failure and logged.
constexpr size_t kErrorLinesKept = 20;

// The most of a printed output (the Helm regime) kept, its end; and of one the program reads.
constexpr size_t kPrintedOutputKept = 1 << 20;
constexpr size_t kReadOutputLimit = 64 << 20;

// The names of the variables the Helm regime passes on as the program has them:
// the kube configuration, Helm's own settings, and the proxies.
bool passedToHelm(std::string_view variable) {
  for (std::string_view name : {"KUBECONFIG=", "HTTP_PROXY=", "HTTPS_PROXY=", "NO_PROXY=",
                                "http_proxy=", "https_proxy=", "no_proxy="}) {
    if (variable.starts_with(name)) return true;
  }
  return variable.starts_with("HELM_");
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

// `base` with each of `added` (NAME=value) in place of the setting of its name.
std::vector<std::string> withSettings(std::vector<std::string> base,
                                      const std::vector<std::string>& added) {
  for (const std::string& setting : added) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(base, [&](const std::string& entry) { return entry.starts_with(name); });
    base.push_back(setting);
  }
  return base;
}

// The environment of a command: the Helm regime's own, or the program's with the
// command's settings; none to set when the program's is passed on as it is.
std::optional<std::vector<std::string>> environmentFor(const HostCommand& command,
                                                       const std::string& home) {
  std::vector<std::string> base;
  if (command.env == Env::Helm) {
    base = {"HOME=" + home, "PATH=" + absoluteSearchPath()};
    for (char** entry = environ; *entry; ++entry) {
      if (passedToHelm(*entry)) base.emplace_back(*entry);
    }
  } else if (command.settings.empty() && everyCommandSettings().empty()) {
    return std::nullopt;
  } else {
    for (char** entry = environ; *entry; ++entry) base.emplace_back(*entry);
  }
  return withSettings(withSettings(std::move(base), everyCommandSettings()), command.settings);
}

// `lines` joined, each ending in a line feed.
std::string joinedLines(const std::deque<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Why a command failed, from its last standard error lines: from the last line
// that begins with "Error:" or "error:" (helm's, kubectl's) to the end, else the
// last line that is not empty; the lines trimmed, joined by spaces, printable.
std::string lastReason(const std::deque<std::string>& lines) {
  auto from = lines.end();
  for (auto line = lines.begin(); line != lines.end(); ++line) {
    const std::string text = trimSpace(*line);
    if (text.starts_with("Error:") || text.starts_with("error:")) from = line;
  }
  if (from == lines.end()) {
    for (from = lines.end(); from != lines.begin() && trimSpace(*std::prev(from)).empty();) --from;
    if (from == lines.begin()) return "";
    --from;
  }
  std::string reason;
  for (auto line = from; line != lines.end(); ++line) {
    const std::string text = trimSpace(*line);
    if (!text.empty()) reason += (reason.empty() ? "" : " ") + text;
  }
  return printedName(reason);
}

// `name` as found in the absolute folders of the program's PATH, as bash finds
// it in the Helm regime; `name` itself when it holds a slash. An error names a
// program none of them holds.
Result<std::string> inAbsoluteFolders(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name, std::nullopt};
  const std::string folders = absoluteSearchPath();
  for (size_t begin = 0; begin <= folders.size();) {
    size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
    struct stat file;
    if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return {candidate, std::nullopt};
    begin = end + 1;
  }
  return {"", Error{"exec: \"" + name + "\": executable file not found in $PATH"}};
}

ProcessSpec processFor(const HostCommand& command, const std::string& home) {
  ProcessSpec spec;
  spec.argv = command.program;
  if (spec.argv.empty()) spec.argv = {"bash", "-c", command.line.text()};
  spec.env = environmentFor(command, home);
  if (command.input) {
    spec.input = Input::Text;
    spec.inputText = *command.input;
  } else {
    const bool interactive = command.env == Env::Program && command.errors == Errors::Relayed;
    spec.input = interactive ? Input::Inherit : Input::Null;
  }
  const bool printed = command.output == Stdout::Printed;
  if (printed || command.output == Stdout::Capture) {
    spec.output = Output::Capture;
    spec.outputLimit = printed ? kPrintedOutputKept : kReadOutputLimit;
    spec.keepTail = printed;
  } else {
    spec.output = command.output == Stdout::Terminal ? Output::Inherit : Output::Null;
  }
  spec.timeLimit = command.timeLimit;
  return spec;
}

// The real host: every command started, logged and reported here.
class RealHost : public Host {
 public:
  Result<std::string> run(const HostCommand& command) override {
    if (auto error = commandFits(command)) {
      printLine(error->text);
      return {"", error};
    }
    auto result = [&] {
      CommandInFlight inFlight;
      return runLogged(command);
    }();
    endIfInterrupted();
    return result;
  }

  Status write(const FileWrite& files) override { return files.write(); }

  bool plans() const override { return false; }

 private:
  static Result<std::string> runLogged(const HostCommand& command) {
    std::string home;
    if (command.program.empty() || command.env == Env::Helm) {
      ProcessSpec probe;
      probe.argv = {"bash", "-c", kHomeProbe};
      probe.input = Input::Null;
      probe.output = Output::Capture;
      probe.errors = Output::Discard;
      auto probed = runProcess(probe);
      if (probed.error) return {"", probed.error};
      home = probed.value;
    }
    ProcessSpec spec = processFor(command, home);
    // A program of the Helm regime is never one of the working folder's.
    if (!command.program.empty() && command.env == Env::Helm) {
      auto found = inAbsoluteFolders(command.program.front());
      if (found.error) return {"", found.error};
      spec.argv.front() = found.value;
    }
    std::vector<std::string> secrets = command.line.secrets();
    secrets.insert(secrets.end(), command.secrets.begin(), command.secrets.end());
    const bool relayed = command.errors == Errors::Relayed;
    const std::string& prefix = ErrorLinePrefix::current();
    // Standard error is read line by line: masked, relayed at once in the plain
    // regime, its last lines kept for a failure and the log.
    std::deque<std::string> errorLines;
    spec.errors = Output::Lines;
    spec.onLine = [&](std::string_view raw) {
      std::string shown = masked(std::string(raw), secrets);
      if (relayed) printErrorLine(prefix + shown);
      errorLines.push_back(std::move(shown));
      if (errorLines.size() > kErrorLinesKept) errorLines.pop_front();
    };

    const std::string shown = shownCommand(command, SecretInput::Described);
    const auto started = std::chrono::system_clock::now();
    const auto clock = std::chrono::steady_clock::now();
    auto result = [&] {
      const WaitingStyle style = waitingStyle();
      WaitingShown waiting(command.waitingFor, style, waitingInterval(style));
      return runProcess(spec);
    }();
    const std::string output = masked(result.value, secrets);
    std::string status = result.error ? result.error->text : "0";
    if (int sig = interruptSignal())
      status += " (interrupted by signal " + std::to_string(sig) + ")";
    const std::string logged = command.secretOutput.empty() || output.empty()
                                   ? output
                                   : secretDescription(output.size(), command.secretOutput);
    logHostCommand({shown, started, std::chrono::steady_clock::now() - clock, status, logged,
                    joinedLines(errorLines)});
    if (interruptSignal()) return result;
    if (result.error && command.errors == Errors::OnFailure) {
      for (const auto& line : errorLines) printErrorLine(prefix + line);
      printLine("ERR helm  " + command.line.shown() + " " + result.error->text);
    }
    if (result.error && command.reasonInError) {
      const std::string reason = lastReason(errorLines);
      if (!reason.empty()) result.error->text += ": " + reason;
    }
    if (command.output != Stdout::Capture) {
      if (!result.error && !output.empty() && command.output == Stdout::Printed)
        printLine("OUTPUT " + output);
      return {"", result.error};
    }
    return result;
  }
};

}  // namespace

Host& realHost() {
  static RealHost real;
  return real;
}

#include "utils/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "utils/fd.h"
#include "utils/files.h"
#include "utils/interrupt.h"
#include "utils/output.h"
#include "utils/shell.h"

namespace {

constexpr size_t kKeptLogs = 50;

// The most of a command's captured output one entry holds: its end.
constexpr size_t kLoggedOutput = 64 << 10;

struct RunLog {
  bool begun = false;  // beginRunLog was called: a run of the program, not a test of a part
  std::string commandLine;
  std::string action = "run", target;
  bool opened = false;  // made, or tried and failed
  Fd file;
  std::string path;
};

RunLog& theLog() {
  static RunLog log;
  return log;
}

// Guards the log: commands may end on several threads at once.
std::mutex logLock;

// Where this thread's entries are held (RunLogGroup), or null.
thread_local std::string* heldEntries = nullptr;

// "2026-12-25T17:03:25.123Z", or with `compact` "20261225T170325.123Z".
std::string utcTime(std::chrono::system_clock::time_point at, bool compact) {
  const auto since = at.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, compact ? "%Y%m%dT%H%M%S" : "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03ldZ", millis);
  return std::string(text) + fraction;
}

// A command-line word as part of a file name: letters, digits, "." and "-" kept, others "_".
std::string fileNamePart(const std::string& word) {
  std::string part = word.substr(0, 40);
  for (char& c : part) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) c = '_';
  }
  return part;
}

// Removes the oldest logs of `folder` beyond the newest kKeptLogs; names sort by time.
void pruneLogs(const std::string& folder) {
  std::error_code error;
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".log") && entry.is_regular_file(error)) logs.push_back(name);
  }
  if (logs.size() <= kKeptLogs) return;
  std::sort(logs.begin(), logs.end());
  for (size_t i = 0; i + kKeptLogs < logs.size(); ++i)
    std::filesystem::remove(folder + "/" + logs[i], error);
}

void warn(const std::string& what, int err) {
  printErrorLine("tq-k8s: warning: no log of this run: " + what + ": " + std::strerror(err));
}

// Makes the log file, a new one, with the command line as its first line.
void openLog(RunLog& log, std::chrono::system_clock::time_point at) {
  log.opened = true;
  auto folder = stateFolder("log");
  if (!folder) {
    printErrorLine("tq-k8s: warning: no log of this run: HOME is not set");
    return;
  }
  if (auto error = makeFolders(*folder, 0700)) {
    printErrorLine("tq-k8s: warning: no log of this run: " + error->text);
    return;
  }
  if (chmod(folder->c_str(), 0700) != 0) return warn("chmod " + *folder, errno);
  std::string name = utcTime(at, true) + "-" + log.action;
  if (!log.target.empty()) name += "-" + log.target;
  std::string path = *folder + "/" + name + ".log";
  if (auto refused = checkLinksOnPath(path)) {
    printErrorLine("tq-k8s: warning: no log of this run: " + refused->text);
    return;
  }
  int fd = -1;
  for (int n = 2;
       (fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) < 0 &&
       errno == EEXIST && n < 100;
       ++n)
    path = *folder + "/" + name + "-" + std::to_string(n) + ".log";
  if (fd < 0) return warn("open " + path, errno);
  log.file.reset(fd);
  if (fchmod(fd, 0600) != 0) {
    log.file.reset();
    return warn("chmod " + path, errno);
  }
  log.path = path;
  pruneLogs(*folder);
}

void write(RunLog& log, const std::string& text) {
  if (!log.file.valid()) return;
  if (auto err = writeAll(log.file.get(), text)) {
    log.file.reset();
    warn("write " + log.path, *err);
  }
}

// `text` with each line indented by two spaces; a last line feed adds none.
std::string indented(const std::string& text) {
  std::string result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result += "  " + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return result;
}

}  // namespace

void beginRunLog(const std::vector<std::string>& words) {
  RunLog& log = theLog();
  log.begun = true;
  log.commandLine = "tq-k8s";
  bool secretNext = false;
  for (const std::string& word : words) {
    std::string shown = shellArg(word);
    if (secretNext) shown = "***";
    secretNext = word == "-M" || word == "--M";
    if (word.starts_with("-M=") || word.starts_with("--M="))
      shown = word.substr(0, word.find('=') + 1) + "***";
    log.commandLine += " " + shown;
  }
  if (!words.empty()) log.action = fileNamePart(words[0]);
  if (words.size() >= 2 && !words[1].starts_with('-')) log.target = fileNamePart(words[1]);
}

void logHostCommand(const LoggedCommand& command) {
  std::lock_guard lock(logLock);
  RunLog& log = theLog();
  if (!log.begun) return;
  if (!log.opened) {
    openLog(log, command.started);
    write(log, log.commandLine + "\n");
  }
  const double seconds = std::chrono::duration<double>(command.took).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.3f s", seconds);
  std::string entry = "\ncommand: " + command.line + "\nstart: " + utcTime(command.started, false) +
                      "\nduration: " + took + "\nstatus: " + command.status + "\n";
  if (command.output.size() > kLoggedOutput) {
    entry += "output (its last " + std::to_string(kLoggedOutput) + " of " +
             std::to_string(command.output.size()) + " bytes):\n" +
             indented(command.output.substr(command.output.size() - kLoggedOutput));
  } else if (!command.output.empty()) {
    entry += "output:\n" + indented(command.output);
  }
  if (!command.errors.empty()) entry += "errors:\n" + indented(command.errors);
  // An interrupted run may end before the group does: what it holds is written now.
  if (heldEntries && interruptSignal() == 0) {
    *heldEntries += entry;
    return;
  }
  if (heldEntries) {
    entry = *heldEntries + entry;
    heldEntries->clear();
  }
  write(log, entry);
}

RunLogGroup::RunLogGroup() : previous_(std::exchange(heldEntries, &held_)) {}

RunLogGroup::~RunLogGroup() {
  heldEntries = previous_;
  if (held_.empty()) return;
  std::lock_guard lock(logLock);
  write(theLog(), held_);
}

std::optional<std::string> runLogPath() {
  std::lock_guard lock(logLock);
  const RunLog& log = theLog();
  if (log.path.empty()) return std::nullopt;
  return log.path;
}

void printRunLogPath() {
  if (auto path = runLogPath()) printErrorLine("Log: " + *path);
}

/*
 * Makes runs exclude each other through one lock file per resource, its name hashed from the
 * resource's description. The two public functions build that description, which also opens the
 * refusal message, and hand it to lock(). The run that gets the lock writes its pid and command
 * line into the file, and a refused run reads them back through holder().
 */
#include "internal/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "utils/command_line.h"
#include "utils/fd.h"
#include "utils/files.h"
#include "utils/host.h"
#include "utils/text.h"
#include "utils/up_state.h"

namespace {

// This process's command line as shell words, its program by its file name.
std::string ownCommandLine() {
  auto text = readFileIfPresent("/proc/self/cmdline", 1 << 16);
  if (text.error || !text.value) return "";
  std::string line;
  size_t start = 0;
  // Each argument ends in a NUL byte: "/usr/bin/tq-k8s\0up\0" becomes "tq-k8s up".
  for (size_t end; (end = text.value->find('\0', start)) != std::string::npos; start = end + 1) {
    std::string word = text.value->substr(start, end - start);
    if (line.empty()) word = std::filesystem::path(word).filename().string();
    if (!line.empty()) line += ' ';
    line += shownWord(word);
  }
  return line;
}

// Who holds the lock of `fd`, as it wrote itself there: "pid 123 (tq-k8s up)".
std::string holder(int fd) {
  char text[4096];
  const ssize_t size = pread(fd, text, sizeof text, 0);
  std::string written = trimSpace(std::string_view(text, size > 0 ? size_t(size) : 0));
  // The file is empty while a holder has the lock but has not written its line yet.
  if (written.empty()) return "another run";
  const size_t space = written.find(' ');
  return "another run: pid " + printedName(written.substr(0, space)) +
         (space == std::string::npos ? "" : " (" + printedName(written.substr(space + 1)) + ")");
}

// Takes the lock of `what` for the rest of the run; a lock this run holds already is held.
Status lock(const std::string& what) {
  static std::map<std::string, Fd> held;
  // flock treats a second open of the file as another owner, so without the look into `held` a run
  // would refuse itself.
  if (host().plans() || held.count(what)) return std::nullopt;
  auto folder = stateFolder("lock");
  if (!folder) return std::nullopt;
  if (auto error = makeFolders(*folder, 0700)) return error;
  const std::string path = *folder + "/" + sha256Hex(what).substr(0, 32) + ".lock";
  if (auto refused = checkLinksOnPath(path)) return refused;
  // No O_TRUNC: the holder's line must survive a refused run's open. O_CLOEXEC keeps programs this
  // run starts from inheriting the lock and outliving it.
  Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return systemError("open", path, errno);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return systemError("lock", path, errno);
    return fail(what + " is in use by " + holder(fd.get()) + "; try again once it has ended");
  }
  const std::string line = std::to_string(getpid()) + " " + ownCommandLine() + "\n";
  // Cut only once the lock is held, so that no tail of a longer earlier line remains.
  if (ftruncate(fd.get(), 0) != 0) return systemError("write", path, errno);
  if (auto err = writeAll(fd.get(), line)) return systemError("write", path, *err);
  // The static map keeps the descriptor open, and with it the lock.
  held.emplace(what, std::move(fd));
  return std::nullopt;
}

}  // namespace

Status lockWorkingFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return systemError("getcwd", ".", error.value());
  return lock("the working folder " + printedName(folder.string()));
}

Status lockRelease(const Release& release) {
  if (auto error = lockWorkingFolder()) return error;
  if (release.onKindCluster())
    return lock("the cluster " + printedName(release.settings().clusterName));
  return lock("the kube context " + printedName(release.context()));
}

#include "support/isolation.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Marks a report that says why the child could not set itself up.
constexpr char kCannot = '\x01';

bool writeProcFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return file.good();
}

// Gives the calling process a mount namespace of its own whose mounts never
// reach the host's; "" or why not.
std::string privateMounts() {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid != 0 || unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("unshare: ") + std::strerror(errno);
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user into its namespace";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  return "";
}

}  // namespace

ChildEnd inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe failed"};
  pid_t child = fork();
  if (child < 0) return {-1, "fork failed"};
  if (child == 0) {
    close(fds[0]);
    std::string report = body();
    ssize_t written = write(fds[1], report.data(), report.size());
    _exit(written < 0 ? 2 : 0);
  }
  close(fds[1]);
  ChildEnd end;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    end.report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, &end.status, 0);
  return end;
}

std::optional<std::string> onSmallDisk(const Sandbox& sandbox, const std::string& size,
                                       const std::function<std::string()>& scenario,
                                       std::string& why) {
  ChildEnd end = inChild([&]() -> std::string {
    if (std::string failed = privateMounts(); !failed.empty()) return kCannot + failed;
    std::string options = "size=" + size + ",mode=755";
    if (mount("tq-test", sandbox.work().c_str(), "tmpfs", 0, options.c_str()) != 0)
      return kCannot + std::string("mount tmpfs: ") + std::strerror(errno);
    return scenario();
  });
  if (!end.report.empty() && end.report[0] == kCannot) {
    why = end.report.substr(1);
    return std::nullopt;
  }
  return end.report;
}

void fillDisk(const std::string& folder) {
  int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const char zeros[65536] = {};
  while (write(fd, zeros, sizeof zeros) > 0) {
  }
  close(fd);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = getenv(name)) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_, old_->c_str(), 1);
  else
    unsetenv(name_);
}

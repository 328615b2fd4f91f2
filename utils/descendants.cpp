#include "utils/descendants.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// One process of /proc: its pid, its parent's and its process group.
struct ProcessEntry {
  pid_t pid, parent, group;
};

// The most processes one walk looks at, and the most descendants it keeps.
constexpr size_t kMostProcesses = 65536;
constexpr size_t kMostDescendants = 4096;

// The walk's tables: static, as a signal handler uses them; one walk at a time.
ProcessEntry processes[kMostProcesses];
pid_t descendants[kMostDescendants];
std::atomic_flag walking = ATOMIC_FLAG_INIT;

// The descendants a signal was sent to (or reached otherwise), and that signal.
pid_t reached[kMostDescendants];
size_t reachedCount = 0;
int reachedSignal = 0;

bool holds(const pid_t* list, size_t count, pid_t pid) {
  for (size_t i = 0; i < count; ++i)
    if (list[i] == pid) return true;
  return false;
}

void noteReached(pid_t pid) {
  if (reachedCount < kMostDescendants && !holds(reached, reachedCount, pid))
    reached[reachedCount++] = pid;
}

// The decimal number at `text`, its end in `end`; -1 when there is none.
long numberAt(const char* text, const char*& end) {
  long value = -1;
  for (end = text; *end >= '0' && *end <= '9'; ++end)
    value = (value < 0 ? 0 : value * 10) + (*end - '0');
  return value;
}

// Reads the parent and the process group of `pid` from /proc/<pid>/stat:
// "<pid> (<name>) <state> <parent> <group> …", the name holding any character.
bool readEntry(pid_t pid, ProcessEntry& entry) {
  char path[32] = "/proc/";
  char digits[16];
  int length = 0;
  for (long rest = pid; rest > 0; rest /= 10) digits[length++] = static_cast<char>('0' + rest % 10);
  size_t at = 6;
  while (length > 0) path[at++] = digits[--length];
  std::memcpy(path + at, "/stat", 6);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* nameEnd = nullptr;
  for (const char* c = text; *c; ++c)
    if (*c == ')') nameEnd = c;
  if (!nameEnd || nameEnd[1] != ' ' || !nameEnd[2] || nameEnd[3] != ' ') return false;
  const char* end = nullptr;
  const long parent = numberAt(nameEnd + 4, end);
  if (parent < 0 || *end != ' ') return false;
  const long group = numberAt(end + 1, end);
  if (group < 0) return false;
  entry = {pid, static_cast<pid_t>(parent), static_cast<pid_t>(group)};
  return true;
}

// Fills `processes` from /proc; returns how many it holds.
size_t readProcesses() {
  const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t count = 0;
  alignas(8) char buffer[16384];
  while (count < kMostProcesses) {
    const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long offset = 0; offset < n && count < kMostProcesses;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const char* end = nullptr;
      const long pid = numberAt(entry->d_name, end);
      if (pid > 0 && *end == '\0' && readEntry(static_cast<pid_t>(pid), processes[count])) ++count;
    }
  }
  close(fd);
  return count;
}

// Sends `sig` to `entry`'s process if it is still the one found: the child of
// `entry.parent`, or of the program that adopted it since (a kernel without
// pidfds: sent by its pid). Returns whether it was sent; a process gone is as
// good as reached.
bool sendIfStillThere(const ProcessEntry& entry, int sig) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, entry.pid, 0));
  if (pidfd < 0 && errno == ENOSYS) return kill(entry.pid, sig) == 0 || errno == ESRCH;
  if (pidfd < 0) return errno == ESRCH;
  ProcessEntry now;
  const bool same =
      readEntry(entry.pid, now) && (now.parent == entry.parent || now.parent == getpid());
  if (same) syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
  close(pidfd);
  return same;
}

}  // namespace

void adoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void signalDescendants(int sig, const pid_t* groupsReached, size_t groupCount,
                       const pid_t* pidsReached, size_t pidCount) {
  // No handler may start a walk on this thread while it holds the tables.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  while (walking.test_and_set()) sched_yield();
  const int saved = errno;
  if (sig != reachedSignal) {
    reachedCount = 0;
    reachedSignal = sig;
  }
  for (size_t i = 0; i < pidCount; ++i) noteReached(pidsReached[i]);
  const size_t count = readProcesses();
  // The tree grows from the program down, a pass at a time, until a pass adds none.
  size_t found = 0;
  descendants[found++] = getpid();
  for (size_t before = 0; before != found && found < kMostDescendants;) {
    before = found;
    for (size_t i = 0; i < count && found < kMostDescendants; ++i) {
      const ProcessEntry& entry = processes[i];
      if (holds(descendants, found, entry.pid) || !holds(descendants, found, entry.parent))
        continue;
      descendants[found++] = entry.pid;
      if (holds(reached, reachedCount, entry.pid)) continue;
      // One not reached (its parent changed meanwhile) is left for the next walk.
      if (holds(groupsReached, groupCount, entry.group) || sendIfStillThere(entry, sig))
        noteReached(entry.pid);
    }
  }
  errno = saved;
  walking.clear();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void reapChildren(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    if (pid < 0 && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

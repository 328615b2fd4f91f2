#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "utils/interrupt.h"

namespace {

// Length of the folder above path[0, length), or 0 when it has none.
size_t parentLength(const std::string& path, size_t length) {
  if (length == 0) return 0;
  size_t last = path.find_last_not_of('/', length - 1);
  if (last == std::string::npos) return 0;
  size_t slash = path.rfind('/', last);
  return slash == std::string::npos ? 0 : slash;
}

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder part of `path` up to and including its last slash; "" for a bare name.
std::string folderPrefix(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The folder that holds `path`.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Refuses to follow the link `link` (whose status is `info`) in `folder` where
// the kernel's protected_symlinks rule forbids it, whatever the system's
// setting: in a sticky folder that all may write, only a link of this user or
// of the folder's owner is followed.
Status checkLinkOwner(std::string_view operation, const std::string& path, const std::string& link,
                      const std::string& folder, const struct stat& info) {
  struct stat held;
  if (stat(folder.c_str(), &held) != 0) return systemError("stat", folder, errno);
  const bool shared = (held.st_mode & S_ISVTX) && (held.st_mode & S_IWOTH);
  if (!shared || info.st_uid == geteuid() || info.st_uid == held.st_uid) return std::nullopt;
  return Error{std::string(operation) + " " + path + ": not following the symbolic link " + link +
               " of uid " + std::to_string(info.st_uid) + " in the sticky folder " + folder};
}

// The names of `path` between its slashes, empty ones left out.
std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> names;
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// `folder` (text without links in it; "" for the working folder) and `name` joined.
std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder above `folder`, which has no links in it: its last name taken off.
std::string parentOf(const std::string& folder) {
  if (folder == "/") return folder;
  if (folder.empty() || folder == ".") return "..";
  const size_t slash = folder.rfind('/');
  const std::string last = folder.substr(slash == std::string::npos ? 0 : slash + 1);
  if (last == "..") return folder + "/..";
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// Where `path` leads when each symbolic link in it is followed as the kernel
// would, one component after the other (a link's target read from the folder
// that holds it, ".." taken from the folder reached), each link checked by
// checkLinkOwner. Past a component that is missing or no folder the rest stands as written.
Result<std::string> followLinks(const std::string& path, std::string_view operation) {
  std::string done = path.starts_with('/') ? "/" : "";  // resolved, no links in it
  std::deque<std::string> rest = componentsOf(path);
  for (int hops = 0; !rest.empty();) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "." || name == "..") {
      done = name == "." ? joined(done, name) : parentOf(done);
      continue;
    }
    const std::string next = joined(done, name);
    struct stat info;
    if (lstat(next.c_str(), &info) != 0) {
      for (done = next; !rest.empty(); rest.pop_front()) done = joined(done, rest.front());
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      done = next;
      continue;
    }
    if (auto refused = checkLinkOwner(operation, path, next, done.empty() ? "." : done, info))
      return {"", refused};
    if (++hops > 40) return {"", systemError(std::string(operation), path, ELOOP)};
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return {"", systemError("readlink", path, errno)};
    target.resize(static_cast<size_t>(n));
    std::deque<std::string> names = componentsOf(target);
    rest.insert(rest.begin(), names.begin(), names.end());
    if (target.starts_with('/')) done = "/";
  }
  return {done.empty() ? "." : done, std::nullopt};
}

// Opens the existing file `path` for writing, without changing it, to let the
// kernel check what an overwrite would meet (permissions, protected links and
// files); the file opened must be `old`, the one that will be replaced.
Status checkWritable(const std::string& path, const struct stat& old) {
  Fd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return systemError("open", path, errno);
  struct stat opened;
  if (fstat(fd.get(), &opened) != 0) return systemError("stat", path, errno);
  if (opened.st_dev != old.st_dev || opened.st_ino != old.st_ino)
    return Error{"open " + path + ": changed while it was being replaced"};
  return std::nullopt;
}

// Calls `make` with the names ".<name>.<pid>.<n>" beside `target`, n = 0, 1, …,
// while it fails with EEXIST, and leaves the last name tried in `name`. Returns
// whether `make` succeeded.
template <class Make>
bool claimSiblingName(const std::string& target, std::string& name, Make make) {
  std::string prefix = folderPrefix(target) + "." + target.substr(target.rfind('/') + 1) + "." +
                       std::to_string(getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(attempt);
    if (make(name.c_str())) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// A new file, opened for writing with `mode` before the umask, for the content
// of `target`: unnamed in its folder, or where the file system has no unnamed
// files a named one beside it, whose name goes to `named` and to what an
// interrupted run removes.
Fd createTemporary(const std::string& target, mode_t mode, std::string& named) {
  Fd fd(open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  bool made = claimSiblingName(target, named, [&](const char* name) {
    fd.reset(open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    return fd.valid();
  });
  if (made)
    removeIfInterrupted(named);
  else
    named.clear();
  return fd;
}

// Gives the new file the owner and mode of the file it replaces (`old`, when there
// is one), writes `text` into it and flushes it to disk.
Status fillTemporary(int fd, const struct stat* old, std::string_view text,
                     const std::string& path) {
  if (old && fchown(fd, old->st_uid, old->st_gid) != 0 && errno != EPERM)
    return systemError("chown", path, errno);
  if (old && fchmod(fd, old->st_mode & 07777) != 0) return systemError("chmod", path, errno);
  if (auto err = writeAll(fd, text)) return systemError("write", path, *err);
  if (fsync(fd) != 0) return systemError("sync", path, errno);
  return std::nullopt;
}

// Puts the written file in place of `target`: an unnamed one is first linked
// beside it under a name of its own (left in `named`), then that name replaces
// the target.
Status commitTemporary(Fd& fd, std::string& named, const std::string& target,
                       const std::string& path) {
  if (named.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    bool linked = claimSiblingName(target, named, [&](const char* name) {
      return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
    });
    if (!linked) {
      int err = errno;
      named.clear();
      return systemError("link", path, err);
    }
  }
  if (close(fd.release()) != 0) return systemError("close", path, errno);
  if (rename(named.c_str(), target.c_str()) != 0) return systemError("rename", path, errno);
  return std::nullopt;
}

// The rest of the open file `fd` (at `path`), refused when longer than `limit` bytes.
Result<std::string> readAll(int fd, const std::string& path, size_t limit) {
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", systemError("read", path, errno)};
    if (n == 0) return {content, std::nullopt};
    if (static_cast<size_t>(n) > limit - content.size()) {
      constexpr size_t kMiB = size_t{1} << 20;
      const std::string size = limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                                 : std::to_string(limit) + " bytes";
      return {"", Error{systemError("read", path, EFBIG).text + " (more than " + size + ")"}};
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<std::string> stateFolder(const std::string& name) {
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/tq-k8s/" + name;
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::string(home) + "/.local/state/tq-k8s/" + name;
}

Error systemError(const std::string& operation, const std::string& path, int err) {
  return Error{operation + " " + path + ": " + std::strerror(err)};
}

Error notARegularFile(const std::string& path) {
  return Error{"open " + path + ": not a regular file"};
}

Status makeFolders(const std::string& path, mode_t mode) {
  if (auto refused = checkLinksOnPath(path, "mkdir")) return refused;
  // Walk up to the deepest folder that exists, then make the missing ones below it.
  std::vector<size_t> missing;  // lengths of the missing folders' paths, deepest first
  size_t length = path.size();
  do {
    std::string folder = path.substr(0, length);
    struct stat info;
    if (stat(folder.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return systemError("mkdir", folder, ENOTDIR);
      break;
    }
    if (errno == ENAMETOOLONG) return systemError("mkdir", folder, errno);
    missing.push_back(length);
  } while ((length = parentLength(path, length)) > 0);
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    std::string folder = path.substr(0, *made);
    if (mkdir(folder.c_str(), mode) == 0) continue;
    int err = errno;
    if (!isFolder(folder)) return systemError("mkdir", folder, err);
  }
  return std::nullopt;
}

Result<Fd> openForReading(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {Fd(), systemError("open", path, errno)};
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return {Fd(), systemError("stat", path, errno)};
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return {Fd(), notARegularFile(path)};
  return {std::move(fd), std::nullopt};
}

Result<std::string> readFile(const std::string& path) {
  auto opened = openForReading(path);
  if (opened.error) return {"", opened.error};
  return readAll(opened.value.get(), path, SIZE_MAX);
}

Result<std::optional<std::string>> readFileIfPresent(const std::string& path, size_t limit) {
  // A device is refused before it is opened: opening some acts on them.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return {std::nullopt, notARegularFile(path)};
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() && (errno == ENOENT || errno == ENOTDIR)) return {std::nullopt, std::nullopt};
  if (!fd.valid()) return {std::nullopt, systemError("open", path, errno)};
  if (fstat(fd.get(), &info) != 0) return {std::nullopt, systemError("stat", path, errno)};
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return {std::nullopt, notARegularFile(path)};
  auto content = readAll(fd.get(), path, limit);
  if (content.error) return {std::nullopt, content.error};
  return {std::move(content.value), std::nullopt};
}

std::optional<int> writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

Status checkLinksOnPath(const std::string& path, std::string_view operation) {
  return followLinks(path, operation).error;
}

Result<std::string> replacedFile(const std::string& path) { return followLinks(path, "open"); }

namespace {

// How the mode of a new file is taken.
enum class NewMode {
  BeforeUmask,  // reduced by the umask
  Exact,        // as given, whatever the umask
};

// Puts `text` in place of `target`, the file `path` leads to: a new file of
// `mode`, or with `old`, the status of the file it replaces, that one's owner
// and mode; written in full and flushed beside `target`, then renamed over it.
Status writeInPlaceOf(const std::string& target, const std::string& path, std::string_view text,
                      mode_t mode, NewMode newMode, const struct stat* old) {
  std::string named;  // the new file's name while it has one of its own
  Fd fd = createTemporary(target, old ? old->st_mode & 07777 : mode, named);
  if (!fd.valid()) return systemError("create a file in", folderOf(target), errno);
  Status error;
  if (!old && newMode == NewMode::Exact && fchmod(fd.get(), mode) != 0)
    error = systemError("chmod", path, errno);
  if (!error) error = fillTemporary(fd.get(), old, text, path);
  if (!error) {
    endIfInterrupted();
    error = commitTemporary(fd, named, target, path);
  }
  if (error && !named.empty()) unlink(named.c_str());
  keepIfInterrupted(named);
  return error;
}

// The file replacePrivateFile writes for `path`: behind a last link of this user
// or of root, the link itself otherwise; the folders' links followed.
Result<std::string> privateTarget(const std::string& path) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid == geteuid() ||
      link.st_uid == 0)
    return replacedFile(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {path, std::nullopt};
  auto folder = replacedFile(folderOf(path));
  if (folder.error) return folder;
  return {joined(folder.value, path.substr(slash + 1)), std::nullopt};
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view text, mode_t newMode) {
  auto followed = replacedFile(path);
  if (followed.error) return followed.error;
  const std::string& target = followed.value;
  struct stat old;
  bool exists = stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return systemError("open", path, EISDIR);
  if (exists && !S_ISREG(old.st_mode)) return notARegularFile(path);
  if (exists) {
    if (auto error = checkWritable(path, old)) return error;
  }
  return writeInPlaceOf(target, path, text, newMode, NewMode::BeforeUmask, exists ? &old : nullptr);
}

Status replacePrivateFile(const std::string& path, std::string_view text) {
  if (auto refused = checkLinksOnPath(path)) return refused;
  auto followed = privateTarget(path);
  if (followed.error) return followed.error;
  const std::string& target = followed.value;
  struct stat old;
  if (lstat(target.c_str(), &old) == 0 && S_ISDIR(old.st_mode))
    return systemError("open", path, EISDIR);
  if (lstat(target.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
    return notARegularFile(path);
  return writeInPlaceOf(target, path, text, 0600, NewMode::Exact, nullptr);
}

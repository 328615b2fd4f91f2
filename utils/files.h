#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/fd.h"

// tq-k8s's state folder `name`: $XDG_STATE_HOME/tq-k8s/<name>, the state home
// being ~/.local/state when unset or not absolute; none without an absolute HOME.
[[nodiscard]] std::optional<std::string> stateFolder(const std::string& name);

// The error of a failed file operation, worded like the system's:
// "<operation> <path>: <reason>", e.g. "open ./x.env: No such file or directory".
Error systemError(const std::string& operation, const std::string& path, int err);

// "open <path>: not a regular file", for a FIFO, a device or a socket where a file is wanted.
Error notARegularFile(const std::string& path);

// Creates the folder `path` and every missing parent with `mode` (before the
// umask); an existing folder is no error. Returns "mkdir <folder>: <reason>" for
// the first folder that cannot be made (the folders made before it stay); a path
// longer than the system takes, and a link checkLinksOnPath refuses ("mkdir
// <path>: not following …"), are refused before anything is made.
[[nodiscard]] Status makeFolders(const std::string& path, mode_t mode);

// Opens `path` for reading without waiting on a FIFO or a device, and refuses
// anything but a regular file or a folder ("open <path>: not a regular file");
// a folder opens and fails at its first read.
[[nodiscard]] Result<Fd> openForReading(const std::string& path);

// The whole content of the regular file at `path`, or an error such as
// "open ./dev-values.yaml: No such file or directory".
[[nodiscard]] Result<std::string> readFile(const std::string& path);

// The content of the regular file at `path`, of at most `limit` bytes; nothing,
// and no error, when there is no file at `path` (ENOENT, ENOTDIR). Anything else
// that keeps it from being read is an error naming the path: "read ./x: Is a
// directory", "open ./x: not a regular file" (a FIFO or a device, never waited
// on), "open ./x: Permission denied", "read ./x: File too large (more than 16 MiB)".
[[nodiscard]] Result<std::optional<std::string>> readFileIfPresent(const std::string& path,
                                                                   size_t limit);

// Writes all of `text` to `fd`; returns the system's reason on failure.
[[nodiscard]] std::optional<int> writeAll(int fd, std::string_view text);

// Checks `path` before something is written there: every symbolic link the
// kernel would follow in it, one component after the other (folder links,
// relative and absolute, "..", and a link that ends it), must be one the
// kernel's protected_symlinks rule follows, whatever the system's setting: in a
// sticky folder that all may write, a link of another user than this one or the
// folder's owner is refused, "<operation> <path>: not following the symbolic
// link <link> of uid N in the sticky folder <folder>"; more than 40 links give
// "<operation> <path>: Too many levels of symbolic links". A component that is
// missing ends the check.
[[nodiscard]] Status checkLinksOnPath(const std::string& path, std::string_view operation = "open");

// The file replaceFile would write for `path`: where `path` leads with every
// symbolic link in it followed (the file need not exist), or checkLinksOnPath's refusal.
[[nodiscard]] Result<std::string> replacedFile(const std::string& path);

// Replaces the file at `path` (behind its symbolic links, a dangling one
// included) with `text`. A link at any component of the path is followed only
// where checkLinksOnPath lets it be. The new content goes into an
// unnamed file in the same folder (a named one where the file system has none, removed if the run
// is interrupted) that gets its final mode before any byte is written: an existing file's mode and,
// where the program may set it, its owner; `newMode` (before the umask) for a new file. Only then
// is it linked into place, so a failure or an interrupted run leaves the old file as it was and
// nothing beside it. The old file must be writable as for an overwrite; a folder, a FIFO or a
// device is refused. A folder that takes no new file gives "create a file in <folder>: <reason>".
[[nodiscard]] Status replaceFile(const std::string& path, std::string_view text, mode_t newMode);

// Replaces the file at `path` with `text` as a new private file of this user,
// mode 0600 whatever the umask and the old file's mode: where `path` is a
// symbolic link of this user or of root, the file behind it (the link stays),
// else `path` itself, another user's link included; links are followed only
// where checkLinksOnPath lets them be. As replaceFile, the content is written in
// full beside the file replaced and renamed over it, so a failure leaves that
// file as it was. A folder, a FIFO or a device is refused.
[[nodiscard]] Status replacePrivateFile(const std::string& path, std::string_view text);

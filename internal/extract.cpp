#include "internal/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "utils/fd.h"
#include "utils/files.h"
#include "utils/output.h"

namespace {

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Keeps the first failure of a run that goes on past failures.
void keepFirst(Status& first, Status next) {
  if (!first && next) first = std::move(next);
}

// No link is followed, and no FIFO waited on, in the folder written.
constexpr int kOpenFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The error of an open of `name` in `folder` (at `path`) that failed with `err`,
// "<operation> <path>: <reason>"; a symbolic link in its place is named as one.
Error openError(int folder, std::string_view name, const std::string& path, int err,
                const char* operation = "open") {
  struct stat info;
  if (fstatat(folder, name.data(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    return Error{"open " + path + ": a symbolic link, not followed"};
  return systemError(operation, path, err);
}

// Writes one file into the open folder `folder` (at `folderPath`) straight
// from the executable's mapped blob. A new file is created and written. An
// existing regular file is overwritten in place and then cut to the new size:
// the same end state as truncating it first, without the forced writeback some
// file systems start for a file truncated to zero and written again. A link,
// a FIFO or a device in its place is refused.
Status writeFile(int folder, const std::string& folderPath, const AssetNode& file) {
  std::string_view name = assetName(file);
  Fd fd(openat(folder, name.data(), kOpenFlags | O_EXCL, 0666));
  const bool existed = !fd.valid();
  // Whatever stopped the exclusive create, the plain open decides the outcome.
  if (existed) {
    fd.reset(openat(folder, name.data(), kOpenFlags, 0666));
    if (!fd.valid()) return openError(folder, name, joinPath(folderPath, name), errno);
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return systemError("stat", joinPath(folderPath, name), errno);
    if (!S_ISREG(info.st_mode)) return notARegularFile(joinPath(folderPath, name));
  }
  if (!fd.valid()) return systemError("open", joinPath(folderPath, name), errno);
  std::string_view content = assetContent(file);
  if (auto err = writeAll(fd.get(), content))
    return systemError("write", joinPath(folderPath, name), *err);
  if (existed && ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0)
    return systemError("truncate", joinPath(folderPath, name), errno);
  return std::nullopt;
}

// Which nodes one pass over the asset tree writes.
struct Pass {
  unsigned step;   // the bit of the node masks the pass tests
  bool firstOnly;  // only what a whole extraction writes in this step, else all the tree holds

  bool writes(const AssetNode& node) const {
    return (static_cast<unsigned>(firstOnly ? node.writtenIn : node.trees) >> step & 1u) != 0;
  }
  // Whether a later step of the same extraction writes below `directory`.
  bool comesBack(const AssetNode& directory) const {
    return firstOnly && (directory.writtenIn >> (step + 1)) != 0;
  }
};

// One extraction into the folder `dst`, in one or more passes. Each folder is
// opened once and held open while a later pass still writes into it.
class Extraction {
 public:
  explicit Extraction(std::string dst) : dst_(std::move(dst)), folders_(asset_index::nodeCount) {}

  // Writes what `pass` selects of directory `src` of `tree`, creating `dst`
  // and its parents first; returns the first failure.
  Status run(const Pass& pass, AssetTree tree, const std::string& src) {
    if (!root_.valid()) {
      if (auto error = makeFolders(dst_, 0755)) return error;
    }
    const AssetNode* directory = findAsset(tree, src);
    if (!directory) return fail("open " + src + ": file does not exist");
    if (!isAssetDirectory(*directory)) return fail("readdir " + src + ": not a directory");
    if (!root_.valid()) {
      root_.reset(open(dst_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!root_.valid()) return systemError("open", dst_, errno);
    }
    Status error = fill(pass, *directory, root_.get(), dst_);
    if (!pass.comesBack(*directory)) root_.reset();
    return error;
  }

 private:
  Status fill(const Pass& pass, const AssetNode& directory, int folder,
              const std::string& folderPath) {
    Status first;
    for (const AssetNode& child : assetChildren(directory)) {
      if (!pass.writes(child)) continue;
      keepFirst(first, isAssetDirectory(child) ? enter(pass, child, folder, folderPath)
                                               : writeFile(folder, folderPath, child));
    }
    return first;
  }

  // Fills the subfolder for `directory` of the open folder `parent`, creating
  // and opening it on the first visit.
  Status enter(const Pass& pass, const AssetNode& directory, int parent,
               const std::string& parentPath) {
    std::string_view name = assetName(directory);
    std::string path = joinPath(parentPath, name);
    Fd& fd = folders_[static_cast<size_t>(&directory - asset_index::nodes)];
    if (!fd.valid()) {
      if (mkdirat(parent, name.data(), 0755) != 0 && errno != EEXIST)
        return systemError("mkdir", path, errno);
      fd.reset(openat(parent, name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid())
        return openError(parent, name, path, errno, errno == ENOTDIR ? "mkdir" : "open");
    }
    Status error = fill(pass, directory, fd.get(), path);
    if (!pass.comesBack(directory)) fd.reset();
    return error;
  }

  std::string dst_;
  Fd root_;                  // `dst`, held like the folders below it
  std::vector<Fd> folders_;  // by node index, held from the first pass that writes below a
                             // folder to the last
};

}  // namespace

Status ExtractTree(AssetTree tree, const std::string& src, const std::string& dst) {
  return Extraction(dst).run(Pass{tree.index, false}, tree, src);
}

Status ExtractTrees(const std::string& src, const std::string& dst) {
  Extraction extraction(dst);
  Status first;
  for (size_t i = 0; i < FSS.size(); ++i) {
    printText("\rExtract temporary Charts: " + std::to_string(i) + "/11");
    keepFirst(first, extraction.run(Pass{FSS[i].index, true}, FSS[i], src));
  }
  printText("\n");
  return first;
}

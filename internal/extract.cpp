#include "internal/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Writes one file into the open folder `folder` (at `folderPath`) straight
// from the executable's mapped blob. An existing file is overwritten in place
// and then cut to the new size: the same end state as truncating it first,
// without the forced writeback some file systems start for a file truncated
// to zero and written again.
Status writeFile(int folder, const std::string& folderPath, const AssetNode& file) {
  std::string_view name = assetName(file);
  Fd fd(openat(folder, name.data(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return systemError("open", joinPath(folderPath, name), errno);
  std::string_view content = assetContent(file);
  off_t written = 0;
  Status error;
  while (written < static_cast<off_t>(content.size())) {
    ssize_t n =
        write(fd.get(), content.data() + written, content.size() - static_cast<size_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = systemError("write", joinPath(folderPath, name), errno);
      break;
    }
    written += n;
  }
  if (ftruncate(fd.get(), written) != 0 && !error)
    error = systemError("truncate", joinPath(folderPath, name), errno);
  return error;
}

Status extractInto(AssetTree tree, const AssetNode& directory, int folder,
                   const std::string& folderPath);

// Creates the subfolder for `directory` in the open folder `parent` and fills it.
Status extractSubfolder(AssetTree tree, const AssetNode& directory, int parent,
                        const std::string& parentPath) {
  std::string_view name = assetName(directory);
  std::string path = joinPath(parentPath, name);
  if (mkdirat(parent, name.data(), 0755) != 0 && errno != EEXIST)
    return systemError("mkdir", path, errno);
  Fd fd(openat(parent, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return systemError(errno == ENOTDIR ? "mkdir" : "open", path, errno);
  return extractInto(tree, directory, fd.get(), path);
}

Status extractInto(AssetTree tree, const AssetNode& directory, int folder,
                   const std::string& folderPath) {
  Status first;
  for (const AssetNode& child : assetChildren(directory)) {
    if (!tree.holds(child)) continue;
    keepFirst(first, isAssetDirectory(child) ? extractSubfolder(tree, child, folder, folderPath)
                                             : writeFile(folder, folderPath, child));
  }
  return first;
}

}  // namespace

Status ExtractTree(AssetTree tree, const std::string& src, const std::string& dst) {
  if (auto error = makeFolders(dst, 0755)) return error;
  const AssetNode* directory = findAsset(tree, src);
  if (!directory) return fail("open " + src + ": file does not exist");
  if (!isAssetDirectory(*directory)) return fail("readdir " + src + ": not a directory");
  Fd folder(open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return systemError("open", dst, errno);
  return extractInto(tree, *directory, folder.get(), dst);
}

Status ExtractTrees(const std::string& src, const std::string& dst) {
  Status first;
  for (size_t i = 0; i < FSS.size(); ++i) {
    printText("\rExtract temporary Charts: " + std::to_string(i) + "/11");
    keepFirst(first, ExtractTree(FSS[i], src, dst));
  }
  printText("\n");
  return first;
}

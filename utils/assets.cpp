#include "utils/assets.h"

#include <algorithm>

// Written by the build's assembler file: every file's bytes in one blob, and
// per file its offset into the blob and its size.
extern "C" const char tq_asset_blob[];
extern "C" const uint32_t tq_asset_extents[][2];

namespace {

const AssetNode* childNamed(const AssetNode& directory, std::string_view name) {
  auto children = assetChildren(directory);
  auto it = std::lower_bound(
      children.begin(), children.end(), name,
      [](const AssetNode& node, std::string_view n) { return assetName(node) < n; });
  if (it == children.end() || assetName(*it) != name) return nullptr;
  return &*it;
}

}  // namespace

const AssetNode* findAsset(AssetTree tree, std::string_view path) {
  const AssetNode* node = &asset_index::nodes[0];
  size_t slash = path.find('/');
  if (path.substr(0, slash) != assetName(*node)) return nullptr;
  while (node && slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
    slash = path.find('/');
    node = childNamed(*node, path.substr(0, slash));
  }
  return node && tree.holds(*node) ? node : nullptr;
}

std::string_view assetName(const AssetNode& node) {
  return {asset_index::names + node.nameOffset, node.nameSize};
}

std::span<const AssetNode> assetChildren(const AssetNode& directory) {
  return {asset_index::nodes + directory.firstChild, directory.childCount};
}

std::string_view assetContent(const AssetNode& file) {
  if (isAssetDirectory(file)) return {};
  const uint32_t* extent = tq_asset_extents[file.file];
  return {tq_asset_blob + extent[0], extent[1]};
}

Result<std::string> ReadFS(const std::string& filePath) {
  const AssetNode* node = findAsset(FS, filePath);
  if (!node) return {"", Error{"open " + filePath + ": file does not exist"}};
  if (isAssetDirectory(*node)) return {"", Error{"read " + filePath + ": is a directory"}};
  return {std::string(assetContent(*node)), std::nullopt};
}

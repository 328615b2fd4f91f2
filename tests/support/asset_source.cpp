#include "support/asset_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void addFiles(const fs::path& root, const std::string& prefix,
              std::map<std::string, std::string>& files) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[prefix + fs::relative(entry.path(), root).generic_string()] = entry.path().string();
  }
}

}  // namespace

std::map<std::string, std::string> assetSourceFiles() {
  std::map<std::string, std::string> files;
  addFiles(fs::path(TQ_SOURCE_DIR) / "utils/assets", "assets/", files);
  for (const auto& chart : fs::directory_iterator(TQ_CHARTS_DIR)) {
    if (!chart.is_directory()) continue;
    addFiles(chart.path(), "assets/charts/" + chart.path().filename().string() + "/", files);
  }
  return files;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

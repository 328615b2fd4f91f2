#include "utils/assets.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/asset_source.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Walks `tree` through its listings into `files`, checking on the way that
// each listing is in byte order of name and that the tree holds no empty folder.
void walkTree(AssetTree tree, const AssetNode& directory, const std::string& path,
              std::set<std::string>& files) {
  std::vector<std::string_view> names;
  for (const AssetNode& child : assetChildren(directory)) {
    if (!tree.holds(child)) continue;
    names.push_back(assetName(child));
    std::string childPath = path + "/" + std::string(assetName(child));
    if (isAssetDirectory(child)) {
      size_t before = files.size();
      walkTree(tree, child, childPath, files);
      EXPECT_GT(files.size(), before) << "empty folder " << childPath;
    } else {
      files.insert(childPath);
    }
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "listing of " << path;
}

std::set<std::string> treeFiles(AssetTree tree) {
  std::set<std::string> files;
  const AssetNode* root = findAsset(tree, "assets");
  EXPECT_NE(root, nullptr);
  if (root) walkTree(tree, *root, "assets", files);
  return files;
}

// The shapes of the paths each tree holds, written out for the charts at hand.
struct TreeRule {
  AssetTree tree;
  std::vector<std::string> patterns;
};

const std::vector<TreeRule>& treeRules() {
  const std::string plain = "assets/([^/]+/)*[^_./][^/]*";
  const std::string part = "[^/]+";
  static const std::vector<TreeRule> rules = {
      {FS, {plain}},
      {FS1, {"assets/charts/" + part + "/templates/_[^/]*"}},
      {FS2, {"assets/charts/" + part + "/templates/" + part + "/_[^/]*"}},
      {FS3,
       {"assets/charts/" + part + "/charts/" + part + "/templates/_[^/]*",
        "assets/charts/" + part + "/templates/" + part + "/" + part + "/_[^/]*"}},
      {FS4, {"assets/charts/" + part + "/charts/" + part + "/templates/validations/_[^/]*"}},
      {FS5,
       {"assets/charts/" + part + "/charts/" + part + "/charts/" + part + "/templates/_[^/]*"}},
      {FS6,
       {"assets/charts/" + part + "/charts/" + part + "/charts/" + part +
        "/templates/validations/_[^/]*"}},
      {FS7, {"assets/charts/" + part + "/\\.[^/]*"}},
      {FS8, {"assets/charts/" + part + "/src/\\.[^/]*"}},
      {FS9, {"assets/charts/" + part + "/charts/" + part + "/\\.[^/]*"}},
      {FS10, {plain, "assets/\\.helmignore"}},
      {FS11, {"assets/charts/" + part + "/charts/" + part + "/charts/" + part + "/\\.[^/]*"}},
  };
  return rules;
}

// Walks the folders that step `step` of a whole extraction writes below into
// `files`, checking that the step enters no folder it writes nothing into.
void walkWrites(unsigned step, const AssetNode& directory, const std::string& path,
                std::set<std::string>& files) {
  for (const AssetNode& child : assetChildren(directory)) {
    if ((child.writtenIn >> step & 1u) == 0) continue;
    std::string childPath = path + "/" + std::string(assetName(child));
    if (isAssetDirectory(child)) {
      size_t before = files.size();
      walkWrites(step, child, childPath, files);
      EXPECT_GT(files.size(), before) << "enters " << childPath << " for nothing";
    } else {
      files.insert(childPath);
    }
  }
}

size_t nodesBelow(const AssetNode& directory) {
  size_t count = 0;
  for (const AssetNode& child : assetChildren(directory)) count += 1 + nodesBelow(child);
  return count;
}

std::set<std::string> keysOf(const std::map<std::string, std::string>& files) {
  std::set<std::string> keys;
  for (const auto& [path, source] : files) keys.insert(path);
  return keys;
}

}  // namespace

TEST(AssetTrees, EachTreeHoldsTheFilesItsRuleSelects) {
  const auto sources = keysOf(assetSourceFiles());
  for (const TreeRule& rule : treeRules()) {
    SCOPED_TRACE("tree " + std::to_string(rule.tree.index));
    std::set<std::string> expected;
    for (const auto& path : sources) {
      if (std::any_of(rule.patterns.begin(), rule.patterns.end(),
                      [&](const std::string& pattern) { return RE2::FullMatch(path, pattern); })) {
        expected.insert(path);
      }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(treeFiles(rule.tree), expected);
  }
}

TEST(AssetTrees, TogetherHoldEveryFileAndShareOnlyThePlainOnes) {
  const auto sources = keysOf(assetSourceFiles());
  std::set<std::string> all;
  for (AssetTree tree : FSS) {
    auto files = treeFiles(tree);
    all.insert(files.begin(), files.end());
  }
  EXPECT_EQ(all, sources);

  auto plain = treeFiles(FS);
  auto again = treeFiles(FS10);
  plain.insert("assets/.helmignore");
  EXPECT_EQ(again, plain);

  std::set<std::string> seen = again;
  for (AssetTree tree : FSS) {
    if (tree.index == FS.index || tree.index == FS10.index) continue;
    for (const auto& path : treeFiles(tree))
      EXPECT_TRUE(seen.insert(path).second) << path << " twice";
  }
}

TEST(AssetTrees, AWholeExtractionWritesEachFileInTheFirstStepWhoseTreeHoldsIt) {
  std::set<std::string> earlier;
  for (AssetTree tree : FSS) {
    SCOPED_TRACE("step " + std::to_string(tree.index));
    std::set<std::string> expected;
    for (const auto& path : treeFiles(tree)) {
      if (earlier.insert(path).second) expected.insert(path);
    }
    std::set<std::string> written;
    walkWrites(tree.index, asset_index::nodes[0], "assets", written);
    EXPECT_EQ(written, expected);
  }
  EXPECT_EQ(1 + nodesBelow(asset_index::nodes[0]), asset_index::nodeCount);
}

TEST(AssetTrees, FilesHoldTheirSourceBytes) {
  for (const auto& [path, source] : assetSourceFiles()) {
    const AssetNode* node = nullptr;
    for (AssetTree tree : FSS) {
      if (!node) node = findAsset(tree, path);
    }
    ASSERT_NE(node, nullptr) << path;
    EXPECT_EQ(assetContent(*node), fileBytes(source)) << path;
  }
}

TEST(ReadFS, ReadsFilesOfTheFirstTreeOnly) {
  const std::string charts = TQ_CHARTS_DIR;
  struct Case {
    std::string path;
    std::string source;  // empty when an error is expected
    std::string error;
  };
  const std::vector<Case> cases = {
      {"assets/Chart.yaml", std::string(TQ_SOURCE_DIR) + "/utils/assets/Chart.yaml", ""},
      {"assets/charts/loki/scenarios/images/img.png", charts + "/loki/scenarios/images/img.png",
       ""},
      {"assets/.helmignore", "", "open assets/.helmignore: file does not exist"},
      {"assets/charts/nats/templates/_helpers.tpl", "",
       "open assets/charts/nats/templates/_helpers.tpl: file does not exist"},
      {"assets/missing.yaml", "", "open assets/missing.yaml: file does not exist"},
      {"Chart.yaml", "", "open Chart.yaml: file does not exist"},
      {"assets//Chart.yaml", "", "open assets//Chart.yaml: file does not exist"},
      {"assets/Chart.yaml/x", "", "open assets/Chart.yaml/x: file does not exist"},
      {"assets/charts", "", "read assets/charts: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = ReadFS(c.path);
    if (c.source.empty()) {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->text, c.error);
      EXPECT_EQ(result.value, "");
    } else {
      EXPECT_FALSE(result.error);
      EXPECT_EQ(result.value, fileBytes(c.source));
    }
  }
}

// A "_" or "." file at a depth no tree covers would never be extracted: the
// index generator refuses it.
TEST(AssetIndex, FileNoTreeCoversStopsTheBuild) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string uncovered;  // empty when the index is generated
  };
  const std::vector<Case> cases = {
      {"covered",
       {"Chart.yaml", ".helmignore", "charts/a/templates/_h.tpl", "charts/a/.helmignore"},
       ""},
      {"helper beside the platform templates",
       {"Chart.yaml", "templates/_helpers.tpl"},
       "templates/_helpers.tpl"},
      {"dot file in a chart's templates",
       {"Chart.yaml", "charts/a/charts/b/templates/.keep"},
       "charts/a/charts/b/templates/.keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeText(fs::path(dir.path()) / "file", "x");
    std::string list;
    for (const auto& path : c.paths) list += path + "\t" + dir.path() + "/file\n";
    writeText(fs::path(dir.path()) / "files.txt", list);
    RunResult run =
        runIn(".",
              {TQ_CMAKE_COMMAND, "-DLIST=" + dir.path() + "/files.txt", "-DOUT_DIR=" + dir.path(),
               "-P", std::string(TQ_SOURCE_DIR) + "/cmake/asset-index.cmake"},
              inheritedEnvironment());
    const std::string output = run.out + run.err;
    if (c.uncovered.empty()) {
      EXPECT_EQ(run.status, 0) << output;
      EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "asset_index.cpp"));
      EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "asset_blob.s"));
    } else {
      ASSERT_NE(run.status, 0);
      EXPECT_NE(output.find("fit no extraction step"), std::string::npos) << output;
      EXPECT_NE(output.find(c.uncovered), std::string::npos) << output;
      EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "asset_index.cpp"));
    }
  }
}

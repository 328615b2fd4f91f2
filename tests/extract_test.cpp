#include "internal/extract.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/asset_source.h"
#include "support/chart_helm.h"
#include "support/chart_query.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/fd.h"
#include "utils/manifest.h"

namespace fs = std::filesystem;

namespace {

// The files below `folder` by their path inside the asset tree ("assets/...").
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files["assets/" + fs::relative(entry.path(), folder).generic_string()] =
          fileBytes(entry.path());
    }
  }
  return files;
}

// Expects `folder` to hold every file of the asset tree with its bytes, except `skipped`.
void expectWholeTree(const fs::path& folder, const std::set<std::string>& skipped = {}) {
  auto written = filesUnder(folder);
  for (const auto& [path, source] : assetSourceFiles()) {
    if (skipped.count(path)) continue;
    auto it = written.find(path);
    if (it == written.end()) {
      ADD_FAILURE() << path << " not written";
      continue;
    }
    EXPECT_EQ(it->second, fileBytes(source)) << path;
  }
}

std::string progressText() {
  std::string text;
  for (int i = 0; i <= 11; ++i) text += "\rExtract temporary Charts: " + std::to_string(i) + "/11";
  return text + "\n";
}

// Runs `tq-k8s extract charts` in the sandbox's working folder under `mask`;
// returns what it printed. Extraction runs no host command; a failed one ends with 1.
std::string extractCharts(const Sandbox& sandbox, mode_t mask = 022) {
  mode_t previous = umask(mask);
  RunResult result = sandbox.run({"extract", "charts"});
  umask(previous);
  EXPECT_EQ(result.status, result.out.find("\nERROR ") == std::string::npos ? 0 : 1);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(sandbox.commandLines().empty());
  EXPECT_TRUE(sandbox.calls().empty());
  return result.out;
}

class ExtractTreeTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root{dir.path()};
};

}  // namespace

TEST_F(ExtractTreeTest, EachStepWritesItsTreeAndTheStepsTogetherWriteEveryFile) {
  std::map<std::string, std::string> all;
  for (size_t i = 0; i < FSS.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const fs::path folder = root / ("step" + std::to_string(i));
    EXPECT_FALSE(ExtractTree(FSS[i], "assets", folder.string()));
    auto files = filesUnder(folder);
    EXPECT_FALSE(files.empty());
    bool helpers = false;
    for (const auto& [path, content] : files) {
      if (fs::path(path).filename().string().front() == '_') helpers = true;
    }
    EXPECT_EQ(helpers, i >= 1 && i <= 6);
    EXPECT_EQ(files.count("assets/.helmignore"), i == 10 ? 1u : 0u);
    all.insert(files.begin(), files.end());
  }
  std::map<std::string, std::string> expected;
  for (const auto& [path, source] : assetSourceFiles()) expected[path] = fileBytes(source);
  EXPECT_EQ(all, expected);
}

TEST_F(ExtractTreeTest, FailuresAreReportedAndEverythingElseIsWritten) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string error;  // "@" stands for the destination folder
    std::set<std::string> skipped;
  };
  const std::vector<Case> cases = {
      {"missing parents", [](const fs::path&) {}, "", {}},
      {"destination is a file",
       [](const fs::path& dst) {
         fs::create_directories(dst.parent_path());
         writeText(dst, "mine");
       },
       "mkdir @: Not a directory",
       {}},
      {"folder where a file belongs",
       [](const fs::path& dst) { fs::create_directories(dst / "Chart.yaml"); },
       "open @/Chart.yaml: Is a directory",
       {"assets/Chart.yaml"}},
      {"file where a folder belongs",
       [](const fs::path& dst) {
         fs::create_directories(dst / "charts");
         writeText(dst / "charts/nats", "mine");
       },
       "mkdir @/charts/nats: Not a directory",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const fs::path dst = fs::path(here.path()) / "a/b/velmora-chart";
    c.prepare(dst);
    auto error = ExtractTree(FS, "assets", dst.string());
    std::string expected = c.error;
    if (auto at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, dst.string());
    EXPECT_EQ(error ? error->text : "", expected);
    if (c.name == "destination is a file") {
      EXPECT_EQ(fileBytes(dst), "mine");
      continue;
    }
    auto written = filesUnder(dst);
    for (const auto& [path, source] : assetSourceFiles()) {
      bool inFS = findAsset(FS, path) != nullptr;
      bool belowFile =
          c.name == "file where a folder belongs" && path.rfind("assets/charts/nats/", 0) == 0;
      if (!inFS || c.skipped.count(path) || belowFile) continue;
      EXPECT_EQ(written[path], fileBytes(source)) << path;
    }
  }
}

// Another user's link at an inner component of the destination, in a sticky
// folder all may write, is not followed: nothing is made where it leads.
TEST_F(ExtractTreeTest, FollowsNoOtherUsersLinkOnTheWayToTheDestination) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const fs::path sticky = root / "sticky", theirs = root / "theirs";
  fs::create_directories(sticky);
  fs::create_directories(theirs);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
  fs::create_symlink(theirs, sticky / "velmora");
  ASSERT_EQ(lchown((sticky / "velmora").c_str(), 1234, 1234), 0);
  const std::string dst = (sticky / "velmora/velmora-chart").string();

  auto error = ExtractTree(FS, "assets", dst);

  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "mkdir " + dst + ": not following the symbolic link " +
                             (sticky / "velmora").string() + " of uid 1234 in the sticky folder " +
                             sticky.string());
  EXPECT_TRUE(fs::is_empty(theirs));
}

TEST_F(ExtractTreeTest, SourceOutsideTheTreeIsAnError) {
  auto error = ExtractTree(FS1, "assets/charts/missing", (root / "out").string());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "open assets/charts/missing: file does not exist");
  error = ExtractTree(FS, "assets/Chart.yaml", (root / "out").string());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "readdir assets/Chart.yaml: not a directory");
}

TEST(ExtractCharts, WritesTheWholeTreeWithModesReducedByTheUmask) {
  struct Case {
    mode_t umask;
    unsigned folderMode;
    unsigned fileMode;
  };
  for (const auto& c : std::vector<Case>{{022, 0755, 0644}, {000, 0755, 0666}, {027, 0750, 0640}}) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    Sandbox sandbox;
    EXPECT_EQ(extractCharts(sandbox, c.umask), progressText());
    const fs::path chart = fs::path(sandbox.work()) / "velmora-chart";
    expectWholeTree(chart);
    EXPECT_EQ(modeOf(chart), c.folderMode);
    for (const auto& entry : fs::recursive_directory_iterator(chart)) {
      EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? c.folderMode : c.fileMode)
          << entry.path();
    }
  }
}

TEST(ExtractCharts, SecondRunRestoresEditsKeepsAddedFilesAndModes) {
  Sandbox sandbox;
  const fs::path chart = fs::path(sandbox.work()) / "velmora-chart";
  EXPECT_EQ(extractCharts(sandbox), progressText());

  writeText(chart / "Chart.yaml", std::string(10000, 'x'));  // longer than the original
  writeText(chart / "charts/nats/Chart.yaml", "short");      // shorter
  fs::remove(chart / "charts/loki/templates/_helpers.tpl");  // gone
  fs::permissions(chart / "charts/nats/values.yaml",
                  fs::perms::owner_read | fs::perms::owner_write);
  writeText(chart / "notes.txt", "mine");
  writeText(chart / "charts/nats/templates/extra.yaml", "mine too");

  EXPECT_EQ(extractCharts(sandbox), progressText());
  expectWholeTree(chart);
  EXPECT_EQ(fileBytes(chart / "notes.txt"), "mine");
  EXPECT_EQ(fileBytes(chart / "charts/nats/templates/extra.yaml"), "mine too");
  EXPECT_EQ(modeOf(chart / "charts/nats/values.yaml"), 0600u);
}

namespace {

// What inotify reports of one folder and, when asked, of every folder below it
// at the time of watching: opens and creations by path relative to the folder
// ("" is the folder itself).
class FolderWatch {
 public:
  FolderWatch(const fs::path& folder, bool below) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_TRUE(fd_.valid()) << std::strerror(errno);
    // Listed before watching: the listing opens them too.
    std::vector<fs::path> folders;
    if (below) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) folders.push_back(entry.path());
      }
    }
    add(folder, "");
    for (const auto& path : folders) add(path, fs::relative(path, folder).generic_string());
  }

  std::map<std::string, int> opens, creations;

  // Counts the events that arrived so far.
  void collect() {
    alignas(inotify_event) char buffer[65536];
    ssize_t n;
    while ((n = read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u) << "events lost";
        const std::string& folder = paths_[event->wd];
        std::string name = event->len ? event->name : "";
        // A watched subfolder's own opens are counted through its parent.
        if (name.empty() && !folder.empty()) continue;
        std::string path = folder.empty() ? name : name.empty() ? folder : folder + "/" + name;
        if (event->mask & IN_OPEN) ++opens[path];
        if (event->mask & IN_CREATE) ++creations[path];
      }
    }
    EXPECT_EQ(errno, EAGAIN);
  }

 private:
  void add(const fs::path& folder, const std::string& path) {
    int wd = inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_CREATE);
    EXPECT_GE(wd, 0) << folder << ": " << std::strerror(errno);
    paths_[wd] = path;
  }

  Fd fd_;
  std::map<int, std::string> paths_;
};

}  // namespace

// However many steps hold a file or pass through a folder, the file is opened
// and written once and the folder opened once.
TEST(ExtractCharts, OpensEachFileAndFolderOnce) {
  std::map<std::string, int> everyPathOnce{{"", 1}};
  for (const auto& [path, source] : assetSourceFiles()) {
    for (fs::path at = fs::path(path).lexically_relative("assets"); !at.empty();
         at = at.parent_path()) {
      everyPathOnce[at.generic_string()] = 1;
    }
  }
  std::map<std::string, int> topLevelOnce;
  for (const AssetNode& node : assetChildren(asset_index::nodes[0]))
    topLevelOnce[std::string(assetName(node))] = 1;
  std::map<std::string, int> topLevelOpens = topLevelOnce;
  topLevelOpens[""] = 1;

  struct Case {
    std::string name;
    bool complete;  // the folder holds a whole extraction already, and every folder is watched
    std::map<std::string, int> opens, creations;
  };
  const std::vector<Case> cases = {
      {"empty chart folder", false, topLevelOpens, topLevelOnce},
      {"complete chart folder", true, everyPathOnce, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const fs::path chart = fs::path(sandbox.work()) / "velmora-chart";
    fs::create_directory(chart);
    if (c.complete) {
      EXPECT_EQ(extractCharts(sandbox), progressText());
    }
    FolderWatch watch(chart, c.complete);
    EXPECT_EQ(extractCharts(sandbox), progressText());
    watch.collect();
    EXPECT_EQ(watch.opens, c.opens);
    EXPECT_EQ(watch.creations, c.creations);
    expectWholeTree(chart);
  }
}

TEST(ExtractCharts, ReportsWhatCouldNotBeWritten) {
  const std::string help = Sandbox().run({"help", "charts"}).out;
  ASSERT_FALSE(help.empty());
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string error;
    std::set<std::string> skipped;
    bool nothingWritten;
  };
  const std::vector<Case> cases = {
      {"chart folder is a file",
       [](const fs::path& chart) { writeText(chart, "mine"); },
       "ERROR mkdir ./velmora-chart: Not a directory\n",
       {},
       true},
      {"folder where a file belongs",
       [](const fs::path& chart) { fs::create_directories(chart / "charts/nats/Chart.yaml"); },
       "ERROR open ./velmora-chart/charts/nats/Chart.yaml: Is a directory\n",
       {"assets/charts/nats/Chart.yaml"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const fs::path chart = fs::path(sandbox.work()) / "velmora-chart";
    c.prepare(chart);
    EXPECT_EQ(extractCharts(sandbox), progressText() + help + c.error);
    if (c.nothingWritten) {
      EXPECT_EQ(fileBytes(chart), "mine");
    } else {
      expectWholeTree(chart, c.skipped);
    }
  }
}

// An existing chart folder's links are never followed, nor its FIFOs waited on:
// each is refused by name and everything else is written; the chart folder
// itself may be a link only where the sticky-folder rule lets it be followed.
TEST(ExtractCharts, FollowsNoLinkItDidNotMake) {
  const std::string help = Sandbox().run({"help", "charts"}).out;
  ASSERT_FALSE(help.empty());
  std::set<std::string> templates;
  for (const auto& [path, source] : assetSourceFiles()) {
    if (path.starts_with("assets/templates/")) templates.insert(path);
  }
  struct Case {
    std::string name;
    std::function<void(const fs::path& chart, const fs::path& theirs)> prepare;
    std::string error;  // "" when every file is written
    std::set<std::string> skipped;
    bool root = false;  // needs root to give a link to another user
  };
  const std::vector<Case> cases = {
      {"a link where a file belongs",
       [](const fs::path& chart, const fs::path& theirs) {
         fs::create_directories(chart);
         fs::create_symlink(theirs / "file", chart / "Chart.yaml");
       },
       "ERROR open ./velmora-chart/Chart.yaml: a symbolic link, not followed\n",
       {"assets/Chart.yaml"}},
      {"a dangling link where a file belongs",
       [](const fs::path& chart, const fs::path& theirs) {
         fs::create_directories(chart);
         fs::create_symlink(theirs / "new", chart / "Chart.yaml");
       },
       "ERROR open ./velmora-chart/Chart.yaml: a symbolic link, not followed\n",
       {"assets/Chart.yaml"}},
      {"a link where a folder belongs",
       [](const fs::path& chart, const fs::path& theirs) {
         fs::create_directories(chart);
         fs::create_symlink(theirs, chart / "templates");
       },
       "ERROR open ./velmora-chart/templates: a symbolic link, not followed\n", templates},
      {"a FIFO where a file belongs",
       [](const fs::path& chart, const fs::path&) {
         fs::create_directories(chart);
         ASSERT_EQ(mkfifo((chart / "Chart.yaml").c_str(), 0600), 0);
       },
       "ERROR open ./velmora-chart/Chart.yaml: not a regular file\n",
       {"assets/Chart.yaml"}},
      {"this user's link as the chart folder",
       [](const fs::path& chart, const fs::path& theirs) { fs::create_symlink(theirs, chart); },
       "",
       {}},
      {"another user's link as the chart folder, in a sticky folder",
       [](const fs::path& chart, const fs::path& theirs) {
         ASSERT_EQ(chmod(chart.parent_path().c_str(), 01777), 0);
         fs::create_symlink(theirs, chart);
         ASSERT_EQ(lchown(chart.c_str(), 1234, 1234), 0);
       },
       "ERROR mkdir ./velmora-chart: not following the symbolic link ./velmora-chart of uid 1234 "
       "in the sticky folder .\n",
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root && geteuid() != 0) continue;  // another user's link needs root
    Sandbox sandbox;
    const fs::path chart = fs::path(sandbox.work()) / "velmora-chart";
    const fs::path theirs = fs::path(sandbox.root()) / "theirs";
    fs::create_directories(theirs);
    writeText(theirs / "file", "theirs\n");
    if (c.root) {
      ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
    }
    c.prepare(chart, theirs);

    EXPECT_EQ(extractCharts(sandbox), progressText() + (c.error.empty() ? "" : help + c.error));

    EXPECT_EQ(fileBytes(theirs / "file"), "theirs\n");
    if (c.root) {
      EXPECT_EQ(namesIn(theirs), std::vector<std::string>{"file"});
    } else if (fs::is_symlink(chart)) {
      expectWholeTree(theirs);
    } else {
      expectWholeTree(chart, c.skipped);
      EXPECT_EQ(namesIn(theirs), std::vector<std::string>{"file"});
    }
  }
}

namespace {

// Runs helm with its homes inside `home` so that nothing of the host is read or written.
RunResult runHelm(const std::string& helm, const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), helm);
  return runIn(".", args,
               {{"HOME", home},
                {"PATH", "/usr/bin:/bin"},
                {"HELM_CACHE_HOME", home + "/cache"},
                {"HELM_CONFIG_HOME", home + "/config"},
                {"HELM_DATA_HOME", home + "/data"}});
}

class HelmTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    helm = helmBinary(GetParam());
    if (access(helm.c_str(), X_OK) != 0) {
      if (std::getenv("CI")) FAIL() << "no helm " << GetParam() << " under " << TQ_HELM_CACHE;
      GTEST_SKIP() << "no helm " << GetParam() << " under " << TQ_HELM_CACHE
                   << " (scripts/fetch-helm)";
    }
    ASSERT_EQ(extractCharts(sandbox), progressText());
  }

  Sandbox sandbox;
  std::string helm;
  fs::path chart{fs::path(sandbox.work()) / "velmora-chart"};
};

}  // namespace

TEST_P(HelmTest, DependencyListShowsEveryChartUnpacked) {
  auto listing = runHelm(helm, sandbox.home(), {"dependency", "list", chart.string()});
  ASSERT_EQ(listing.status, 0) << listing.out << listing.err;
  std::istringstream lines(listing.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("NAME", 0), 0u) << line;

  auto manifest = decodeChart(fileBytes(chart / "Chart.yaml"));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->Dependencies.size(), 12u);
  for (const Dependency& dependency : manifest->Dependencies) {
    SCOPED_TRACE(dependency.Name);
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    std::string name, version, repository, status;
    fields >> name >> version >> repository >> status;
    EXPECT_EQ(name, dependency.Name);
    EXPECT_EQ(version, dependency.Version);
    EXPECT_EQ(repository, dependency.Repository);
    EXPECT_EQ(status, "unpacked");
  }
}

// The platform's seed templates inside the mongodb chart render with Helm; the
// map holds the chart's start_files/<name>/*.json, by base name, and the Job that
// imports them is there only when there is something to import.
TEST_P(HelmTest, MongoSeedTemplatesRender) {
  const fs::path mongodb = chart / "charts/mongodb";
  fs::create_directories(mongodb / "start_files/demo");
  fs::create_directories(mongodb / "start_files/other");
  fs::create_directories(mongodb / "start_files/empty");
  const std::string users = "[\n  {\"name\": \"ada\"}\n]\n";
  writeText(mongodb / "start_files/demo/users.json", users);
  writeText(mongodb / "start_files/demo/notes.txt", "not json");
  writeText(mongodb / "start_files/other/skip.json", "[]");
  writeText(mongodb / "start_files/empty/notes.txt", "not json");

  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> data;
    bool job;
  };
  const std::vector<Case> cases = {
      {"no name set", {}, {}, false},
      {"name without JSON files", {"--set", "name=empty"}, {}, false},
      {"name set", {"--set", "name=demo"}, {{"users.json", users}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"template", "seed", mongodb.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto rendered = runHelm(helm, sandbox.home(), args);
    ASSERT_EQ(rendered.status, 0) << rendered.out << rendered.err;
    std::map<std::string, YamlNode> seeds;  // by kind, the objects named mongo-seed*
    const auto docs = readYamlDocuments(rendered.out);
    ASSERT_FALSE(docs.error) << docs.error->text;
    for (const YamlNode& doc : docs.value) {
      if (doc.isMap() && doc["metadata"]["name"].text().starts_with("mongo-seed"))
        seeds[doc["kind"].text()] = doc;
    }
    ASSERT_EQ(seeds.count("ConfigMap"), 1u) << rendered.out;
    EXPECT_EQ(seeds["ConfigMap"]["metadata"]["name"].text(), "mongo-seed-data");
    std::map<std::string, std::string> data;
    for (const auto& item : seeds["ConfigMap"]["data"].entries())
      data[item.first.text()] = item.second.text();
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(seeds.count("Job"), c.job ? 1u : 0u);
    if (c.job) {
      EXPECT_EQ(seeds["Job"]["metadata"]["name"].text(), "mongo-seed");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Helm, HelmTest, ::testing::Values("v3", "v4"));

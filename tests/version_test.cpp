#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/settings.h"

namespace {

// The top-level "version: " of the chart manifest in the source tree.
std::string chartVersion() {
  std::string manifest = readText(std::string(TQ_SOURCE_DIR) + "/utils/assets/Chart.yaml");
  size_t at = manifest.find("\nversion: ") + 10;
  return manifest.substr(at, manifest.find('\n', at) - at);
}

// Its own version, the embedded chart's and the pinned ones, whatever follows the word.
TEST(Version, ShowsItsOwnTheChartsAndThePinnedVersions) {
  const std::string expected = std::string("tq-k8s ") + TQ_PROJECT_VERSION + "\nvelmora chart " +
                               chartVersion() + "\nkind " + settings::kKindVersion +
                               "\nkind node image " + settings::kKindNodeImage + "\ncert-manager " +
                               settings::kCertManagerVersion + "\nadmiralty " +
                               settings::kAdmiraltyVersion + "\n";
  Sandbox sandbox;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, std::vector<std::string>{"version", "-r", "x"}}) {
    RunResult result = sandbox.run(args);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
  EXPECT_TRUE(sandbox.calls().empty());
}

}  // namespace

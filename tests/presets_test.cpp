// Each shipped preset, copied into place as a release's values file, drives
// `create cluster` and `create helm` (with the fake host tools).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/chart_query.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "utils/assets.h"

namespace fs = std::filesystem;

namespace {

struct Preset {
  std::string release;  // the preset's env, used as release and namespace
  std::string host;
  std::string containerPort, hostPort;
};

const Preset kPresets[] = {
    {"dev", "velmora.localhost", "30950", "80"},
    {"test", "velmora.localhost", "30951", "443"},
    {"prod", "velmora.example.com", "30951", "443"},
    {"exemple", "myhost", "30951", "443"},
};

// A sandbox holding the preset of `release` as ./<release>-values.yaml, copied
// from the chart folder that `tq-k8s extract charts` writes.
void placePreset(Sandbox& sandbox, const std::string& release) {
  sandbox.run({"extract", "charts"});
  const std::string values = release + "-values.yaml";
  sandbox.writeFile(values, sandbox.readFile("velmora-chart/values/" + values));
  fs::remove_all(sandbox.work() + "/velmora-chart");
}

class PresetTest : public testing::Test {
 protected:
  void SetUp() override {
    if (ReadFS("assets/values/dev-values.yaml").error)
      GTEST_SKIP() << "the asset tree is not embedded";
  }
};

}  // namespace

TEST_F(PresetTest, CreatesTheKindCluster) {
  for (const auto& p : kPresets) {
    SCOPED_TRACE(p.release);
    Sandbox sandbox;
    sandbox.makeKubeFolder();
    placePreset(sandbox, p.release);
    ASSERT_NE(sandbox.readFile(p.release + "-values.yaml"), "");

    RunResult result = sandbox.run({"create", "cluster", "-r", p.release});

    EXPECT_EQ(result.out, "[WARNING] New cluster should be merged into your current config !\n");
    const std::vector<std::string> lines = sandbox.commandLines();
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{kRegistryInspection, kRegistryRun,
                                        "sudo fuser -k -TERM " + p.hostPort + "/tcp"}));
    EXPECT_TRUE(lines.back().starts_with("kubectl apply --context kind-velmora -f - <<'EOF'\n"))
        << lines.back();
    auto kind = sandbox.calls("kind");
    ASSERT_EQ(kind.size(), 1u);
    EXPECT_EQ(kind[0].args, (std::vector<std::string>{"create", "cluster", "--name", "velmora",
                                                      "--wait", "0", "--config=-"}));
    YamlNode config = yamlOf(kind[0].input);
    EXPECT_EQ(config["name"].text(), "velmora");
    YamlNode mapping = config["nodes"][0]["extraPortMappings"][0];
    EXPECT_EQ(mapping["containerPort"].text(), p.containerPort);
    EXPECT_EQ(mapping["hostPort"].text(), p.hostPort);
    EXPECT_TRUE(mapping["hostPort"].plain());  // a number, not a quoted text
  }
}

TEST_F(PresetTest, InstallsTheReleaseAndMapsItsHost) {
  for (const auto& p : kPresets) {
    SCOPED_TRACE(p.release);
    Sandbox sandbox;
    placePreset(sandbox, p.release);

    RunResult result = sandbox.run({"create", "helm", "-r", p.release, "-n", p.release});

    EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("left unchanged"), std::string::npos) << result.out;
    auto helm = sandbox.calls("helm");
    ASSERT_FALSE(helm.empty());
    const std::vector<std::string> release = {"upgrade",
                                              "--install",
                                              p.release,
                                              "./velmora-chart",
                                              "-n",
                                              p.release,
                                              "--create-namespace",
                                              "-f",
                                              "./" + p.release + "-values.yaml",
                                              "--kube-context",
                                              "kind-velmora",
                                              "--wait",
                                              "--timeout",
                                              "10m"};
    EXPECT_TRUE(std::any_of(helm.begin(), helm.end(),
                            [&](const Call& call) { return call.args == release; }));
    EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n127.0.0.1 " + p.host + "\n");
  }
}

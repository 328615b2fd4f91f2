#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/run.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/assets.h"

namespace fs = std::filesystem;

namespace {

// Waits up to ten seconds for `path` to appear.
bool appears(const std::string& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

// A fake helm that holds its first command, "repo add", until a signal reaches it, then
// prints more than a pipe holds and takes a moment to clean up before it notes
// the signal and whether the chart folder still held its key, in <root>/signalled.
constexpr const char* kHelmHoldingUntilSignalled =
    R"sh(if [ "$1 $2" = 'repo add' ]; then
  on() {
    printf 'cleaning up %0100000d\n' 0
    sleep 0.3
    [ -s velmora-chart/secrets/tq-auth/private.pem ] && key=key || key=no-key
    echo "$1 $key" > '@root@/signalled'
    exit 1
  }
  trap 'on INT' INT; trap 'on TERM' TERM; trap 'on HUP' HUP
  touch '@root@/holding'
  while :; do sleep 0.05; done
fi
)sh";

// The signal reaches helm, tq-k8s waits for it to finish, removes the chart
// folder with its key pair, runs nothing more and ends by the same signal.
TEST(Interrupt, CreateHelmPassesTheSignalOnWaitsAndRemovesTheChartFolder) {
  const bool embedded = !ReadFS("assets/Chart.yaml").error;
  struct Case {
    int signal;
    std::string name;
  };
  const Case cases[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", kHelmHoldingUntilSignalled);
    Running run = sandbox.start({"create", "helm"});
    ASSERT_GT(run.pid, 0) << run.failure;  // kill(-1, …) would reach every process of the user
    ASSERT_TRUE(appears(sandbox.root() + "/holding"));
    kill(run.pid, c.signal);
    RunResult result = finish(run);

    EXPECT_EQ(result.signal, c.signal);  // a shell reports 128 + signal
    EXPECT_EQ(readText(sandbox.root() + "/signalled"), c.name + " key\n");
    std::string progress;
    for (int i = 0; embedded && i <= 11; ++i)
      progress += "\rExtract temporary Charts: " + std::to_string(i) + "/11";
    EXPECT_EQ(result.out, progress + (embedded ? "\n" : "") + "set up helm\nset up deps\n");
    EXPECT_EQ(sandbox.commandLines(), (std::vector<std::string>{
                                          "sudo rm -rf ./velmora-chart",
                                          "helm repo add jetstack https://charts.jetstack.io",
                                      }));
    EXPECT_TRUE(fs::is_empty(sandbox.work()));
  }
}

}  // namespace

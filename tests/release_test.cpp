#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/services.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace {

// A release on a cluster elsewhere: its values file names the kube context prod-ctx.
constexpr const char* kElsewhere = "clusterName: velmora\nhostPort: 80\nkubeContext: prod-ctx\n";

const std::string kRefusal =
    " is for the kind cluster of this host, and the release dev runs on the kube context prod-ctx "
    "(kubeContext in ./dev-values.yaml): ";

// True when `words` holds `word`.
bool holds(const std::vector<std::string>& words, const std::string& word) {
  for (const auto& each : words)
    if (each == word) return true;
  return false;
}

}  // namespace

// What would change this host's kind cluster or port for a release elsewhere is
// refused before anything runs, saying what to run instead; a plan is refused alike.
TEST(ReleaseElsewhere, CommandsOfThisHostsClusterAreRefused) {
  const std::string instead = "use tq-k8s up, or create helm, upgrade helm and delete helm";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"start"}, "start" + kRefusal + instead},
      {{"start", "-build", "-dry-run"}, "start" + kRefusal + instead},
      {{"stop"}, "stop" + kRefusal + instead},
      {{"create", "cluster"}, "create cluster" + kRefusal + instead},
      {{"delete", "cluster"}, "delete cluster" + kRefusal + instead},
      {{"create", "services", "-build"},
       "-build" + kRefusal + "run create services without -build"},
      {{"up", "-build"}, "-build" + kRefusal + "run up without -build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Sandbox sandbox;
    sandbox.makeKubeFolder();
    sandbox.writeFile("dev-values.yaml", kElsewhere);

    RunResult result = sandbox.run(c.args);

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with("ERROR " + c.error + "\n")) << result.out;
    EXPECT_TRUE(sandbox.calls().empty());
  }
}

// status, up and doctor of a release elsewhere ask only its context, and neither
// they nor their plans touch this host's kind cluster, port or current context.
TEST(ReleaseElsewhere, CommandsAskOnlyItsContext) {
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"up"}, {"doctor"}, {"up", "-dry-run"}, {"doctor", "-dry-run"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Sandbox sandbox;
    sandbox.makeKubeFolder();
    sandbox.writeFile("dev-values.yaml", kElsewhere);

    RunResult result = sandbox.run(args);

    for (const Call& call : sandbox.calls()) {
      SCOPED_TRACE(call.tool);
      // doctor's probes of the host's tools ask nothing of a cluster.
      if (call.tool == "kind") {
        EXPECT_EQ(call.args, std::vector<std::string>{"version"});
      }
      if (call.tool == "sudo") {
        EXPECT_EQ(call.args, (std::vector<std::string>{"-n", "true"}));
      }
      EXPECT_NE(call.tool, "fuser");
      if (call.tool == "helm" && holds(call.args, "--kube-context")) {
        EXPECT_FALSE(holds(call.args, "kind-velmora"));
      }
      if (call.tool == "kubectl") {
        EXPECT_FALSE(holds(call.args, "use-context"));
        EXPECT_FALSE(holds(call.args, "kind-velmora"));
      }
      if (call.tool == "docker") {
        EXPECT_FALSE(holds(call.args, "velmora-control-plane"));
      }
    }
    for (const std::string& line : sandbox.commandLines()) {
      EXPECT_EQ(line.find("kind-velmora"), std::string::npos) << line;
      EXPECT_EQ(line.find("fuser"), std::string::npos) << line;
      EXPECT_EQ(line.find("/etc/hosts"), std::string::npos) << line;
    }
    EXPECT_EQ(result.out.find("kind-velmora"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("cluster velmora"), std::string::npos) << result.out;
  }
}

// status needs the release's values file, as start does: the defaults would
// describe another release.
TEST(ReleaseElsewhere, StatusWithoutAValuesFileSaysHowToMakeIt) {
  Sandbox sandbox;
  RunResult result = sandbox.run({"status", "-r", "prod"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "ERROR no values file ./prod-values.yaml: make it with tq-k8s create values -r prod\n");
  EXPECT_TRUE(sandbox.calls().empty());
}

// The cluster's credentials are read once per run, however many builds and
// however many at once (up's builds: up_test).
TEST(ReleaseCredentials, ReadOncePerRunAtEveryJobs) {
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE("-j " + jobs);
    Sandbox sandbox;
    sandbox.makeKubeFolder();
    sandbox.writeFile("dev-values.yaml", "clusterName: velmora\nhostPort: 80\n");
    for (std::string_view repo : serviceRepositories())
      sandbox.writeFile(std::string(repo) + "/Makefile", "");

    RunResult result = sandbox.run({"create", "services", "-build", "-j", jobs});

    size_t reads = 0, makes = 0;
    for (const Call& call : sandbox.calls()) {
      if (call.tool == "kubectl" && holds(call.args, "--minify")) ++reads;
      if (call.tool == "make") ++makes;
    }
    EXPECT_EQ(makes, 12u) << result.out;
    EXPECT_EQ(reads, 3u);
  }
}

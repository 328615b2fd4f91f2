#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "support/chart_helm.h"
#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kCreateK3sLines = {
    "mkdir -p -m 700 ~/.kube && chmod 700 ~/.kube",
    "umask 077; trap 'rm -f \"$copy\"' EXIT; copy=$(mktemp) || exit; "
    "sudo cat /etc/rancher/k3s/k3s.yaml > \"$copy\" && "
    "sed -i -E 's/^( *(- )?(name|cluster|user|current-context): )default$/\\1k3s/' \"$copy\" && "
    "KUBECONFIG=\"$copy\":~/.kube/config kubectl config view --raw --merge",
    "chmod 600 ~/.kube/config",
};

// A host on which every step of start can succeed: the values files of dev and
// prod, a kube config to chmod, clones that make their folder, downloads that
// fail quietly.
void prepareHost(Sandbox& sandbox) {
  makeValuesFile(sandbox, "dev");
  makeValuesFile(sandbox, "prod");
  sandbox.makeKubeFolder("");
  fakeGitClones(sandbox);
  fakeDownloads(sandbox, {});
}

// The command lines and output of `commands` run one after another on one fresh
// host, and the last one's exit status.
struct Transcript {
  std::vector<std::string> lines;
  std::string out;
  int status = 0;
};

Transcript runInOrder(const std::vector<std::vector<std::string>>& commands,
                      void (*setUp)(Sandbox&) = prepareHost) {
  Sandbox sandbox;
  setUp(sandbox);
  Transcript transcript;
  for (const auto& args : commands) {
    RunResult result = sandbox.run(args);
    transcript.out += result.out;
    transcript.status = result.status;
  }
  transcript.lines = sandbox.commandLines();
  return transcript;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(Start, TearsDownThenRebuildsClusterServicesAndRelease) {
  struct Case {
    std::vector<std::string> start;
    std::vector<std::vector<std::string>> steps;  // the same work as single commands
  };
  const Case cases[] = {
      {{"start", "-r", "prod", "-n", "ns1"},
       {{"stop", "-r", "prod", "-n", "ns1"},
        {"create", "cluster", "-r", "prod"},
        {"create", "helm", "-r", "prod", "-n", "ns1"}}},
      {{"start", "-build", "-t", "deploy", "-b", "feature"},
       {{"stop"},
        {"create", "cluster"},
        {"create", "services", "-build", "-t", "deploy", "-b", "feature"},
        {"create", "helm"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.start));
    Transcript expected = runInOrder(c.steps);
    Transcript started = runInOrder({c.start});
    // Create_K3S runs after the teardown: stop's own lines come first.
    const auto stopEnd = std::next(
        expected.lines.begin(), static_cast<std::ptrdiff_t>(runInOrder({c.steps[0]}).lines.size()));
    std::vector<std::string> lines(expected.lines.begin(), stopEnd);
    lines.insert(lines.end(), kCreateK3sLines.begin(), kCreateK3sLines.end());
    lines.insert(lines.end(), stopEnd, expected.lines.end());
    EXPECT_EQ(started.lines, lines);
    EXPECT_EQ(started.out, expected.out);
    EXPECT_EQ(started.status, 0);
  }
}

TEST(Start, StopsAtTheFirstFailingStepAndNamesIt) {
  // Without k3s's kube config and the user's the last chmod of Create_K3S fails.
  auto noKubeFolder = [](Sandbox& sandbox) {
    makeValuesFile(sandbox);
    fakeDownloads(sandbox, {});
  };
  Transcript failedK3s = runInOrder({{"start"}}, noKubeFolder);
  Transcript stop = runInOrder({{"stop"}}, noKubeFolder);
  EXPECT_EQ(failedK3s.lines, concat({stop.lines, kCreateK3sLines}));
  EXPECT_EQ(failedK3s.out, stop.out + "ERROR create k3s: exit status 1\n");
  EXPECT_EQ(failedK3s.status, 1);

  auto kindFails = [](Sandbox& sandbox) {
    prepareHost(sandbox);
    sandbox.fake("kind", 1);
  };
  Transcript failedKind = runInOrder({{"start"}}, kindFails);
  EXPECT_EQ(failedKind.lines, concat({runInOrder({{"stop"}}, kindFails).lines,
                                      kCreateK3sLines,
                                      {kRegistryInspection, kRegistryRun},
                                      {"sudo fuser -k -TERM 80/tcp"}}));
  // Kind's error line, then the step's; the uninstall printed nothing, so its
  // runner prints no line.
  EXPECT_EQ(failedKind.out, "exit status 1\nERROR create cluster: exit status 1\n");
  EXPECT_EQ(failedKind.status, 1);
}

TEST(Start, ReleaseFailureEndsItWithTheStepsError) {
  Transcript failed = runInOrder({{"start"}}, [](Sandbox& sandbox) {
    prepareHost(sandbox);
    sandbox.fakeScript("helm", "[ \"$1 $3\" = 'upgrade dev' ] && exit 1\nexit 0\n");
  });
  EXPECT_TRUE(failed.out.ends_with("\nERROR create helm: exit status 1\n")) << failed.out;
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.lines.back().rfind("helm upgrade --install dev ./velmora-chart", 0), 0u);
}

// Without the release's values file start stops before its teardown, naming the
// command that makes the file.
TEST(Start, WithoutValuesFileStopsBeforeAnyCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"start"}, "no values file ./dev-values.yaml: make it with tq-k8s create values -r dev"},
      {{"start", "-build", "-r", "prod", "-f", "conf"},
       "no values file conf/prod-values.yaml: make it with tq-k8s create values -r prod -f conf"},
      {{"start", "-r", "dev-2"},
       "no values file ./dev-2-values.yaml: make it with tq-k8s create values -r dev-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    sandbox.makeKubeFolder("");
    sandbox.writeFile("prod-values.yaml", "the release prod in another folder\n");
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "ERROR " + c.error + "\n");
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
    EXPECT_TRUE(sandbox.calls().empty());
  }
}

// On a fresh host the teardown finds nothing and says so: no ERR line, nothing run.
TEST(Stop, SucceedsWhenNothingIsDeployed) {
  Sandbox sandbox;
  sandbox.fakeScript("kubectl", "exit 0\n");
  sandbox.fakeScript("kind", "exit 0\n");
  RunResult result = sandbox.run({"stop"});
  EXPECT_EQ(result.out,
            "nothing to remove: no context kind-velmora\nnothing to remove: no cluster velmora\n");
  EXPECT_EQ(result.err.find("failed"), std::string::npos) << result.err;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{kRegistryInspection});
}

// With the release there, stop removes it, its namespace and the cluster, all on
// the kind cluster's context.
TEST(Stop, RemovesWhatIsThereOnTheKindContext) {
  Sandbox sandbox;
  RunResult result = sandbox.run({"stop"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      sandbox.commandLines(),
      (std::vector<std::string>{"helm list -q -n dev --kube-context kind-velmora",
                                "helm uninstall dev -n dev --kube-context kind-velmora",
                                "kubectl delete namespace dev --context kind-velmora --wait=false",
                                "kind delete cluster --name velmora", kRegistryInspection}));
}

TEST(Install, RunsAllThreeWhateverFailsAndReportsTheFirstFailure) {
  struct Case {
    std::vector<std::string> install;
    std::string arch;
  };
  const Case cases[] = {
      {{"install"}, "amd64"},
      {{"install", "-a", "arm64"}, "arm64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.install));
    // Every download fails: k3s stops at its script, kind at its download.
    Transcript installed = runInOrder({c.install});
    Transcript separately = runInOrder(
        {{"install", "k3s"}, {"install", "kind", "-a", c.arch}, {"install", "helm", "-a", c.arch}});
    EXPECT_EQ(installed.lines, separately.lines);
    EXPECT_TRUE(installed.out.ends_with("ERROR install k3s: exit status 22\n")) << installed.out;
    EXPECT_EQ(installed.out.find("ERROR"), installed.out.rfind("ERROR"));
    EXPECT_EQ(installed.status, 1);
    EXPECT_NE(joinLines(installed.lines).find("kind-linux-" + c.arch + " "), std::string::npos);
  }
}

}  // namespace

namespace {

// The step lines of `err` ("[i/n] …") and its "started …" line, in order.
std::vector<std::string> stepLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if ((line.size() > 1 && line[0] == '[' && isdigit(static_cast<unsigned char>(line[1]))) ||
        line.starts_with("started "))
      lines.push_back(line);
  }
  return lines;
}

// Each sequence numbers its steps 1..n in order on standard error, each ended
// with its time in seconds with one decimal; a successful start ends with its
// total time, the platform's address and the command that shows its state. A
// dry run prints no step lines.
TEST(Steps, NumberedInOrderWithTimesAndTheAddressLast) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> steps;
    std::string last;
  };
  const Case cases[] = {
      {{"start", "-n", "web"},
       {"delete helm dev", "delete cluster velmora", "create k3s", "create cluster velmora",
        "create services", "create helm dev"},
       "started dev in # s: http://velmora.localhost (tq-k8s status -r dev -n web shows its "
       "state)"},
      {{"stop", "-r", "prod"}, {"delete helm prod", "delete cluster velmora"}, ""},
  };
  const std::regex time(R"((done in|failed after) [0-9]+\.[0-9] s)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Sandbox sandbox;
    prepareHost(sandbox);
    RunResult result = sandbox.run(c.args);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::vector<std::string> raw = stepLines(result.err);
    std::vector<std::string> expected, hidden;
    const std::string count = std::to_string(c.steps.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const std::string number = "[" + std::to_string(i + 1) + "/" + count + "] ";
      expected.push_back(number + c.steps[i]);
      expected.push_back(number + "done in # s");
    }
    if (!c.last.empty()) expected.push_back(c.last);
    for (const std::string& line : raw) {
      hidden.push_back(withStepTimesHidden(line));
      if (hidden.back() != line) {
        EXPECT_TRUE(std::regex_search(line, time) || line.starts_with("started ")) << line;
      }
    }
    EXPECT_EQ(hidden, expected) << result.err;

    RunResult plan = sandbox.run({c.args[0], "-dry-run"});
    EXPECT_EQ(plan.status, 0);
    EXPECT_EQ(stepLines(plan.err), std::vector<std::string>{}) << plan.err;
  }
}

}  // namespace

namespace {

// The operator's own kube config: a production cluster, current, with its token.
constexpr const char* kOperatorConfig = R"(apiVersion: v1
kind: Config
clusters:
- name: prod
  cluster:
    server: https://prod.example:6443
- name: stale
  cluster:
    server: https://stale.example:6443
    certificate-authority: /nonexistent/ca.crt
contexts:
- name: prod
  context:
    cluster: prod
    user: prod-admin
current-context: prod
users:
- name: prod-admin
  user:
    token: prod-t0ken
)";

// k3s's own kube config, as k3s writes it.
constexpr const char* kK3sConfig = R"(apiVersion: v1
kind: Config
clusters:
- name: default
  cluster:
    server: https://127.0.0.1:6443
contexts:
- name: default
  context:
    cluster: default
    user: default
current-context: default
users:
- name: default
  user:
    token: k3s-t0ken
)";

// kubectl as k3s ships it: without KUBECONFIG it reads k3s's own file, which this
// user may not read; its config commands are the real kubectl's; a JSON get
// finds no workload.
constexpr const char* kK3sKubectl =
    R"sh([ -n "$KUBECONFIG" ] || { echo 'error: open /etc/rancher/k3s/k3s.yaml: permission denied' >&2; exit 1; }
[ "$1" = config ] && exec '@kubectl@' "$@"
[ "$1" = get ] && [ "${*: -2}" = '-o json' ] && { echo '{"items": []}'; exit 0; }
exit 0
)sh";

// kind, which adds its cluster's entry to the kube config KUBECONFIG names and selects it.
constexpr const char* kKindAddingItsContext = R"sh(case "$1 $2" in
  'get clusters') exit 0 ;;
  'create cluster') k='@kubectl@'
    "$k" config set-cluster kind-velmora --server=https://127.0.0.1:40123 >/dev/null &&
    "$k" config set-credentials kind-velmora --token=kind-t0ken >/dev/null &&
    "$k" config set-context kind-velmora --cluster=kind-velmora --user=kind-velmora >/dev/null &&
    "$k" config use-context kind-velmora >/dev/null ;;
esac
)sh";

}  // namespace

// On the README's path with k3s's kubectl and a production context current:
// start reads one kube config, names the kind cluster's context in every helm
// and kubectl command, leaves prod and its credentials as they were, and keeps
// the file as the run found it as the one backup; an entry naming a certificate
// file that is gone does not stop the merges.
TEST(Start, OnlyTheKindContextWhateverIsCurrent) {
  const std::string kubectl = kubectlBinary("v3");
  if (!fs::exists(kubectl)) {
    if (std::getenv("CI")) FAIL() << "no kubectl at " << kubectl;
    GTEST_SKIP() << "no kubectl at " << kubectl;
  }
  Sandbox sandbox;
  sandbox.makeKubeFolder(kOperatorConfig);
  sandbox.setK3sKubeConfig(kK3sConfig);
  makeValuesFile(sandbox);
  sandbox.fakeScript("kubectl", filledIn(kK3sKubectl, {{"kubectl", kubectl}}));
  sandbox.fakeScript("kind", filledIn(kKindAddingItsContext, {{"kubectl", kubectl}}));

  RunResult result = sandbox.run({"start"});

  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(sandbox.readFile("../home/.kube/config.bak"), kOperatorConfig);
  const std::string config = sandbox.readFile("../home/.kube/config");
  for (const char* kept : {"prod-t0ken", "https://prod.example:6443", "kind-t0ken", "k3s-t0ken",
                           "/nonexistent/ca.crt"})
    EXPECT_NE(config.find(kept), std::string::npos) << kept << "\n" << config;
  for (const Call& call : sandbox.calls()) {
    if (call.tool != "helm" && call.tool != "kubectl") continue;
    SCOPED_TRACE(call.tool + " " + joinLines(call.args));
    // A merge names its inputs itself; every other call is told the one file.
    const bool merge = std::find(call.args.begin(), call.args.end(), "--merge") != call.args.end();
    if (!merge) {
      EXPECT_EQ(call.env.at("KUBECONFIG"), sandbox.home() + "/.kube/config");
    }
    const bool reachesTheCluster =
        call.tool == "helm" ? call.args[0] != "repo" : call.args[0] != "config";
    if (!reachesTheCluster) continue;
    const std::string flag = call.tool == "helm" ? "--kube-context" : "--context";
    auto at = std::find(call.args.begin(), call.args.end(), flag);
    ASSERT_NE(at, call.args.end());
    EXPECT_EQ(*std::next(at), "kind-velmora");
  }
}

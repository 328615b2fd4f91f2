#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Fakes that keep state under <root>/state as the real tools do: kind knows its
// clusters (a folder each, its node's state in "node"), docker reads and starts
// those nodes, helm knows its releases ("<name> <namespace> <chart> <revision>"
// files; a new cluster has none), git's ls-remote answers the commit in
// state/git/<repository> (one default commit until a test writes another), make
// fails in a folder named in state/fail-<folder>.
constexpr const char* kKind = R"sh(state='@root@/state/kind'; mkdir -p "$state"
case "$1 $2" in
  'get clusters') ls "$state" ;;
  'create cluster') mkdir -p "$state/$4" && echo running > "$state/$4/node" ;;
  'delete cluster') rm -rf "$state/$4" '@root@/state/helm' ;;
esac
)sh";

constexpr const char* kDocker = R"sh(node="@root@/state/kind/${!#%-control-plane}/node"
case "$1" in
  inspect) [ -e "$node" ] || { echo "Error: No such object: ${!#}" >&2; exit 1; }; cat "$node" ;;
  start) [ -e "$node" ] || exit 1; echo running > "$node" ;;
esac
)sh";

constexpr const char* kHelm = R"sh(state='@root@/state/helm'; mkdir -p "$state"
args=("$@"); ns=default; version=''
for ((i = 0; i < $#; i++)); do
  case "${args[i]}" in
    -n|--namespace) ns=${args[i+1]} ;;
    --namespace=*) ns=${args[i]#--namespace=} ;;
    --version) version=${args[i+1]} ;;
  esac
done
case "$1" in
  list) printf '['; sep=''
        for f in "$state"/*; do
          [ -e "$f" ] || continue; read -r name n chart rev < "$f"
          printf '%s{"name":"%s","namespace":"%s","chart":"%s","revision":"%s"}' "$sep" "$name" "$n" "$chart" "$rev"; sep=,
        done; echo ']' ;;
  status) [ -e "$state/$2" ] || { echo 'Error: release: not found' >&2; exit 1; }
          read -r name n chart rev < "$state/$2"
          echo "{\"name\":\"$name\",\"version\":$rev,\"info\":{\"status\":\"deployed\"}}" ;;
  install) [ -e "$state/$2" ] && exit 1
           echo "$2 $ns ${3##*/}-${version:-1.0.18} 1" > "$state/$2" ;;
  upgrade) name=$2; chart=$3; [ "$2" = --install ] && { name=$3; chart=$4; }; rev=0
           [ -e "$state/$name" ] && read -r _ _ _ rev < "$state/$name"
           recorded=velmora-1; [ "$chart" = ./velmora-chart ] || recorded=${chart##*/}-$version
           echo "$name $ns $recorded $((rev + 1))" > "$state/$name" ;;
esac
)sh";

constexpr const char* kGit = R"sh(case "$1" in
  ls-remote) repo=$(basename "$2" .git)
             commit=$(cat "@root@/state/git/$repo" 2>/dev/null || echo 1111111111111111111111111111111111111111)
             printf '%s\t%s\n' "$commit" "$3" ;;
  clone) mkdir -p "$(basename "${@: -1}" .git)" ;;
  -C) [ "$3" != rev-parse ] || cat "@root@/state/git/$2" 2>/dev/null ||
        echo 1111111111111111111111111111111111111111 ;;
esac
)sh";

constexpr const char* kMake = R"sh([ -e "@root@/state/fail-$(basename "$PWD")" ] && exit 2
exit 0
)sh";

// A cat that reads the sandbox's /etc/hosts for the real one; written without
// the recording preamble, which would read its standard input.
constexpr const char* kCat = R"sh(#!/bin/bash
[ $# = 1 ] && [ "$1" = /etc/hosts ] && exec /bin/cat '@root@/etc/hosts'
exec /bin/cat "$@"
)sh";

constexpr size_t kRepositories = 12;

struct Host {
  Host() {
    makeValuesFile(sandbox);
    sandbox.makeKubeFolder("");
    sandbox.fakeScript("kind", kKind);
    sandbox.fakeScript("docker", kDocker);
    sandbox.fakeScript("helm", kHelm);
    sandbox.fakeScript("git", kGit);
    sandbox.fakeScript("make", kMake);
    const std::string cat = sandbox.fakeFolder() + "/cat";
    writeText(cat, std::regex_replace(kCat, std::regex("@root@"), sandbox.root()));
    fs::permissions(cat, fs::perms::owner_all);
  }
  std::string state(const std::string& path) const { return sandbox.root() + "/state/" + path; }

  // Runs `args` and returns its result with the commands it ran that change
  // something, each as "<tool> <first arguments>".
  struct Up {
    RunResult result;
    std::vector<std::string> changes;
  };
  Up up(std::vector<std::string> args = {"up", "-build"}) {
    const size_t before = sandbox.calls().size();
    Up run{sandbox.run(args), {}};
    const auto calls = sandbox.calls();
    for (size_t i = before; i < calls.size(); ++i) {
      const Call& call = calls[i];
      const std::string first = call.args.empty() ? "" : call.args[0];
      const std::string second = call.args.size() > 1 ? call.args[1] : "";
      const bool changes = (call.tool == "kind" && first != "get") ||
                           (call.tool == "helm" && (first == "install" || first == "upgrade")) ||
                           (call.tool == "docker" && first == "start") || call.tool == "make" ||
                           (call.tool == "git" && first != "ls-remote" && first != "-C") ||
                           call.tool == "sudo";
      if (!changes) continue;
      std::string shown = call.tool + " " + first + (second.empty() ? "" : " " + second);
      if (call.tool == "make") shown += " in " + fs::path(call.env.at("PWD")).filename().string();
      run.changes.push_back(shown);
    }
    return run;
  }
  Sandbox sandbox;
};

// The step lines of a run: its output without the lines of the commands it ran.
std::vector<std::string> stepLines(const std::string& out) {
  static const std::regex step(R"(^(cluster |add-ons:|tq-|release |host |up: ).*)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, step)) lines.push_back(line);
  return lines;
}

std::vector<std::string> unchangedLines(const std::string& commit) {
  std::vector<std::string> lines = {"cluster velmora: unchanged", "add-ons: unchanged"};
  for (const char* repo :
       {"tq-auth", "tq-catalog", "tq-datacenter", "tq-front", "tq-monitord", "tq-peer", "tq-shared",
        "tq-scheduler", "tq-schedulerd", "tq-workflow", "tq-workspace", "tq-discovery"})
    lines.push_back(std::string(repo) + ": unchanged (" + commit + ")");
  lines.push_back("release dev: unchanged (revision 1)");
  lines.push_back("host velmora.localhost: mapped");
  return lines;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

TEST(Up, FirstCreatesEverythingSecondNothing) {
  Host host;
  auto first = host.up();
  ASSERT_EQ(first.result.status, 0) << first.result.out << first.result.err;
  const auto steps = stepLines(first.result.out);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0], "cluster velmora: missing, creating");
  EXPECT_EQ(steps[1], "add-ons: cert-manager missing, argo-workflows missing, installing");
  EXPECT_EQ(countOf(steps, "tq-"), kRepositories);
  EXPECT_EQ(countOf(steps, "tq-auth: no build recorded, building"), 1u);
  EXPECT_EQ(steps[14], "release dev: missing, installing");
  EXPECT_EQ(steps[15], "host velmora.localhost: not mapped, mapping");
  EXPECT_TRUE(std::regex_match(steps[16], std::regex(R"(up: 16 of 16 steps changed, [0-9.]+ s)")))
      << steps[16];
  EXPECT_EQ(countOf(first.changes, "kind create"), 1u);
  EXPECT_EQ(countOf(first.changes, "helm upgrade --install"), 3u);
  EXPECT_EQ(countOf(first.changes, "make "), kRepositories);
  EXPECT_NE(host.sandbox.hosts().find("\n127.0.0.1 velmora.localhost\n"), std::string::npos);

  auto second = host.up();
  EXPECT_EQ(second.result.status, 0) << second.result.out;
  EXPECT_EQ(second.changes, std::vector<std::string>{});
  auto lines = stepLines(second.result.out);
  ASSERT_EQ(lines.size(), 17u) << second.result.out;
  EXPECT_TRUE(lines.back().starts_with("up: 0 of 16 steps changed, ")) << lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, unchangedLines("1111111"));
}

TEST(Up, RecordIsPrivate) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  const std::string folder = host.sandbox.home() + "/.local/state/tq-k8s/up";
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder + "/dev.state"), 0600u);
  const std::string other = host.sandbox.root() + "/state-home";
  ASSERT_EQ(host.sandbox.run({"up"}, std::nullopt, {{"XDG_STATE_HOME", other}}).status, 0);
  EXPECT_EQ(modeOf(other + "/tq-k8s/up/dev.state"), 0600u);
}

// Each change is met by the one step it concerns.
TEST(Up, ChangesOnlyWhatDiffers) {
  struct Case {
    const char* name;
    void (*change)(Host&);
    std::string step;  // the one step line that differs from "unchanged"
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"a changed value",
       [](Host& h) {
         h.sandbox.writeFile("dev-values.yaml",
                             h.sandbox.readFile("dev-values.yaml") + "extra: 1\n");
       },
       "release dev: values changed, upgrading",
       {"helm upgrade --install"}},
      {"a new commit",
       [](Host& h) {
         writeText(h.state("git/tq-front"), "fedcba9876543210fedcba9876543210fedcba98\n");
       },
       "tq-front: new commit fedcba9, rebuilding",
       {"git -C tq-front", "make all in tq-front"}},
      {"a release upgraded by hand",
       [](Host& h) { writeText(h.state("helm/dev"), "dev dev velmora-1 2\n"); },
       "release dev: revision 2 in the cluster, 1 recorded, upgrading",
       {"helm upgrade --install"}},
      {"a release deleted by hand",
       [](Host& h) { fs::remove(h.state("helm/dev")); },
       "release dev: missing, installing",
       {"helm upgrade --install"}},
      {"a stopped node",
       [](Host& h) { writeText(h.state("kind/velmora/node"), "exited\n"); },
       "cluster velmora: node exited, starting",
       {"docker start velmora-control-plane"}},
      {"an add-on removed",
       [](Host& h) { fs::remove(h.state("helm/argo-workflows")); },
       "add-ons: argo-workflows missing, installing",
       {"helm upgrade --install"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    ASSERT_EQ(host.up().result.status, 0);
    c.change(host);
    auto again = host.up();
    EXPECT_EQ(again.result.status, 0) << again.result.out;
    auto lines = stepLines(again.result.out);
    ASSERT_EQ(lines.size(), 17u) << again.result.out;
    EXPECT_TRUE(lines.back().starts_with("up: 1 of 16 steps changed, ")) << lines.back();
    EXPECT_EQ(countOf(lines, c.step), 1u) << again.result.out;
    // git's own steps of a rebuild: checkout and pull run in the folder through bash.
    std::vector<std::string> changes;
    for (const auto& change : again.changes)
      changes.push_back(change.starts_with("git ") ? "git -C tq-front" : change);
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    EXPECT_EQ(changes, c.changes);
  }
}

TEST(Up, ClusterDeletedBehindItsBackIsCreatedAgainWithEverythingOnIt) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  fs::remove_all(host.state("kind"));
  fs::remove_all(host.state("helm"));
  auto again = host.up();
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  const auto lines = stepLines(again.result.out);
  EXPECT_EQ(lines.front(), "cluster velmora: missing, creating");
  EXPECT_EQ(countOf(again.changes, "kind create"), 1u);
  // The registry went with the cluster: every image is built again.
  EXPECT_EQ(countOf(again.changes, "make "), kRepositories);
  EXPECT_EQ(countOf(lines, "release dev: missing, installing"), 1u);
  // The host's mapping stayed: only the host port's holders are ended.
  EXPECT_EQ(countOf(again.changes, "sudo fuser"), 1u);
  EXPECT_EQ(countOf(again.changes, "sudo "), 1u);
}

TEST(Up, ChangedClusterConfigurationIsRecreated) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  host.sandbox.writeFile("dev-values.yaml",
                         std::regex_replace(host.sandbox.readFile("dev-values.yaml"),
                                            std::regex("\nhostPort: [^\n]*"), "\nhostPort: 8080"));
  auto again = host.up();
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  EXPECT_EQ(stepLines(again.result.out).front(),
            "cluster velmora: configuration changed, recreating");
  ASSERT_GE(again.changes.size(), 3u);
  EXPECT_EQ(again.changes[0], "kind delete cluster");
  EXPECT_EQ(again.changes[2], "kind create cluster");
}

TEST(Up, FailedBuildIsRebuiltAtTheNextUp) {
  Host host;
  writeText(host.state("fail-tq-catalog"), "");
  auto failed = host.up();
  EXPECT_EQ(failed.result.status, 1);
  EXPECT_TRUE(failed.result.out.ends_with("ERROR build tq-catalog: exit status 2\n"))
      << failed.result.out;
  fs::remove(host.state("fail-tq-catalog"));
  auto again = host.up();
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  const auto lines = stepLines(again.result.out);
  EXPECT_EQ(countOf(lines, "tq-auth: unchanged (1111111)"), 1u);
  EXPECT_EQ(countOf(lines, "tq-catalog: no build recorded, building"), 1u);
  EXPECT_EQ(countOf(again.changes, "make all in tq-auth"), 0u);
  EXPECT_EQ(countOf(again.changes, "make all in tq-catalog"), 1u);
  EXPECT_EQ(countOf(again.changes, "make "), kRepositories - 1);
}

// At -j 4 the repositories with new commits build at once, the ones after a
// failing one included; those that built are recorded, the failing one is
// built again at the next up.
TEST(Up, ParallelBuildsRecordOnlyTheSuccessful) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  for (const char* repo : {"tq-catalog", "tq-front", "tq-peer"})
    writeText(host.state(std::string("git/") + repo), "fedcba9876543210fedcba9876543210fedcba98\n");
  writeText(host.state("fail-tq-catalog"), "");
  auto failed = host.up({"up", "-build", "-j", "4"});
  EXPECT_EQ(failed.result.status, 1);
  EXPECT_TRUE(
      failed.result.out.ends_with("ERR exit status 2\nERROR build tq-catalog: exit status 2\n"))
      << failed.result.out;
  const auto lines = stepLines(failed.result.out);
  for (const char* repo : {"tq-catalog", "tq-front", "tq-peer"}) {
    SCOPED_TRACE(repo);
    EXPECT_EQ(countOf(lines, std::string(repo) + ": new commit fedcba9, rebuilding"), 1u);
    EXPECT_EQ(countOf(failed.changes, std::string("make all in ") + repo), 1u);
  }
  EXPECT_EQ(countOf(failed.changes, "make "), 3u);

  fs::remove(host.state("fail-tq-catalog"));
  auto again = host.up({"up", "-build", "-j", "4"});
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  const auto next = stepLines(again.result.out);
  EXPECT_EQ(countOf(next, "tq-front: unchanged (fedcba9)"), 1u);
  EXPECT_EQ(countOf(next, "tq-peer: unchanged (fedcba9)"), 1u);
  EXPECT_EQ(countOf(next, "tq-catalog: new commit fedcba9, rebuilding"), 1u);
  EXPECT_EQ(countOf(again.changes, "make "), 1u);
  EXPECT_EQ(countOf(again.changes, "make all in tq-catalog"), 1u);
}

// A dry run runs nothing, probes included, and answers them from the record.
TEST(Up, DryRunReasonsFromTheRecord) {
  Host host;
  auto empty = host.up({"up", "-build", "-dry-run"});
  EXPECT_EQ(empty.result.status, 0) << empty.result.out;
  EXPECT_TRUE(host.sandbox.calls().empty());
  EXPECT_EQ(stepLines(empty.result.out).front(), "cluster velmora: missing, creating");
  EXPECT_TRUE(
      empty.result.out.starts_with("+ kind get clusters\ncluster velmora: missing, creating\n"))
      << empty.result.out;

  ASSERT_EQ(host.up().result.status, 0);
  const std::string record = readText(host.sandbox.home() + "/.local/state/tq-k8s/up/dev.state");
  host.sandbox.writeFile("dev-values.yaml",
                         host.sandbox.readFile("dev-values.yaml") + "extra: 1\n");
  const size_t before = host.sandbox.calls().size();
  auto planned = host.up({"up", "-build", "-dry-run"});
  EXPECT_EQ(planned.result.status, 0) << planned.result.out;
  EXPECT_EQ(host.sandbox.calls().size(), before);
  auto lines = stepLines(planned.result.out);
  ASSERT_EQ(lines.size(), 17u) << planned.result.out;
  EXPECT_TRUE(lines.back().starts_with("up: 1 of 16 steps changed, "));
  lines.pop_back();
  auto expected = unchangedLines("1111111");
  expected[14] = "release dev: values changed, upgrading";
  EXPECT_EQ(lines, expected);
  EXPECT_NE(planned.result.out.find("\n+ helm upgrade --install dev ./velmora-chart"),
            std::string::npos);
  EXPECT_EQ(readText(host.sandbox.home() + "/.local/state/tq-k8s/up/dev.state"), record);
}

TEST(Up, WithoutValuesFileStopsBeforeAnyCommand) {
  Sandbox sandbox;
  RunResult result = sandbox.run({"up", "-r", "prod"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "ERROR no values file ./prod-values.yaml: make it with tq-k8s create values -r prod\n");
  EXPECT_TRUE(sandbox.calls().empty());
}

}  // namespace

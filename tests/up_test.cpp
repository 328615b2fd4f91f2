#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/settings.h"

namespace fs = std::filesystem;

namespace {

// Fakes that keep state under <root>/state as the real tools do: kind knows its
// clusters (a folder each: its node's state in "node", the image and ports it was
// made with from kind's configuration, its kube context in state/contexts),
// docker reads, starts and writes into those nodes (the registry host file in
// "<host:port>.toml"; a write of localhost:5000's fails while state/fail-mirror exists), helm knows
// its releases ("<name> <namespace> <chart> <revision> <status>" files; a new cluster has none; an
// upgrade of <name> leaves it failed while state/fail-helm-<name> exists), git's ls-remote answers
// the commit in state/git/<repository> (one default commit until a test writes another), and so
// does rev-parse in a checkout; make fails in a folder named in state/fail-<folder>. kind create
// waits while state/hold exists, having made state/creating. The registry beside the cluster
// lives in state/registry: its container ("<state> <image> <published port>" in "container", "kind"
// once joined to kind's network) and the tags it holds (tags/<repository>/<tag>), which docker
// push and the builds' own push (make, given IMAGE and IMAGE_TAG) write; curl answers its API from
// them. kubectl keeps the ConfigMap local-registry-hosting's data in the cluster's "hosting".
constexpr const char* kKind = R"sh(state='@root@/state/kind'; mkdir -p "$state"
case "$1 $2" in
  'get clusters') ls "$state" ;;
  'create cluster') touch '@root@/state/creating'
                    while [ -e '@root@/state/hold' ]; do sleep 0.05; done
                    c="$state/$4"; mkdir -p "$c" && echo running > "$c/node"
                    sed -n 's/^ *image: //p' "$call/stdin" > "$c/image"
                    sed -n 's/^ *- containerPort: //p' "$call/stdin" > "$c/cport"
                    sed -n 's/^ *hostPort: //p' "$call/stdin" > "$c/hport"
                    sed -n 's/^ *listenAddress: "\(.*\)"$/\1/p' "$call/stdin" > "$c/listen"
                    echo "kind-$4" > '@root@/state/contexts' ;;
  'delete cluster') rm -rf "$state/$4" '@root@/state/helm' ;;
  'export kubeconfig') echo "kind-$4" > '@root@/state/contexts' ;;
esac
)sh";

constexpr const char* kDocker =
    R"sh(r='@root@/state/registry'
if [ "${!#}" = velmora-registry ] || [ "$1" = run ] || [ "$1" = push ]; then
  case "$1" in
    inspect) [ -e "$r/container" ] || { echo "Error: No such object: ${!#}" >&2; exit 1; }
             read -r st image pub < "$r/container"; p=${pub%%=*}; at=${pub#*=}
             kind=false; [ -e "$r/kind" ] && kind=true
             case "$*" in
               *'{{json .NetworkSettings.Networks.kind}}'*) $kind && echo '{"NetworkID":"n1"}' || echo null ;;
               *'{{json .State.Status}}'*) printf '{"status":"%s","image":"%s","ports":{"%s":[{"HostIp":"%s","HostPort":"%s"}]},"kind":%s}\n' \
                                             "$st" "$image" "$p" "${at%:*}" "${at##*:}" $kind ;;
               *) echo "$st $image $pub" ;;
             esac ;;
    run) mkdir -p "$r"; at=${5%:5000}; echo "running ${!#} 5000/tcp=$at" > "$r/container" ;;
    start) [ -e "$r/container" ] || exit 1; read -r st image pub < "$r/container"
           echo "running $image $pub" > "$r/container" ;;
    network) [ -e "$r/container" ] || exit 1; touch "$r/kind" ;;
    push) image=${2#*/}; mkdir -p "$r/tags/${image%:*}"; touch "$r/tags/${image%:*}/${image##*:}" ;;
  esac
  exit 0
fi
node=${!#}; [ "$1" = exec ] && { node=$2; [ "$2" = -i ] && node=$3; }
c="@root@/state/kind/${node%-control-plane}"
case "$1" in
  inspect) [ -e "$c/node" ] || { echo "Error: No such object: $node" >&2; exit 1; }
           printf '{"status":"%s","image":"%s","ports":{"%s/tcp":[{"HostIp":"%s","HostPort":"%s"}],"6443/tcp":[{"HostIp":"127.0.0.1","HostPort":"41234"}]}}\n' \
             "$(cat "$c/node")" "$(cat "$c/image")" "$(cat "$c/cport")" "$(cat "$c/listen")" "$(cat "$c/hport")" ;;
  start) [ -e "$c/node" ] || exit 1; echo running > "$c/node" ;;
  exec) [ -e "$c/node" ] || exit 1
        f="$c/$(printf '%s' "$*" | sed -n 's|.*certs\.d/\([^/ ]*\)/hosts\.toml.*|\1|p').toml"
        if [ "$2" = -i ]; then
          [ "${f##*/}" = localhost:5000.toml ] && [ -e '@root@/state/fail-mirror' ] && exit 1
          cp "$call/stdin" "$f"
        else cat "$f" 2>/dev/null || { echo "cat: no such file" >&2; exit 1; }; fi ;;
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
  list) [ "$2" = -q ] && exit 0; printf '['; sep=''
        for f in "$state"/*; do
          [ -e "$f" ] || continue; read -r name n chart rev st < "$f"
          printf '%s{"name":"%s","namespace":"%s","chart":"%s","revision":"%s","status":"%s"}' "$sep" "$name" "$n" "$chart" "$rev" "${st:-deployed}"; sep=,
        done; echo ']' ;;
  upgrade) name=$2; chart=$3; [ "$2" = --install ] && { name=$3; chart=$4; }; rev=0
           [ -e "$state/$name" ] && read -r _ _ _ rev _ < "$state/$name"
           recorded=velmora-1; [ "$chart" = ./velmora-chart ] || recorded=${chart##*/}-$version
           status=deployed; [ -e "@root@/state/fail-helm-$name" ] && status=failed
           echo "$name $ns $recorded $((rev + 1)) $status" > "$state/$name"
           [ $status = deployed ] ;;
  status) [ -e "$state/$2" ] || exit 1; read -r _ _ _ rev st < "$state/$2"
          printf '{"name":"%s","version":%s,"info":{"status":"%s"}}\n' "$2" "$rev" "$st" ;;
esac
)sh";

constexpr const char* kGit =
    R"sh(commit() { cat "@root@/state/git/$1" 2>/dev/null || echo 1111111111111111111111111111111111111111; }
case "$1" in
  ls-remote) printf '%s\t%s\n' "$(commit "$(basename "$2" .git)")" "$3" ;;
  -C) [ "$3" != rev-parse ] || commit "$2" ;;
  clone) mkdir -p "$(basename "${@: -1}" .git)" ;;
esac
)sh";

// kubectl lists the contexts kind left and keeps the registry's ConfigMap; the rest as the
// sandbox's own.
constexpr const char* kKubectl = R"sh(hosting="@root@/state/kind/velmora/hosting"
if [ "$1" = apply ]; then
  [ -d "${hosting%/*}" ] || exit 1
  sed -n 's/^    //p' "$call/stdin" > "$hosting"
elif [ "$1 $2 $3" = 'get configmap local-registry-hosting' ]; then
  cat "$hosting" 2>/dev/null || { echo 'Error from server (NotFound)' >&2; exit 1; }
elif [ "$*" = 'config view -o json' ]; then
  printf '%s\n' '{"current-context": "kind-velmora",' \
    ' "contexts": [{"name": "kind-velmora", "context": {"cluster": "kind-velmora"}}],' \
    ' "clusters": [{"name": "kind-velmora", "cluster": {"server": "https://127.0.0.1:40123"}}]}'
elif [ "$*" = 'config get-contexts -o name' ]; then
  cat '@root@/state/contexts' 2>/dev/null
elif [ "$1 $2" = 'get namespace' ]; then
  echo "namespace/$3"
elif [ "$1" = get ] && [ "${*: -2}" = '-o json' ]; then
  echo '{"kind": "List", "items": []}'
fi
)sh";

constexpr const char* kMake = R"sh([ -e "@root@/state/fail-$(basename "$PWD")" ] && exit 2
if [ -n "$IMAGE" ]; then
  mkdir -p "@root@/state/registry/tags/${IMAGE##*/}" && touch "@root@/state/registry/tags/${IMAGE##*/}/$IMAGE_TAG"
fi
exit 0
)sh";

// curl answers the registry's tags lists and its manifests' HEADs from state/registry, and cannot
// connect while its container does not run.
constexpr const char* kCurl = R"sh(r='@root@/state/registry'
read -r st _ < "$r/container" 2>/dev/null
[ "$st" = running ] || { echo 'curl: (7) Failed to connect' >&2; exit 7; }
url=${!#}; path=${url#http://127.0.0.1:5001/v2/}; repo=${path%%/*}
case "$path" in
  */tags/list) tags=''; for t in "$r/tags/$repo"/*; do [ -e "$t" ] && tags+="${tags:+,}\"${t##*/}\""; done
               if [ -d "$r/tags/$repo" ]; then printf '{"name":"%s","tags":[%s]}\n200' "$repo" "$tags"
               else printf '{"errors":[{"code":"NAME_UNKNOWN"}]}\n404'; fi ;;
  */manifests/*) [ -e "$r/tags/$repo/${path##*/}" ] || exit 22 ;;
  *) exit 22 ;;
esac
)sh";

// A cat that reads the sandbox's /etc/hosts for the real one; written without
// the recording preamble, which would read its standard input.
constexpr const char* kCat = R"sh(#!/bin/bash
[ $# = 1 ] && [ "$1" = /etc/hosts ] && exec /bin/cat '@root@/etc/hosts'
exec /bin/cat "$@"
)sh";

constexpr size_t kRepositories = 12;

const std::string kRegistryImage = settings::kRegistryImage;

struct Host {
  Host() {
    makeValuesFile(sandbox);
    sandbox.makeKubeFolder("");
    sandbox.fakeScript("kind", kKind);
    sandbox.fakeScript("docker", kDocker);
    sandbox.fakeScript("helm", kHelm);
    sandbox.fakeScript("git", kGit);
    sandbox.fakeScript("kubectl", kKubectl);
    sandbox.fakeScript("make", kMake);
    sandbox.fakeScript("curl", kCurl);
    const std::string cat = sandbox.fakeFolder() + "/cat";
    writeText(cat, std::regex_replace(kCat, std::regex("@root@"), sandbox.root()));
    fs::permissions(cat, fs::perms::owner_all);
  }
  std::string state(const std::string& path) const { return sandbox.root() + "/state/" + path; }
  // The record of the release dev, the only one up keeps here.
  std::string record() const {
    const fs::path folder = sandbox.home() + "/.local/state/tq-k8s/up";
    for (const auto& entry : fs::directory_iterator(folder)) return entry.path().string();
    return "";
  }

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
      const bool changes =
          (call.tool == "kind" && first != "get") ||
          (call.tool == "helm" && (first == "install" || first == "upgrade")) ||
          (call.tool == "docker" && (first == "start" || first == "run" || first == "network" ||
                                     first == "push" || (first == "exec" && second == "-i"))) ||
          (call.tool == "kubectl" && first == "apply") || call.tool == "make" ||
          (call.tool == "git" && first != "ls-remote" && first != "-C") || call.tool == "sudo";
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

// Another `up -build` finds everything as it is: it runs no change and every step says so.
void expectNothingChanges(Host& host) {
  auto again = host.up();
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  EXPECT_EQ(again.changes, std::vector<std::string>{});
  auto lines = stepLines(again.result.out);
  ASSERT_EQ(lines.size(), 17u) << again.result.out;
  EXPECT_TRUE(lines.back().starts_with("up: 0 of 16 steps changed, ")) << lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, unchangedLines("1111111"));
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
  // The twelve builds take the cluster's credentials from one read of each field.
  size_t credentialReads = 0;
  for (const Call& call : host.sandbox.calls("kubectl"))
    if (std::find(call.args.begin(), call.args.end(), "--minify") != call.args.end())
      ++credentialReads;
  EXPECT_EQ(credentialReads, 3u);

  expectNothingChanges(host);
}

TEST(Up, RecordIsPrivate) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  const std::string folder = host.sandbox.home() + "/.local/state/tq-k8s/up";
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(host.record()), 0600u);
  const std::string other = host.sandbox.root() + "/state-home";
  ASSERT_EQ(host.sandbox.run({"up"}, std::nullopt, {{"XDG_STATE_HOME", other}}).status, 0);
  EXPECT_EQ(modeOf(other + "/tq-k8s/up/" + fs::path(host.record()).filename().string()), 0600u);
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
      {"a stopped registry",
       [](Host& h) {
         writeText(h.state("registry/container"),
                   std::regex_replace(readText(h.state("registry/container")),
                                      std::regex("^running"), "exited"));
       },
       "cluster velmora: registry velmora-registry exited, starting it",
       {"docker start velmora-registry"}},
      {"the registry off kind's network",
       [](Host& h) { fs::remove(h.state("registry/kind")); },
       "cluster velmora: registry velmora-registry's kind network missing, joining",
       {"docker network connect"}},
      {"the registry's host file removed",
       [](Host& h) { fs::remove(h.state("kind/velmora/localhost:5001.toml")); },
       "cluster velmora: registry velmora-registry's host file missing, writing",
       {"docker exec -i"}},
      {"the registry's ConfigMap changed",
       [](Host& h) { writeText(h.state("kind/velmora/hosting"), "host: \"localhost:5009\"\n"); },
       "cluster velmora: registry velmora-registry's ConfigMap local-registry-hosting differs, "
       "applying",
       {"kubectl apply --context"}},
      {"an image gone from the registry",
       [](Host& h) { fs::remove_all(h.state("registry/tags/tq-auth")); },
       "tq-auth: not in the registry, building",
       {"git -C tq-auth", "make all in tq-auth"}},
      {"a built image the file no longer names",
       [](Host& h) {
         const std::string file =
             h.sandbox.home() + "/.local/state/tq-k8s/built-images/velmora.yaml";
         writeText(file, std::regex_replace(readText(file),
                                            std::regex("tqAuth:\n  image: [^\n]*\n"), ""));
       },
       "tq-auth: not among the built images, building",
       {"git -C tq-auth", "make all in tq-auth"}},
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
    // git's own steps of a rebuild (checkout and pull run in the folder through
    // bash) stand as the case's first change.
    std::vector<std::string> changes;
    for (const auto& change : again.changes)
      changes.push_back(change.starts_with("git ") ? c.changes.front() : change);
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    EXPECT_EQ(changes, c.changes);
  }
}

// A new commit is built and pushed under its tag, and the release upgraded to run it.
TEST(Up, NewCommitIsBuiltAndDeployed) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  writeText(host.state("git/tq-front"), "fedcba9876543210fedcba9876543210fedcba98\n");
  auto again = host.up();
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  auto lines = stepLines(again.result.out);
  ASSERT_EQ(lines.size(), 17u) << again.result.out;
  EXPECT_TRUE(lines.back().starts_with("up: 2 of 16 steps changed, ")) << lines.back();
  lines.pop_back();
  auto expected = unchangedLines("1111111");
  expected[5] = "tq-front: new commit fedcba9, rebuilding";
  expected[14] = "release dev: built images changed, upgrading";
  EXPECT_EQ(lines, expected);
  std::vector<std::string> changes;
  for (const auto& change : again.changes)
    if (!change.starts_with("git ") || changes.empty() || changes.back() != "git")
      changes.push_back(change.starts_with("git ") ? "git" : change);
  EXPECT_EQ(changes,
            (std::vector<std::string>{"git", "make all in tq-front", "helm upgrade --install"}));
  EXPECT_TRUE(
      fs::exists(host.state("registry/tags/tq-front/fedcba9876543210fedcba9876543210fedcba98")));
  // The upgrade hands helm the file of built images after the values file.
  std::vector<std::string> deploy;
  for (const Call& call : host.sandbox.calls("helm"))
    if (call.args.size() > 2 && call.args[0] == "upgrade" && call.args[2] == "dev")
      deploy = call.args;
  const std::string images = host.sandbox.home() + "/.local/state/tq-k8s/built-images/velmora.yaml";
  EXPECT_NE(std::find(deploy.begin(), deploy.end(), images), deploy.end());
  EXPECT_NE(
      readText(images).find(
          "tqFront:\n  image: localhost:5001/tq-front:fedcba9876543210fedcba9876543210fedcba98\n"),
      std::string::npos);

  auto settled = host.up();
  EXPECT_EQ(settled.changes, std::vector<std::string>{});
}

TEST(Up, ClusterDeletedBehindItsBackIsCreatedAgainWithEverythingOnIt) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  fs::remove_all(host.state("kind"));
  fs::remove_all(host.state("helm"));
  fs::remove_all(host.state("registry"));
  auto again = host.up();
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  const auto lines = stepLines(again.result.out);
  EXPECT_EQ(lines.front(), "cluster velmora: missing, creating");
  EXPECT_EQ(countOf(again.changes, "kind create"), 1u);
  // The registry went too: every image is built again.
  EXPECT_EQ(countOf(again.changes, "make "), kRepositories);
  EXPECT_EQ(countOf(lines, "release dev: missing, installing"), 1u);
  // The host's mapping stayed: only the host port's holders are ended.
  EXPECT_EQ(countOf(again.changes, "sudo fuser"), 1u);
  EXPECT_EQ(countOf(again.changes, "sudo "), 1u);
}

// A cluster made before the registry beside it is completed in place, not made
// again; the builds the new registry lacks are built again, and the next up
// changes nothing.
TEST(Up, ClusterWithoutItsRegistryIsCompletedNotRecreated) {
  Host host;
  ASSERT_EQ(host.up().result.status, 0);
  fs::remove_all(host.state("registry"));
  fs::remove(host.state("kind/velmora/localhost:5001.toml"));
  fs::remove(host.state("kind/velmora/hosting"));
  auto completed = host.up();
  EXPECT_EQ(completed.result.status, 0) << completed.result.out;
  const auto lines = stepLines(completed.result.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "cluster velmora: registry velmora-registry missing, making it; its host file "
            "missing, writing; its ConfigMap local-registry-hosting missing, applying");
  EXPECT_EQ(countOf(completed.changes, "kind "), 0u);
  EXPECT_EQ(countOf(completed.changes, "docker run -d"), 1u);
  EXPECT_EQ(countOf(completed.changes, "docker network connect"), 1u);
  EXPECT_EQ(countOf(completed.changes, "docker exec -i"), 1u);
  EXPECT_EQ(countOf(completed.changes, "kubectl apply"), 1u);
  // The new registry holds no image: each is built again.
  EXPECT_EQ(countOf(lines, "tq-auth: not in the registry, building"), 1u);
  EXPECT_EQ(countOf(completed.changes, "make "), kRepositories);
  EXPECT_EQ(readText(host.state("registry/container")),
            "running " + kRegistryImage + " 5000/tcp=127.0.0.1:5001\n");
  EXPECT_EQ(
      readText(host.state("kind/velmora/hosting")),
      "host: \"localhost:5001\"\nhelp: \"https://kind.sigs.k8s.io/docs/user/local-registry/\"\n");

  expectNothingChanges(host);
}

// A container of the registry's name that is not the registry is refused as
// the registry's start refuses it: nothing changed, nothing deleted.
TEST(Up, RegistryOfAnotherImageOrPortIsRefused) {
  struct Case {
    const char* name;
    std::string container;  // "<state> <image> <published port>"
    std::string runs;       // what the refusal says it runs
  };
  const Case cases[] = {
      {"another image", "running registry:2 5000/tcp=127.0.0.1:5001",
       "registry:2, published 5000/tcp=127.0.0.1:5001"},
      {"another address", "exited " + kRegistryImage + " 5000/tcp=0.0.0.0:5001",
       kRegistryImage + ", published 5000/tcp=0.0.0.0:5001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    ASSERT_EQ(host.up({"up"}).result.status, 0);
    writeText(host.state("registry/container"), c.container + "\n");
    auto refused = host.up({"up"});
    EXPECT_EQ(refused.result.status, 1) << refused.result.out;
    EXPECT_TRUE(refused.result.out.ends_with(
        "ERROR cluster velmora: the container velmora-registry is not the cluster's registry (" +
        kRegistryImage + " on 127.0.0.1:5001): it runs " + c.runs +
        "; docker rm -f velmora-registry removes it, images and all\n"))
        << refused.result.out;
    EXPECT_EQ(refused.changes, std::vector<std::string>{});
    EXPECT_EQ(stepLines(refused.result.out), std::vector<std::string>{});
    EXPECT_EQ(readText(host.state("registry/container")), c.container + "\n");
  }
}

// What only a new cluster changes is reported with how to apply it; nothing is
// deleted, nothing else changed, and the run ends 1.
TEST(Up, DeclarationOnlyANewClusterAppliesStopsTheRunChangingNothing) {
  struct Case {
    const char* name;
    void (*change)(Host&);
    std::string finding;
  };
  const Case cases[] = {
      {"a new host port",
       [](Host& h) {
         h.sandbox.writeFile(
             "dev-values.yaml",
             std::regex_replace(h.sandbox.readFile("dev-values.yaml"),
                                std::regex("\nhostPort: [^\n]*"), "\nhostPort: 8080"));
       },
       "port 30950/tcp on 127.0.0.1:80 (declared 127.0.0.1:8080)"},
      {"a node of another image",
       [](Host& h) { writeText(h.state("kind/velmora/image"), "kindest/node:v1.20.0\x1b[2J\n"); },
       "node image \"kindest/node:v1.20.0\\x1b[2J\" (declared kindest/node:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    ASSERT_EQ(host.up().result.status, 0);
    c.change(host);
    auto again = host.up();
    EXPECT_EQ(again.result.status, 1) << again.result.out;
    EXPECT_EQ(again.changes, std::vector<std::string>{});
    const auto lines = stepLines(again.result.out);
    ASSERT_EQ(lines.size(), 1u) << again.result.out;
    EXPECT_TRUE(lines[0].starts_with("cluster velmora: " + c.finding)) << lines[0];
    EXPECT_TRUE(
        lines[0].ends_with(": only a new cluster changes that, and everything on it goes: "
                           "tq-k8s delete cluster -r dev, then tq-k8s up -r dev (or "
                           "tq-k8s start -r dev, which rebuilds everything)"))
        << lines[0];
    EXPECT_TRUE(again.result.out.ends_with(
        "ERROR cluster velmora: differs from its values file; nothing changed\n"))
        << again.result.out;
    EXPECT_TRUE(fs::exists(host.state("kind/velmora/node")));
  }
}

// A record that cannot be trusted or read is ignored with a warning: the tools'
// answers decide, nothing is deleted or created again.
// A cluster made before its ports were kept on this host is not recreated for
// it: a warning says how to apply the listen address, and the run goes on.
TEST(Up, AnotherListenAddressIsAWarningNotADeletion) {
  Host host;
  ASSERT_EQ(host.up({"up"}).result.status, 0);
  writeText(host.state("kind/velmora/listen"), "0.0.0.0\n");
  auto again = host.up({"up"});
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  EXPECT_NE(again.result.out.find("[WARNING] cluster velmora: port 30950/tcp on 0.0.0.0:80 "
                                  "(declared 127.0.0.1:80): only a new cluster applies it: "
                                  "tq-k8s delete cluster -r dev, then tq-k8s up -r dev\n"),
            std::string::npos)
      << again.result.out;
  EXPECT_EQ(again.changes, std::vector<std::string>{});
}

TEST(Up, UnusableRecordIsIgnoredAndNothingDeleted) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& record);
    std::string why;
  };
  const Case cases[] = {
      {"carriage returns",
       [](const std::string& r) {
         writeText(r, std::regex_replace(readText(r), std::regex("\n"), "\r\n"));
       },
       "line 1 is not a key and a printable value"},
      {"a truncated digest",
       [](const std::string& r) {
         writeText(r, std::regex_replace(readText(r), std::regex("(add-ons [0-9a-f]{10})[0-9a-f]*"),
                                         "$1"));
       },
       "entry add-ons is not well formed"},
      {"an entry of another kind",
       [](const std::string& r) { writeText(r, readText(r) + "cluster done\n"); },
       "unknown entry cluster"},
      {"a line given twice",
       [](const std::string& r) {
         const std::string text = readText(r);
         writeText(r, text + text.substr(0, text.find('\n') + 1));
       },
       "gives add-ons again"},
      {"a NUL",
       [](const std::string& r) { writeText(r, readText(r) + std::string("hosts a\0b\n", 10)); },
       "is not a key and a printable value"},
      {"a cut last line",
       [](const std::string& r) {
         const std::string text = readText(r);
         writeText(r, text.substr(0, text.size() - 3));
       },
       "its last line is cut"},
      {"another release's",
       [](const std::string& r) {
         writeText(r, std::regex_replace(readText(r), std::regex("\nvalues [^\n]*"),
                                         "\nvalues /elsewhere/dev-values.yaml"));
       },
       "it describes another values file or cluster"},
      {"a folder in its place",
       [](const std::string& r) {
         fs::remove(r);
         fs::create_directories(r);
       },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    ASSERT_EQ(host.up({"up"}).result.status, 0);
    const std::string record = host.record();
    c.damage(record);
    auto again = host.up({"up"});
    EXPECT_EQ(again.result.status, 0) << again.result.out;
    EXPECT_NE(again.result.out.find("[WARNING] up ignores its record " + record + ": "),
              std::string::npos)
        << again.result.out;
    EXPECT_NE(again.result.out.find(c.why), std::string::npos) << again.result.out;
    // Only the release's deploy, which the record alone knew of, is done again.
    EXPECT_EQ(again.changes, std::vector<std::string>{"helm upgrade --install"});
    EXPECT_EQ(stepLines(again.result.out).front(), "cluster velmora: unchanged");
  }
}

// As root, a record behind another user's link in a sticky folder all may write
// is neither read nor written through.
TEST(Up, RecordBehindAForeignLinkIsNeitherReadNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the link another owner";
  Host host;
  const std::string stateHome = host.sandbox.root() + "/shared-state";
  const Environment env = {{"XDG_STATE_HOME", stateHome}};
  ASSERT_EQ(host.sandbox.run({"up"}, std::nullopt, env).status, 0);
  const std::string folder = stateHome + "/tq-k8s/up";
  const std::string record = (*fs::directory_iterator(folder)).path().string();
  const std::string target = host.sandbox.root() + "/elsewhere";
  fs::rename(record, target);
  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  fs::create_symlink(target, record);
  ASSERT_EQ(lchown(record.c_str(), 12345, 12345), 0);
  const std::string before = readText(target);
  const RunResult again = host.sandbox.run({"up"}, std::nullopt, env);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("[WARNING] up ignores its record " + record + ": open " + record +
                           ": not following the symbolic link"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("[WARNING] up keeps no record: "), std::string::npos) << again.out;
  EXPECT_EQ(countOf(stepLines(again.out), "cluster velmora: unchanged"), 1u);
  EXPECT_EQ(readText(target), before);
}

// A cluster whose making stopped halfway is completed: the registry host file
// written, the kube context merged.
TEST(Up, HalfMadeClusterIsCompleted) {
  Host host;
  writeText(host.state("fail-mirror"), "");
  auto failed = host.up({"up"});
  EXPECT_EQ(failed.result.status, 1);
  EXPECT_TRUE(
      failed.result.out.ends_with("ERROR cluster velmora: registry host file: exit status 1\n"))
      << failed.result.out;
  fs::remove(host.state("fail-mirror"));
  fs::remove(host.state("contexts"));
  auto again = host.up({"up"});
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  EXPECT_EQ(stepLines(again.result.out).front(),
            "cluster velmora: registry host file missing, writing; kube context kind-velmora "
            "missing, merging");
  EXPECT_EQ(countOf(again.changes, "kind create"), 0u);
  EXPECT_EQ(countOf(again.changes, "kind export"), 1u);
  EXPECT_NE(readText(host.state("kind/velmora/localhost:5000.toml")).find("localhost:5000"),
            std::string::npos);
  EXPECT_EQ(readText(host.state("contexts")), "kind-velmora\n");
}

// A failed add-on ends the run 1, naming it, and is not recorded: the next plan
// still installs it.
TEST(Up, FailedAddOnEndsTheRunAndStaysToDo) {
  Host host;
  writeText(host.state("fail-helm-cert-manager"), "");
  auto failed = host.up({"up"});
  EXPECT_EQ(failed.result.status, 1);
  EXPECT_TRUE(failed.result.out.ends_with(
      "ERROR add-ons: add-on cert-manager not installed: exit status 1\n"))
      << failed.result.out;
  EXPECT_EQ(countOf(stepLines(failed.result.out), "up: "), 0u);
  auto planned = host.up({"up", "-dry-run"});
  EXPECT_EQ(planned.result.status, 0) << planned.result.out;
  EXPECT_EQ(countOf(stepLines(planned.result.out),
                    "add-ons: cert-manager missing, argo-workflows missing, installing"),
            1u)
      << planned.result.out;
  fs::remove(host.state("fail-helm-cert-manager"));
  auto again = host.up({"up"});
  EXPECT_EQ(again.result.status, 0) << again.result.out;
  EXPECT_EQ(countOf(stepLines(again.result.out),
                    "add-ons: cert-manager failed, upgrading over it, argo-workflows missing, "
                    "installing"),
            1u)
      << again.result.out;
}

// A second up while one runs is refused at once, naming the running one; one
// cluster is made.
TEST(Up, SecondRunAtOnceIsRefused) {
  Host host;
  writeText(host.state("hold"), "");
  Running first = host.sandbox.start({"up"});
  for (int i = 0; i < 400 && !fs::exists(host.state("creating")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(host.state("creating")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"up"}, {"start"}, {"stop"}, {"upgrade", "helm"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult second = host.sandbox.run(args);
    EXPECT_EQ(second.status, 1);
    const std::string cwd = fs::canonical(host.sandbox.work()).string();
    EXPECT_NE(
        second.out.find("ERROR the working folder " + cwd + " is in use by another run: pid " +
                        std::to_string(first.pid) + " (tq-k8s up); try again once it has ended\n"),
        std::string::npos)
        << second.out;
  }
  fs::remove(host.state("hold"));
  const RunResult ended = finish(first);
  EXPECT_EQ(ended.status, 0) << ended.out;
  EXPECT_EQ(host.sandbox.calls("kind").size() - 0, host.sandbox.calls("kind").size());
  size_t creations = 0;
  for (const Call& call : host.sandbox.calls("kind")) creations += call.args[0] == "create";
  EXPECT_EQ(creations, 1u);
  // The lock went with its process.
  EXPECT_EQ(host.up({"up"}).result.status, 0);
}

// start leaves what up observes and records: up right after it changes nothing.
TEST(Up, AfterStartNothingChanges) {
  Host host;
  host.sandbox.setK3sKubeConfig("apiVersion: v1\nkind: Config\n");
  const RunResult started = host.sandbox.run({"start", "-build"});
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  expectNothingChanges(host);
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
  const std::string record = readText(host.record());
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
  EXPECT_EQ(readText(host.record()), record);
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

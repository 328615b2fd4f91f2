#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/fixtures.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "s3cret";

// Logs the call among bash's command lines, so that a real run's whole sequence
// reads as one list: for the calls tq-k8s makes itself, not through bash.
constexpr const char* kLogCall = "printf '%s\\0' \"@tool@ $*\" >> '@root@/log/commands'\n";

// A host on which every step of every command succeeds: a kube config, clones
// that make their folder, downloads whose checks pass, a database pod, seed files,
// the values files of releases dev and prod.
void prepareHost(Sandbox& sandbox) {
  sandbox.makeKubeFolder("");
  makeValuesFile(sandbox, "dev");
  makeValuesFile(sandbox, "prod");
  fakeGitClones(sandbox);
  sandbox.fake("sha256sum");
  sandbox.fake("tar");
  // The kube context lookup and the builds' credential reads are started
  // directly (a read logged as the plan quotes its jsonpath word); the pod lookup
  // runs through bash.
  sandbox.fakeScript(
      "kubectl",
      "if [ \"$*\" = 'config view -o json' ]; then\n" + filledIn(kLogCall, {{"tool", "kubectl"}}) +
          "  echo '{\"current-context\": \"kind-velmora\", "
          "\"contexts\": [], \"clusters\": []}'\n"
          "elif [ \"$*\" = 'config get-contexts -o name' ]; then\n" +
          filledIn(kLogCall, {{"tool", "kubectl"}}) +
          "  echo kind-velmora\n"
          "elif [ \"$1 $2\" = 'get namespace' ]; then\n" +
          filledIn(kLogCall, {{"tool", "kubectl"}}) +
          "  echo \"namespace/$3\"\n"
          "elif [ \"$1\" = get ] && [ \"${*: -2}\" = '-o json' ]; then\n" +
          filledIn(kLogCall, {{"tool", "kubectl"}}) +
          "  echo '{\"items\": []}'\n"
          "elif [ \"$1 $2 $3 $4 $5 $6 $7\" = 'config view --raw --minify --context kind-velmora -o' ]; then\n"
          "  printf '%s\\0' \"kubectl $1 $2 $3 $4 $5 $6 $7 '$8'\" >> "
          "'@root@/log/commands'\n"
          "else echo '<mongodb pod>'; fi\n");
  // The release's read-back after helm starts docker and helm directly.
  sandbox.fakeScript(
      "docker",
      "case \"$1 $4\" in 'inspect '*-control-plane) printf '%s\\0' \"docker $1 $2 '$3' $4\" >> "
      "'@root@/log/commands' ;; esac\n"
      "[ \"$1 $3\" != 'exec cat' ] || printf '%s\\0' \"docker $*\" >> "
      "'@root@/log/commands'\n");
  // up's read of the hosts file, started directly: the sandbox's copy, logged.
  const std::string cat = sandbox.fakeFolder() + "/cat";
  std::ofstream(cat) << "#!/bin/bash\n"
                        "if [ \"$*\" = /etc/hosts ]; then\n"
                        "  printf '%s\\0' 'cat /etc/hosts' >> '" +
                            sandbox.root() +
                            "/log/commands'\n"
                            "  exec /bin/cat '" +
                            sandbox.root() +
                            "/etc/hosts'\n"
                            "fi\n"
                            "exec /bin/cat \"$@\"\n";
  fs::permissions(cat, fs::perms::owner_all);
  sandbox.fakeScript("helm",
                     "case \"$1 $2\" in\n"
                     "  'status '*) " +
                         filledIn(kLogCall, {{"tool", "helm"}}) +
                         "    echo '{\"version\": 1, \"info\": {\"status\": \"deployed\"}}' ;;\n"
                         "  'list -q') printf 'dev\\nprod\\n' ;;\n"
                         "  'list -A') " +
                         filledIn(kLogCall, {{"tool", "helm"}}) +
                         "    echo '[]' ;;\n"
                         "esac\n");
  // "kind create" and openssl are started directly too.
  sandbox.fakeScript("kind", "if [ \"$*\" = 'get clusters' ]; then\n" +
                                 filledIn(kLogCall, {{"tool", "kind"}}) + "  echo velmora\nfi\n" +
                                 "[ \"$1\" != create ] || " +
                                 filledIn(kLogCall, {{"tool", "kind"}}));
  sandbox.fakeScript("openssl",
                     filledIn(kLogCall, {{"tool", "openssl"}}) + "echo '-----BEGIN KEY-----'\n");
  sandbox.writeFile("seeds/users.json", "[]");
  sandbox.writeFile("seeds/peers.json", "[]");
}

// A plan as the real run's command lines compare with it: without its file
// writes, a here-document reduced to the line that takes it.
std::string withoutWritesAndInput(const std::string& plan) {
  std::string kept;
  size_t start = 0;
  std::string delimiter;
  while (start < plan.size()) {
    size_t end = plan.find('\n', start);
    end = end == std::string::npos ? plan.size() : end + 1;
    std::string line = plan.substr(start, end - start);
    start = end;
    if (!delimiter.empty()) {
      if (line == delimiter + "\n") delimiter.clear();
      continue;
    }
    if (line.starts_with("+ write ")) continue;
    // The programs given an input text: kind's cluster creation, openssl's key conversion.
    const bool fed = line.starts_with("+ kind create") || line.starts_with("+ openssl");
    if (size_t here = line.find(" <<'EOF"); fed && here != std::string::npos) {
      delimiter = line.substr(here + 4, line.size() - here - 6);
      line = line.substr(0, here) + "\n";
    }
    kept += line;
  }
  return kept;
}

// Every path below `root`, the fakes' log left out.
std::set<std::string> treeOf(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = entry.path().string().substr(root.size());
    if (!path.starts_with("/log")) paths.insert(path);
  }
  return paths;
}

// `text` with each occurrence of `value` shown as "***".
std::string masked(std::string text, const std::string& value) {
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 3))
    text.replace(at, value.size(), "***");
  return text;
}

// The lines of `out` the runner prints for what it ran, left out of a dry run's
// comparison: "OUTPUT" lines and the extraction's progress.
std::string withoutRunOutput(const std::string& out) {
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(start, end - start);
    if (!line.starts_with("OUTPUT") && !line.starts_with("\r")) kept += line;
    start = end;
  }
  return kept;
}

TEST(DryRun, ShowsWhatARealRunRunsAndRunsNothing) {
  const std::vector<std::vector<std::string>> commands = {
      {"start", "-build"},
      {"start", "-r", "prod", "-n", "ns1"},
      {"stop"},
      {"create", "cluster"},
      {"delete", "cluster"},
      {"create", "helm", "-r", "prod"},
      {"upgrade", "helm"},
      {"delete", "helm", "-n", "ns1"},
      {"create", "services", "-build", "-t", "deploy"},
      {"create", "db", "-f", "seeds", "-M", kPassword},
      {"upgrade", "db", "-f", "seeds", "-M", kPassword},
      {"delete", "db", "-M", kPassword},
      {"install"},
      {"install", "k3s"},
      {"install", "kind"},
      {"install", "helm"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(joinLines(args));
    Sandbox real;
    prepareHost(real);
    RunResult ran = real.run(args);
    ASSERT_EQ(ran.status, 0);

    Sandbox dry;
    prepareHost(dry);
    const auto before = treeOf(dry.root());
    std::vector<std::string> dryArgs = args;
    dryArgs.push_back("-dry-run");
    RunResult shown = dry.run(dryArgs);
    shown.out = withoutWritesAndInput(shown.out);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(dry.commandLines(), std::vector<std::string>{});
    EXPECT_EQ(dry.calls().size(), 0u);
    EXPECT_EQ(treeOf(dry.root()), before);

    // Taking each planned line, in order, out of the dry run's output leaves the
    // real run's own messages.
    const std::vector<std::string> lines = real.commandLines();
    ASSERT_FALSE(lines.empty());
    std::string rest;
    size_t at = 0;
    for (const auto& line : lines) {
      const std::string plan = "+ " + masked(line, kPassword) + "\n";
      size_t found = shown.out.find(plan, at);
      ASSERT_NE(found, std::string::npos) << plan;
      ASSERT_TRUE(found == 0 || shown.out[found - 1] == '\n') << plan;
      rest += shown.out.substr(at, found - at);
      at = found + plan.size();
    }
    rest += shown.out.substr(at);
    EXPECT_EQ(rest, withoutRunOutput(ran.out));
  }
}

// Every spelling of the switch plans, wherever the options read it; after a
// stray word or "--" the word is refused. Either way nothing runs and no file changes.
TEST(DryRun, NoSpellingOrPlaceActs) {
  const std::vector<std::vector<std::string>> commands = {
      {"start", "-build"},
      {"stop"},
      {"doctor"},
      {"create", "cluster"},
      {"delete", "cluster"},
      {"create", "helm"},
      {"upgrade", "helm"},
      {"delete", "helm"},
      {"create", "services", "-build"},
      {"create", "db", "-f", "seeds"},
      {"upgrade", "db", "-f", "seeds"},
      {"delete", "db"},
      {"create", "values"},
      {"extract", "charts"},
      {"install"},
      {"install", "k3s"},
      {"install", "kind"},
      {"install", "helm"},
  };
  const std::vector<std::string> spellings = {"-dry-run",      "--dry-run",     "-dry-run=true",
                                              "-dry-run=1",    "-dry-run=t",    "-dry-run=T",
                                              "-dry-run=TRUE", "-dry-run=True", "--dry-run=1"};
  struct Place {
    std::vector<std::string> before;
    int status;
  };
  const Place places[] = {{{}, 0}, {{"x"}, 2}, {{"--"}, 2}};
  for (const auto& command : commands) {
    Sandbox sandbox;
    prepareHost(sandbox);
    const auto before = treeOf(sandbox.root());
    for (const auto& spelling : spellings) {
      for (const auto& place : places) {
        std::vector<std::string> args = command;
        args.insert(args.end(), place.before.begin(), place.before.end());
        args.push_back(spelling);
        SCOPED_TRACE(joinLines(args));
        RunResult result = sandbox.run(args);
        EXPECT_EQ(result.status, place.status) << result.err;
        ASSERT_TRUE(sandbox.calls().empty());
        ASSERT_EQ(treeOf(sandbox.root()), before);
        if (place.status == 0) {
          EXPECT_NE(result.out.find("+ "), std::string::npos) << result.out;
        }
      }
    }
  }
}

// "=false" is a real run; any other value is the parser's invalid value.
TEST(DryRun, FalseRunsAndOtherValuesAreRefused) {
  Sandbox sandbox;
  prepareHost(sandbox);
  RunResult refused = sandbox.run({"delete", "cluster", "-dry-run=maybe"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(
      refused.err.starts_with("invalid boolean value \"maybe\" for -dry-run: parse error\n"));
  EXPECT_TRUE(sandbox.calls().empty());
  RunResult real = sandbox.run({"delete", "cluster", "-dry-run=false"});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(sandbox.commandLines(),
            (std::vector<std::string>{"kind get clusters", "kind delete cluster --name velmora",
                                      kRegistryInspection}));
}

TEST(DryRun, PodLookupAndKeyPairShownWithPlaceholders) {
  Sandbox sandbox;
  prepareHost(sandbox);
  sandbox.removeFake("kubectl");
  RunResult db = sandbox.run({"delete", "db", "-n", "ns1", "-M", kPassword, "-dry-run"});
  EXPECT_EQ(db.out,
            "+ kubectl get pods -n ns1 --context kind-velmora --no-headers -o "
            "custom-columns=\":metadata.name\" | grep mongodb | head -n 1\n"
            "+ kubectl exec -n ns1 --context kind-velmora '<mongodb pod>' -- mongosh --eval "
            "\"db.getSiblingDB('velmora').dropDatabase()\" -u admin -p *** "
            "--authenticationDatabase admin\n");

  RunResult helm = sandbox.run({"upgrade", "helm", "-dry-run"});
  EXPECT_EQ(helm.out,
            "+ write the chart into ./velmora-chart\n"
            "+ openssl genrsa -traditional 4096\n"
            "+ openssl rsa -RSAPublicKey_out <<'EOF'\n<genrsa key>\nEOF\n"
            "+ write ./velmora-chart/secrets/tq-auth/private.pem and public.pem (0600)\n"
            "+ helm upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
            "--kube-context kind-velmora --wait --timeout 10m\n"
            "+ kind get clusters\n"
            "+ docker inspect -f '{{.State.Status}}' velmora-control-plane\n"
            "+ kubectl config get-contexts -o name\n"
            "+ helm status dev -n dev --kube-context kind-velmora -o json\n"
            "+ helm list -A --deployed --failed --pending --uninstalling --kube-context "
            "kind-velmora -o json\n"
            "+ kubectl get deployments,statefulsets,daemonsets -n dev --context kind-velmora -o "
            "json\n"
            "+ kubectl get pods -n dev --context kind-velmora -o json\n");
}

TEST(DryRun, WritesNoValuesFileAndExtractsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"create", "values", "-r", "prod", "-f", "out", "-dry-run"},
       "+ write out/prod-values.yaml (a new file, 0600)\n",
       0},
      {{"create", "values", "-dry-run"}, "+ write ./dev-values.yaml (unchanged)\n", 0},
      {{"create", "values", "-c", "missing.env", "-dry-run"}, "ERROR open missing.env", 1},
      {{"extract", "charts", "-dry-run"}, "+ write the chart into ./velmora-chart\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    sandbox.run({"create", "values"});
    const auto before = treeOf(sandbox.root());
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.find(c.out) != std::string::npos) << result.out;
    EXPECT_EQ(treeOf(sandbox.root()), before);
  }
}

// A dry run's plan of a parallel build is the sequence, in build order.
TEST(DryRun, PlansAParallelBuildInBuildOrder) {
  Sandbox sandbox;
  prepareHost(sandbox);
  RunResult sequential = sandbox.run({"create", "services", "-build", "-dry-run"});
  RunResult parallel = sandbox.run({"create", "services", "-build", "-j", "4", "-dry-run"});
  EXPECT_EQ(parallel.status, 0);
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_EQ(parallel.err, "");
  EXPECT_TRUE(sandbox.calls().empty());
}

}  // namespace

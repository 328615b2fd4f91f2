// The user's kube config through install k3s, create cluster and start, with the
// real kubectl: every entry it held before stays, with its credentials.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/chart_helm.h"
#include "support/chart_query.h"
#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// An operator's kube config with two clusters of their own, one of them under
// the name k3s gives its entries; every server is a closed local port.
constexpr const char* kUserConfig = R"yaml(apiVersion: v1
clusters:
- cluster:
    certificate-authority-data: UFJPRC1DQQ==
    server: https://127.0.0.1:7001
  name: prod
- cluster:
    insecure-skip-tls-verify: true
    server: https://127.0.0.1:7002
  name: default
contexts:
- context:
    cluster: prod
    namespace: shop
    user: prod-admin
  name: prod
- context:
    cluster: default
    user: default
  name: default
current-context: prod
kind: Config
preferences: {}
users:
- name: prod-admin
  user:
    token: prod-secret-token
- name: default
  user:
    client-certificate-data: T1dOLUNFUlQ=
    client-key-data: T1dOLUtFWQ==
)yaml";

// The kube config k3s writes.
constexpr const char* kK3sConfig = R"yaml(apiVersion: v1
clusters:
- cluster:
    certificate-authority-data: SzNTLUNB
    server: https://127.0.0.1:6443
  name: default
contexts:
- context:
    cluster: default
    user: default
  name: default
current-context: default
kind: Config
preferences: {}
users:
- name: default
  user:
    client-certificate-data: SzNTLUNFUlQ=
    client-key-data: SzNTLUtFWQ==
)yaml";

// kind as it treats the kube config: its entry written into the file kubectl
// picks (KUBECONFIG or ~/.kube/config) and selected on creation, dropped on deletion.
constexpr const char* kKind = R"sh(kubectl='@kubectl@'
name=kind-$4
case "$1" in
  create)
    "$kubectl" config set-cluster "$name" --server=https://127.0.0.1:7003 >/dev/null &&
    "$kubectl" config set-credentials "$name" --token=kind-token >/dev/null &&
    "$kubectl" config set-context "$name" --cluster="$name" --user="$name" >/dev/null &&
    "$kubectl" config use-context "$name" >/dev/null ;;
  delete)
    "$kubectl" config delete-context "$name" >/dev/null 2>&1
    "$kubectl" config delete-cluster "$name" >/dev/null 2>&1
    "$kubectl" config delete-user "$name" >/dev/null 2>&1
    exit 0 ;;
esac
)sh";

// A map's entries with their keys sorted, recursively: two YAML texts of one
// document give the same text.
std::string canonical(const YamlNode& node);

// The canonical texts of a map's entries by key.
std::map<std::string, std::string> canonicalEntries(const YamlNode& node) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : node.entries()) entries[entry.first.text()] = canonical(entry.second);
  return entries;
}

std::string canonicalMap(const std::map<std::string, std::string>& entries) {
  std::string text = "{";
  for (const auto& [key, value] : entries) text += key + ": " + value + ", ";
  return text + "}";
}

std::string canonical(const YamlNode& node) {
  if (node.isMap()) return canonicalMap(canonicalEntries(node));
  if (node.isList()) {
    std::string text = "[";
    for (const auto& item : node.items()) text += canonical(item) + ", ";
    return text + "]";
  }
  return node.isScalar() && !node.isNull() ? node.text() : "~";
}

// canonical() of a map with its name changed to `name`.
std::string canonicalRenamed(const YamlNode& node, const std::string& name) {
  auto entries = canonicalEntries(node);
  entries["name"] = name;
  return canonicalMap(entries);
}

// The entries of one list of a kube config ("clusters", "contexts", "users") by name.
std::map<std::string, std::string> entries(const YamlNode& config, const std::string& list) {
  std::map<std::string, std::string> named;
  for (const auto& entry : config[list].items()) named[entry["name"].text()] = canonical(entry);
  return named;
}

std::set<std::string> names(const YamlNode& config, const std::string& list) {
  std::set<std::string> all;
  for (const auto& [name, entry] : entries(config, list)) all.insert(name);
  return all;
}

// Expects every cluster, context and user of `before` in `after`, unchanged.
void expectKept(const YamlNode& before, const YamlNode& after) {
  for (const char* list : {"clusters", "contexts", "users"}) {
    SCOPED_TRACE(list);
    auto kept = entries(after, list);
    for (const auto& [name, entry] : entries(before, list)) {
      SCOPED_TRACE(name);
      ASSERT_EQ(kept.count(name), 1u);
      EXPECT_EQ(kept[name], entry);
    }
  }
}

class KubeConfig : public testing::Test {
 protected:
  void SetUp() override {
    kubectl_ = kubectlBinary("v3");
    if (access(kubectl_.c_str(), X_OK) != 0) {
      if (std::getenv("CI")) FAIL() << "no kubectl at " << kubectl_;
      GTEST_SKIP() << "no kubectl at " << kubectl_;
    }
  }

  // A host with k3s, kind and the real kubectl for its config subcommands (any
  // other would reach a cluster; a JSON get finds no workload).
  void prepare(Sandbox& sandbox) const {
    sandbox.fakeScript(
        "kubectl",
        std::string(
            R"sh([ "$1" = get ] && [ "${*: -2}" = '-o json' ] && { echo '{"items": []}'; exit 0; }
)sh") + "[ \"$1\" = config ] || exit 0\nexec '" +
            kubectl_ + "' \"$@\"\n");
    sandbox.fakeScript("kind", filledIn(kKind, {{"kubectl", kubectl_}}));
    sandbox.setK3sKubeConfig(kK3sConfig);
    fakeDownloads(sandbox, {{"https://get.k3s.io", "true\n"}});
    makeValuesFile(sandbox);
  }

  std::string kubectl_;
};

// The sandbox's HOME lies outside /home; "start as root" runs with USER=root.
TEST_F(KubeConfig, EveryEntryOfTheUsersOwnSurvivesWithItsCredentials) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::vector<std::string> kubeconfig;  // KUBECONFIG's files, from the working folder
    std::string user;                     // USER, "" for the sandbox's
    std::vector<std::string> added;       // contexts, clusters and users the run adds
    std::string current;
    bool backupIsTheOriginal;  // else the file kind had written into
  };
  const Case cases[] = {
      {"install k3s", {"install", "k3s"}, {}, "", {"k3s"}, "k3s", true},
      {"create cluster", {"create", "cluster"}, {}, "", {"kind-velmora"}, "kind-velmora", false},
      {"start", {"start"}, {}, "", {"k3s", "kind-velmora"}, "kind-velmora", false},
      {"start as root", {"start"}, {}, "root", {"k3s", "kind-velmora"}, "kind-velmora", false},
      {"install k3s with KUBECONFIG",
       {"install", "k3s"},
       {"../kube/missing", "../kube/mine", "../kube/other"},
       "",
       {"k3s"},
       "k3s",
       true},
      {"start with KUBECONFIG",
       {"start"},
       {"../kube/missing", "../kube/mine"},
       "",
       {"k3s", "kind-velmora"},
       "kind-velmora",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    prepare(sandbox);
    Environment env;
    std::string file = sandbox.home() + "/.kube/config";
    std::string paths;
    for (const auto& path : c.kubeconfig) paths += (paths.empty() ? "" : ":") + path;
    if (c.kubeconfig.empty()) {
      sandbox.makeKubeFolder(kUserConfig);
    } else {
      env["KUBECONFIG"] = paths;
      file = sandbox.root() + "/kube/mine";
      writeText(file, kUserConfig);
    }
    if (!c.user.empty()) env["USER"] = c.user;

    RunResult result = sandbox.run(c.command, std::nullopt, env);
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    const YamlNode before = yamlOf(kUserConfig);
    const YamlNode after = yamlFile(file);
    expectKept(before, after);
    for (const char* list : {"clusters", "contexts", "users"}) {
      std::set<std::string> expected = names(before, list);
      expected.insert(c.added.begin(), c.added.end());
      EXPECT_EQ(names(after, list), expected) << list;
    }
    EXPECT_EQ(after["current-context"].text(), c.current);
    const bool k3sAdded = std::find(c.added.begin(), c.added.end(), "k3s") != c.added.end();
    if (k3sAdded) {
      const YamlNode k3s = yamlOf(kK3sConfig);
      EXPECT_EQ(entries(after, "clusters")["k3s"], canonicalRenamed(k3s["clusters"][0], "k3s"));
      EXPECT_EQ(entries(after, "users")["k3s"], canonicalRenamed(k3s["users"][0], "k3s"));
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file + ".bak"), 0600u);
    if (c.backupIsTheOriginal)
      EXPECT_EQ(readText(file + ".bak"), kUserConfig);
    else
      expectKept(before, yamlFile(file + ".bak"));
    if (!c.kubeconfig.empty()) {
      EXPECT_FALSE(fs::exists(sandbox.home() + "/.kube/config"));
    } else if (k3sAdded) {
      EXPECT_EQ(modeOf(sandbox.home() + "/.kube"), 0700u);
    }
    EXPECT_TRUE(fs::is_empty(sandbox.root() + "/tmp"));
    // kubectl and helm work on the same configuration: every call is told the
    // operator's list, or without one the file kind writes to (a k3s kubectl
    // would otherwise read k3s's own); the merges read only the file they rewrite.
    for (const auto& call : sandbox.calls()) {
      if (call.tool != "kubectl" && call.tool != "helm") continue;
      SCOPED_TRACE(call.tool + " " + joinLines(call.args));
      auto kubeconfig = call.env.find("KUBECONFIG");
      std::string seen = kubeconfig == call.env.end() ? "(unset)" : kubeconfig->second;
      const bool merge =
          std::find(call.args.begin(), call.args.end(), "--merge") != call.args.end();
      if (merge)
        EXPECT_TRUE(seen.ends_with(c.kubeconfig.empty() ? "/.kube/config" : "../kube/mine"));
      else
        EXPECT_EQ(seen, c.kubeconfig.empty() ? sandbox.home() + "/.kube/config" : paths);
    }
  }
}

// A kube config of the operator's second file, holding the production context.
constexpr const char* kSecondConfig = R"yaml(apiVersion: v1
clusters:
- cluster:
    server: https://127.0.0.1:7004
  name: prod-b
contexts:
- context:
    cluster: prod-b
    user: prod-b-admin
  name: prod-ctx
kind: Config
preferences: {}
users:
- name: prod-b-admin
  user:
    token: second-file-token
)yaml";

// A helm that, as the real one, fails for a kube context kubectl does not know.
constexpr const char* kHelmCheckingTheContext = R"sh(for ((i = 1; i < $#; i++)); do
  [ "${!i}" = --kube-context ] || continue
  next=$((i + 1))
  '@kubectl@' config get-contexts "${!next}" >/dev/null 2>&1 ||
    { echo "Error: context \"${!next}\" does not exist" >&2; exit 1; }
done
# The release read after its deploy: deployed, no add-on.
[ "$1" = status ] && echo '{"version": 1, "info": {"status": "deployed"}}'
[ "$1" = list ] && echo '[]'
exit 0
)sh";

// With KUBECONFIG naming two files, every tool sees both: a release whose
// context is in the second one deploys there. A merge reads and writes only the
// file kubectl writes to, the first that exists: the second stays byte for byte.
TEST_F(KubeConfig, EveryToolSeesEveryFileOfTheListAndAMergeOnlyItsTarget) {
  Sandbox sandbox;
  prepare(sandbox);
  sandbox.fakeScript("helm", filledIn(kHelmCheckingTheContext, {{"kubectl", kubectl_}}));
  sandbox.writeFile("prod-values.yaml", "kubeContext: prod-ctx\nhost: velmora.localhost\n");
  const std::string first = sandbox.root() + "/kube/a", second = sandbox.root() + "/kube/b";
  writeText(first, kUserConfig);
  writeText(second, kSecondConfig);
  // From the working folder: the sandbox's bash points /tmp/ in command lines at its own.
  const std::string list = "../kube/a:../kube/b";
  const Environment env = {{"KUBECONFIG", list}};

  RunResult helm = sandbox.run({"create", "helm", "-r", "prod", "-n", "prod"}, std::nullopt, env);
  EXPECT_EQ(helm.status, 0) << helm.out << helm.err;
  EXPECT_TRUE(helm.out.ends_with(
      "/etc/hosts left unchanged: context prod-ctx is not the kind cluster on this host\n"))
      << helm.out;
  const auto helms = sandbox.calls("helm");
  ASSERT_FALSE(helms.empty());
  for (const auto& call : helms) {
    auto context = std::find(call.args.begin(), call.args.end(), "--kube-context");
    if (context != call.args.end()) {
      EXPECT_EQ(*std::next(context), "prod-ctx");
    }
  }
  for (const auto& call : helms) EXPECT_EQ(call.env.at("KUBECONFIG"), list);

  RunResult cluster = sandbox.run({"create", "cluster"}, std::nullopt, env);
  EXPECT_EQ(cluster.status, 0) << cluster.out << cluster.err;
  EXPECT_EQ(readText(second), kSecondConfig);
  const YamlNode merged = yamlFile(first);
  expectKept(readYaml(kUserConfig).value, merged);
  EXPECT_EQ(names(merged, "users"),
            (std::set<std::string>{"default", "kind-velmora", "prod-admin"}));
  EXPECT_EQ(readText(first).find("second-file-token"), std::string::npos);
}

}  // namespace

namespace {

// A kubectl whose merge prints `@merged@` (a file of the fakes' folder), silent otherwise.
constexpr const char* kKubectlMerging = R"sh([ "$*" = 'config view --raw --merge' ] || exit 0
/bin/cat '@fakes@/merged'
)sh";

void fakeMerge(Sandbox& sandbox, const std::string& merged) {
  writeText(sandbox.fakeFolder() + "/merged", merged);
  sandbox.fakeScript("kubectl", kKubectlMerging);
  makeValuesFile(sandbox);
}

// The operator's own link (dotfiles) stays a link and its target gets the new
// content; another user's link is replaced itself, its target left alone.
TEST(KubeConfigFile, TheOperatorsOwnLinkStaysAndItsTargetIsReplaced) {
  struct Case {
    std::string name;
    std::string link;  // where ~/.kube/config points, from ~/.kube
    uid_t owner;       // the link's
    bool followed;
  };
  const Case cases[] = {
      {"a relative link of the operator's", "../dotfiles/kube", getuid(), true},
      {"an absolute link of the operator's", "@home@/dotfiles/kube", getuid(), true},
      {"a link of root's", "../dotfiles/kube", 0, true},
      {"a link of another user's", "../dotfiles/kube", 4321, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeMerge(sandbox, kUserConfig);
    const std::string target = sandbox.home() + "/dotfiles/kube";
    writeText(target, kK3sConfig);
    fs::permissions(target, fs::perms(0644));
    sandbox.makeKubeFolder();
    const std::string config = sandbox.home() + "/.kube/config";
    const std::string link = filledIn(c.link, {{"home", sandbox.home()}});
    fs::create_symlink(link, config);
    ASSERT_EQ(lchown(config.c_str(), c.owner, c.owner), 0);

    RunResult result = sandbox.run({"create", "cluster"});

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(readText(config + ".bak"), kK3sConfig);
    EXPECT_FALSE(fs::is_symlink(config + ".bak"));
    EXPECT_EQ(modeOf(config + ".bak"), 0600u);
    if (c.followed) {
      ASSERT_TRUE(fs::is_symlink(config));
      EXPECT_EQ(fs::read_symlink(config), link);
      EXPECT_EQ(readText(target), kUserConfig);
      EXPECT_EQ(modeOf(target), 0600u);
    } else {
      EXPECT_FALSE(fs::is_symlink(config));
      EXPECT_EQ(readText(config), kUserConfig);
      EXPECT_EQ(modeOf(config), 0600u);
      EXPECT_EQ(readText(target), kK3sConfig);
    }
    EXPECT_EQ(namesIn(sandbox.home() + "/.kube"),
              (std::vector<std::string>{"config", "config.bak"}));
    EXPECT_EQ(namesIn(sandbox.home() + "/dotfiles"), (std::vector<std::string>{"kube"}));
  }
}

// On a full file system (a small tmpfs on ~/.kube, in a mount namespace of the
// run's own) with room for the backup but not for the new content, the kube
// config stays as it was.
TEST(KubeConfigFile, AFullDiskLeavesTheFileAsItWas) {
  Sandbox sandbox;
  fakeMerge(sandbox, std::string(32 << 10, '#') + "\n" + kUserConfig);
  sandbox.makeKubeFolder();
  const std::string kube = sandbox.home() + "/.kube";
  const std::string seen = sandbox.root() + "/seen";
  writeText(sandbox.root() + "/original", kK3sConfig);
  // Room for two pages: the backup's one, then not enough for the new file.
  const std::string script =
      "/bin/mount -t tmpfs -o size=64k tmpfs \"$0\" && /bin/cp \"$1\" \"$0/config\" &&"
      " /usr/bin/head -c 8192 /dev/zero > \"$0/room\" &&"
      " { /bin/cat /dev/zero > \"$0/filler\" 2>/dev/null; /bin/rm \"$0/room\"; } &&"
      " { \"${@:3}\"; echo $? > \"$2/status\"; /bin/rm \"$0/filler\";"
      " /bin/cp -a \"$0/.\" \"$2/\"; }";
  fs::create_directories(seen);
  RunResult result =
      sandbox.runProgram({"/usr/bin/unshare", "-m", "/bin/bash", "-c", script, kube,
                          sandbox.root() + "/original", seen, TQ_K8S_BINARY, "create", "cluster"});

  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(readText(seen + "/status"), "1\n");
  EXPECT_NE(result.out.find("ERROR write " + kube + "/config: No space left on device\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(readText(seen + "/config"), kK3sConfig);
  EXPECT_EQ(readText(seen + "/config.bak"), kK3sConfig);
  EXPECT_EQ(namesIn(seen), (std::vector<std::string>{"config", "config.bak", "status"}));
}

}  // namespace

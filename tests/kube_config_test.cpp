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
    if (c.kubeconfig.empty()) {
      sandbox.makeKubeFolder(kUserConfig);
    } else {
      std::string paths;
      for (const auto& path : c.kubeconfig) paths += (paths.empty() ? "" : ":") + path;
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
    // file kind writes to (a k3s kubectl would otherwise read k3s's own); the
    // merges read it too.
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
        EXPECT_TRUE(seen.ends_with(c.kubeconfig.empty() ? "/.kube/config" : "../kube/mine"))
            << seen;
    }
  }
}

}  // namespace

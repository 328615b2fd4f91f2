#include "internal/hosts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/chart_helm.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> hostsEdits(const std::vector<std::string>& lines) {
  std::vector<std::string> edits;
  for (const auto& line : lines) {
    if (line.find("/etc/hosts") != std::string::npos) edits.push_back(line);
  }
  return edits;
}

TEST(HostsFile, RepeatedCreateLeavesOneMappingAndSparesSimilarHosts) {
  Sandbox sandbox;
  sandbox.writeFile("dev-values.yaml", "host: a.b\n");
  const std::string before =
      "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n127.0.0.1 a.b\n10.0.0.7 a.bc\n";
  sandbox.setHosts(before);

  sandbox.run({"create", "helm"});
  const std::string afterFirst =
      "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n10.0.0.7 a.bc\n127.0.0.1 a.b\n";
  EXPECT_EQ(sandbox.hosts(), afterFirst);
  EXPECT_EQ(sandbox.hostsBackup(), before);

  sandbox.run({"create", "helm"});
  EXPECT_EQ(
      sandbox.hosts(),
      "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n10.0.0.7 a.bc\n127.0.0.1 a.b\n");
  EXPECT_EQ(sandbox.hostsBackup(), afterFirst);

  const std::vector<std::string> edits = {
      "sudo sed -i.bak -e \"/[[:space:]]a\\.b$/d\" -e '$a\\' /etc/hosts",
      "echo \"127.0.0.1 a.b\" | sudo tee -a /etc/hosts > /dev/null"};
  EXPECT_EQ(hostsEdits(sandbox.commandLines()),
            (std::vector<std::string>{edits[0], edits[1], edits[0], edits[1]}));
}

TEST(HostsFile, InvalidHostLeavesTheFileUnchanged) {
  struct Case {
    std::string name;
    std::string values;
    std::string line;
  };
  const Case cases[] = {
      {"no host key", "clusterName: alpha\n",
       "/etc/hosts left unchanged: \"\" is not a valid host name"},
      {"hostile host", "host: a.b; touch pwned\n",
       "/etc/hosts left unchanged: \"a.b; touch pwned\" is not a valid host name"},
      {"control character, escaped as YAML lets it be", "host: \"a\\e[2Jb\"\n",
       "/etc/hosts left unchanged: \"a\\x1b[2Jb\" is not a valid host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.writeFile("dev-values.yaml", c.values);
    RunResult result = sandbox.run({"create", "helm"});

    // The release command printed nothing: its runner line is left out before the notice.
    EXPECT_TRUE(result.out.ends_with("set up deps\n" + c.line + "\n")) << result.out;
    EXPECT_EQ(hostsEdits(sandbox.commandLines()), std::vector<std::string>{});
    EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n");
    EXPECT_FALSE(fs::exists(sandbox.root() + "/etc/hosts.bak"));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }
}

// A kube config with one cluster and context per (name, server) pair, each
// context named like its cluster, and `current` as the current context.
std::string kubeConfig(const std::string& current,
                       const std::vector<std::pair<std::string, std::string>>& clusters) {
  std::string clusterList, contextList;
  for (const auto& [name, server] : clusters) {
    clusterList += "- name: " + name + "\n  cluster:\n    server: " + server + "\n";
    contextList += "- name: " + name + "\n  context:\n    cluster: " + name + "\n    user: u\n";
  }
  return "apiVersion: v1\nkind: Config\nclusters:\n" + clusterList + "contexts:\n" + contextList +
         "users:\n- name: u\n  user:\n    token: t0ken\n" +
         (current.empty() ? "" : "current-context: " + current + "\n");
}

// The real kubectl reads the kube config: the host is mapped only for a cluster
// on this host, and any other run says why it is not.
TEST(HostsFile, MappedOnlyForAClusterOnThisHost) {
  const std::string kubectl = kubectlBinary("v3");
  if (!fs::exists(kubectl)) GTEST_SKIP() << "no kubectl at " << kubectl;
  const std::vector<std::pair<std::string, std::string>> clusters = {
      {"prod", "https://prod.example:6443"},
      {"kind-velmora", "https://127.0.0.1:40123"},
      {"kind-alpha", "https://kind-node.example:6443"},
      {"default", "https://127.0.0.1:6443"},
      {"local6", "https://[::1]:6443"},
      {"named", "https://LocalHost:6443"},
      {"lookalike", "https://127.0.0.1.example:6443"},
      {"hostile", "\"https://a.example/\\e[2J\""},  // ESC, in YAML's escape
  };
  struct Case {
    std::string name;
    std::string current;     // the current context of ~/.kube/config
    std::string values;      // "" for no values file
    std::string kubeconfig;  // KUBECONFIG's context, when set
    std::string line;        // "" when the host is mapped
  };
  const Case cases[] = {
      {"remote context", "prod", "", "",
       "/etc/hosts left unchanged: context prod (https://prod.example:6443) is not on this host"},
      {"kind context of the values file", "kind-velmora", "", "", ""},
      {"kind context elsewhere", "kind-alpha", "clusterName: alpha\nhost: velmora.localhost\n", "",
       ""},
      {"kind context of another cluster", "kind-alpha", "", "",
       "/etc/hosts left unchanged: context kind-alpha (https://kind-node.example:6443) is not on "
       "this host"},
      {"k3s on 127.0.0.1", "default", "", "", ""},
      {"IPv6 loopback", "local6", "", "", ""},
      {"localhost", "named", "", "", ""},
      {"loopback look-alike", "lookalike", "", "",
       "/etc/hosts left unchanged: context lookalike (https://127.0.0.1.example:6443) is not on "
       "this host"},
      {"control characters", "hostile", "", "",
       "/etc/hosts left unchanged: context hostile (\"https://a.example/\\x1b[2J\") is not on "
       "this host"},
      {"KUBECONFIG names the remote one", "kind-velmora", "", "prod",
       "/etc/hosts left unchanged: context prod (https://prod.example:6443) is not on this host"},
      {"no current context", "", "", "",
       "/etc/hosts left unchanged: cannot tell whether the cluster is on this host: no current "
       "kube context"},
      {"unreadable kube config", "[", "", "",
       "/etc/hosts left unchanged: cannot tell whether the cluster is on this host: kubectl "
       "config view: exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("kubectl", "exec '" + kubectl + "' \"$@\"");
    sandbox.makeKubeFolder(c.current == "[" ? "clusters: [\n" : kubeConfig(c.current, clusters));
    Environment env;
    if (!c.kubeconfig.empty()) {
      sandbox.writeFile("other-config", kubeConfig(c.kubeconfig, clusters));
      env = {{"KUBECONFIG", sandbox.work() + "/other-config"}};
    }
    if (!c.values.empty()) sandbox.writeFile("dev-values.yaml", c.values);
    RunResult result = sandbox.run({"create", "helm"}, std::nullopt, env);

    EXPECT_EQ(sandbox.calls("kubectl").back().args,
              (std::vector<std::string>{"config", "view", "-o", "json"}));
    if (c.line.empty()) {
      EXPECT_TRUE(result.out.ends_with("set up deps\n")) << result.out;
      EXPECT_EQ(hostsEdits(sandbox.commandLines()).size(), 2u);
      EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n127.0.0.1 velmora.localhost\n");
    } else {
      EXPECT_TRUE(result.out.ends_with("set up deps\n" + c.line + "\n")) << result.out;
      EXPECT_EQ(hostsEdits(sandbox.commandLines()), std::vector<std::string>{});
      EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n");
      EXPECT_FALSE(fs::exists(sandbox.root() + "/etc/hosts.bak"));
    }
    EXPECT_EQ(result.out.find("t0ken"), std::string::npos);
  }
}

}  // namespace

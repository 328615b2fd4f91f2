#include "internal/hosts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/chart_helm.h"
#include "support/fixtures.h"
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
  sandbox.writeFile("dev-values.yaml", "clusterName: velmora\nhost: a.b\n");
  const std::string before =
      "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n127.0.0.1 a.b\n10.0.0.7 a.bc\n";
  sandbox.setHosts(before);

  sandbox.run({"create", "helm"});
  const std::string afterFirst =
      "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n10.0.0.7 a.bc\n127.0.0.1 a.b\n";
  EXPECT_EQ(sandbox.hosts(), afterFirst);
  EXPECT_EQ(sandbox.hostsBackup(), before);

  sandbox.run({"create", "helm"});
  EXPECT_EQ(sandbox.hosts(),
            "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n10.0.0.7 a.bc\n127.0.0.1 a.b\n");
  EXPECT_EQ(sandbox.hostsBackup(), afterFirst);

  EXPECT_EQ(hostsEdits(sandbox.commandLines()),
            (std::vector<std::string>{hostsMappingLine("a.b"), hostsMappingLine("a.b")}));
}

// The host name is taken off the lines that name it as a whole word, outside
// their comments: a line goes only once no other name is left on it. Run twice,
// the file holds one mapping, and the backup the content the second run found.
TEST(HostsFile, TakesTheHostOffItsLinesAndKeepsEveryOtherName) {
  struct Case {
    std::string name, before, after;
  };
  const Case cases[] = {
      {"names beside it, comments, longer names",
       "127.0.0.1 localhost velmora.localhost\n"
       "# velmora.localhost is the platform's\n"
       "127.0.0.1 velmora.localhost\n"
       "10.0.0.1\txvelmora.localhost velmora.localhost.x  velmora.localhost # velmora.localhost\n"
       "::1 ip6-localhost ip6-loopback\n"
       "10.0.0.2 velmora.localhost # only it\n"
       "\n",
       "127.0.0.1 localhost\n"
       "# velmora.localhost is the platform's\n"
       "10.0.0.1\txvelmora.localhost velmora.localhost.x # velmora.localhost\n"
       "::1 ip6-localhost ip6-loopback\n"
       "\n"
       "127.0.0.1 velmora.localhost\n"},
      {"no last line feed", "127.0.0.1 localhost",
       "127.0.0.1 localhost\n127.0.0.1 velmora.localhost\n"},
      {"empty", "", "127.0.0.1 velmora.localhost\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.writeFile("dev-values.yaml", "clusterName: velmora\nhost: velmora.localhost\n");
    sandbox.setHosts(c.before);

    ASSERT_EQ(sandbox.run({"create", "helm"}).status, 0);
    EXPECT_EQ(sandbox.hosts(), c.after);
    EXPECT_EQ(sandbox.hostsBackup(), c.before);
    ASSERT_EQ(sandbox.run({"create", "helm"}).status, 0);
    EXPECT_EQ(sandbox.hosts(), c.after);
    EXPECT_EQ(sandbox.hostsBackup(), c.after);
  }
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
      {"hostile host", "clusterName: velmora\nhost: a.b; touch pwned\n",
       "/etc/hosts left unchanged: \"a.b; touch pwned\" is not a valid host name"},
      {"control character, escaped as YAML lets it be",
       "clusterName: velmora\nhost: \"a\\e[2Jb\"\n",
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

// The host is mapped for the kind cluster on this host, whatever the current
// kube context; a values file naming the context of a cluster elsewhere leaves
// /etc/hosts alone and says why.
TEST(HostsFile, MappedOnlyForTheKindClusterOfTheValuesFile) {
  struct Case {
    std::string name;
    std::string values;  // "" for no values file
    std::string line;    // "" when the host is mapped
  };
  const Case cases[] = {
      {"no values file", "", ""},
      {"the kind cluster", "clusterName: alpha\nhost: velmora.localhost\n", ""},
      {"a cluster elsewhere", "kubeContext: prod\nhost: velmora.localhost\n",
       "/etc/hosts left unchanged: context prod is not the kind cluster on this host"},
      {"a hostile context", "kubeContext: \"p\\e[2J\"\nhost: velmora.localhost\n",
       "/etc/hosts left unchanged: context \"p\\x1b[2J\" is not the kind cluster on this host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (!c.values.empty()) sandbox.writeFile("dev-values.yaml", c.values);
    RunResult result = sandbox.run({"create", "helm"});
    EXPECT_EQ(result.status, 0) << result.out;
    if (c.line.empty()) {
      EXPECT_TRUE(result.out.ends_with("set up deps\n")) << result.out;
      EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n127.0.0.1 velmora.localhost\n");
    } else {
      EXPECT_TRUE(result.out.ends_with("set up deps\n" + c.line + "\n")) << result.out;
      EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n");
    }
  }
}

// A failed edit of /etc/hosts fails create helm.
TEST(HostsFile, AFailedMappingIsAFailure) {
  Sandbox sandbox;
  sandbox.fakeScript("sudo", "exit 1\n");
  RunResult result = sandbox.run({"create", "helm"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with("ERROR /etc/hosts not mapped: exit status 1\n")) << result.out;
}

}  // namespace

#include "internal/hosts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

TEST(HostName, FollowsTheLabelRules) {
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string host;
    bool valid;
  };
  const Case cases[] = {
      {"velmora.localhost", true},
      {"localhost", true},
      {"a", true},
      {"Tq-1.Example.org", true},
      {"xn--bcher-kva.example", true},
      {"10.0.0.1", true},
      {label63 + ".com", true},
      {name253, true},
      {"", false},
      {".", false},
      {"a.", false},
      {".a", false},
      {"a..b", false},
      {"-a.b", false},
      {"a-.b", false},
      {"a.b-", false},
      {std::string(64, 'a') + ".com", false},
      {name253 + "b", false},
      {"a_b", false},
      {"a b", false},
      {"a.b; touch pwned", false},
      {"a\tb", false},
      {"*.a", false},
      {"a/b", false},
      {"caf\xc3\xa9.fr", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isValidHostName(c.host), c.valid);
  }
}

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
      "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n10.0.0.7 a.bc\n\n127.0.0.1 a.b\n";
  EXPECT_EQ(sandbox.hosts(), afterFirst);
  EXPECT_EQ(sandbox.hostsBackup(), before);

  sandbox.run({"create", "helm"});
  EXPECT_EQ(
      sandbox.hosts(),
      "127.0.0.1 localhost\n10.0.0.5 axb\n10.0.0.6 c.a.b\n10.0.0.7 a.bc\n\n\n127.0.0.1 a.b\n");
  EXPECT_EQ(sandbox.hostsBackup(), afterFirst);

  const std::vector<std::string> edits = {
      "sudo sed -i.bak \"\n/[[:space:]]a\\.b$/d\" /etc/hosts",
      "echo \"\n127.0.0.1 a.b\" | sudo tee -a /etc/hosts > /dev/null"};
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
      {"control character", "host: a\x1b[2Jb\n",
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

}  // namespace

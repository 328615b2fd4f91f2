#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/run.h"

namespace {

// The harness itself: without PATH (the runner's helm regime) the stand-in bash
// still reaches the fakes, and the command's environment stays as given.
TEST(Sandbox, HelmRegimeReachesTheFakesWithoutPath) {
  Sandbox sandbox;
  RunResult run = runIn(sandbox.work(),
                        {sandbox.fakeFolder() + "/bash", "-c", "helm version; kubectl get pods"},
                        {{"HOME", sandbox.home()}});
  ASSERT_EQ(run.status, 0) << run.err;
  auto calls = sandbox.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "helm");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"version"}));
  EXPECT_EQ(calls[1].tool, "kubectl");
  EXPECT_EQ(calls[0].env.count("PATH"), 0u);
  EXPECT_EQ(calls[0].env.count("BASH_ENV"), 0u);
  EXPECT_EQ(calls[0].env.at("HOME"), sandbox.home());
  EXPECT_EQ(sandbox.commandLines(), (std::vector<std::string>{"helm version; kubectl get pods"}));
}

TEST(Sandbox, SudoEditsOnlyTheSandboxHostsFile) {
  Sandbox sandbox;
  // Only the fake sudo may ever run here.
  ASSERT_EQ(access((sandbox.root() + "/fakes/sudo").c_str(), X_OK), 0);
  sandbox.setHosts("127.0.0.1 localhost\n10.0.0.1 other\n");
  RunResult run = sandbox.runProgram(
      {sandbox.fakeFolder() + "/bash", "-c",
       "sudo sed -i.bak -e '/other$/d' -e '$a\\' /etc/hosts; echo x | sudo tee -a /etc/hosts >/dev/null;"
       " sudo rm -rf /etc/nothing"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\nx\n");
  EXPECT_EQ(sandbox.hostsBackup(), "127.0.0.1 localhost\n10.0.0.1 other\n");
  auto calls = sandbox.calls("sudo");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"rm", "-rf", "/etc/nothing"}));
}

}  // namespace

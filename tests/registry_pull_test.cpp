// The node's registry host file as containerd reads it: a real containerd pulls
// through it from a real registry reached by the container's name, in private
// mount and network namespaces (tests/support/registry_pull.sh).

#include <gtest/gtest.h>

#include <string>

#include "internal/registry.h"
#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/run.h"
#include "support/test_files.h"

TEST(RegistryPull, ContainerdPullsThroughTheHostFile) {
  for (const char* tool :
       {"containerd", "ctr", "docker-registry", "skopeo", "unshare", "ip", "curl", "timeout"})
    if (runIn(".", {"sh", "-c", std::string("command -v ") + tool}, inheritedEnvironment())
            .status != 0)
      GTEST_SKIP() << tool << " is not installed (scripts/setup --tests installs it)";
  if (runIn(".", {"unshare", "--mount", "--net", "true"}, inheritedEnvironment()).status != 0)
    GTEST_SKIP() << "no rights to make private mount and network namespaces";

  TempDir dir;
  writeText(dir.path() + "/dev-values.yaml",
            "clusterName: velmora\nhostPort: 80\nregistryPort: 5009\n");
  Result<Release> release;
  {
    ScopedEnv home("HOME", dir.path());
    release = loadRelease(dir.path(), "dev", "dev", 0);
  }
  ASSERT_FALSE(release.error) << release.error->text;
  auto port = registryPort(release.value);
  ASSERT_FALSE(port.error) << port.error->text;

  // The host file where the node keeps it, under a certs.d of the test's own.
  const std::string nodeFolder = "/etc/containerd/certs.d/";
  const std::string path = registryHostFilePath(port.value);
  ASSERT_EQ(path.rfind(nodeFolder, 0), 0u) << path;
  writeText(dir.path() + "/certs.d/" + path.substr(nodeFolder.size()),
            registryHostFile(release.value));

  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  auto run = runIn(dir.path(),
                   {"timeout", "-s", "TERM", "150", "unshare", "--mount", "--net", "bash",
                    std::string(TQ_SOURCE_DIR) + "/tests/support/registry_pull.sh", dir.path(),
                    registryContainer(release.value), port.value, "tq-auth", commit},
                   inheritedEnvironment());
  if (run.status == 77) GTEST_SKIP() << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("pulled localhost:5009/tq-auth:" + commit + " (sha256:", 0), 0u)
      << run.out;
}

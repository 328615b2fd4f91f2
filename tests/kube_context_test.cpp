#include "internal/kube_context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KubeContext, LoopbackServers) {
  struct Case {
    std::string server;
    bool loopback;
  };
  const Case cases[] = {
      {"https://127.0.0.1:6443", true},
      {"https://127.3.2.1", true},
      {"https://[::1]:6443", true},
      {"https://[::ffff:127.0.0.1]:6443", true},
      {"https://localhost:6443/k8s", true},
      {"https://LOCALHOST.:6443", true},
      {"127.0.0.1:6443", true},
      {"https://user@127.0.0.1:6443", true},
      {"https://prod.example:6443", false},
      {"https://127.0.0.1.example:6443", false},
      {"https://localhost.example", false},
      {"https://10.0.0.1:6443", false},
      {"https://0.0.0.0:6443", false},
      {"https://[::]:6443", false},
      {"https://prod.example/127.0.0.1", false},
      {"https://127.0.0.1@prod.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(isLoopbackServer(c.server), c.loopback);
  }
}

TEST(KubeContext, OnThisHostByKindNameOrLoopbackServer) {
  EXPECT_TRUE(isOnThisHost({"kind-alpha", "https://kind.example:6443"}, "alpha"));
  EXPECT_TRUE(isOnThisHost({"default", "https://127.0.0.1:6443"}, "alpha"));
  EXPECT_FALSE(isOnThisHost({"kind-beta", "https://kind.example:6443"}, "alpha"));
  EXPECT_FALSE(isOnThisHost({"alpha", "https://kind.example:6443"}, "alpha"));
}

}  // namespace

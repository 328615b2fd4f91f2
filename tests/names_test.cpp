#include "internal/names.h"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(isHostName(c.host), c.valid);
  }
}

}  // namespace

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

// A cache size reaches memcached's -m and the chart's arithmetic as written.
TEST(MegabyteCount, TakesPlainWholeNumbersOnly) {
  for (const char* valid : {"1", "256", "999999"}) EXPECT_TRUE(isMegabyteCount(valid)) << valid;
  for (const char* invalid : {"", "0", "01", "1000000", "+1", "-1", "1.5", "1e3", "512Mi", "1 2"})
    EXPECT_FALSE(isMegabyteCount(invalid)) << invalid;
}

}  // namespace

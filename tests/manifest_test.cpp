#include "utils/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// "name version repository" of each dependency, or nullopt when the text does not decode.
using Listing = std::optional<std::vector<std::string>>;

Listing listingOf(const std::string& manifest) {
  auto chart = decodeChart(manifest);
  if (!chart) return std::nullopt;
  std::vector<std::string> items;
  for (const Dependency& d : chart->Dependencies)
    items.push_back(d.Name + " " + d.Version + " " + d.Repository);
  return items;
}

}  // namespace

TEST(DecodeChart, ReadsTheDependencyList) {
  struct Case {
    std::string name;
    std::string manifest;
    Listing expected;
  };
  using Items = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"no dependencies key", "apiVersion: v2\nname: velmora\n", Items{}},
      {"empty list", "dependencies: []\n", Items{}},
      {"null list", "dependencies:\n", Items{}},
      {"empty text", "", Items{}},
      {"condition stays out",
       "dependencies:\n  - name: a\n    version: \"1.0\"\n    repository: https://a\n    condition: a.enabled\n",
       Items{"a 1.0 https://a"}},
      {"missing repository", "dependencies:\n  - name: a\n    version: 1.0\n", Items{"a 1.0 "}},
      {"null repository", "dependencies:\n  - name: a\n    repository: ~\n", Items{"a  "}},
      {"missing name", "dependencies:\n  - repository: https://r\n", Items{"  https://r"}},
      {"non-text scalars read as written", "dependencies:\n  - name: 7\n    repository: true\n",
       Items{"7  true"}},
      {"entries of the same name all kept, in order",
       "dependencies:\n  - name: a\n    repository: https://one\n  - name: b\n    repository: https://b\n"
       "  - name: a\n    repository: https://two\n",
       Items{"a  https://one", "b  https://b", "a  https://two"}},
      {"malformed entry after good ones",
       "dependencies:\n  - name: a\n    repository: https://a\n  - name: b\n    repository: https://b\n  - plain text\n",
       std::nullopt},
      {"null entry", "dependencies:\n  - name: a\n    repository: https://a\n  -\n", std::nullopt},
      {"field that is a list", "dependencies:\n  - name: a\n    repository: [https://a]\n",
       std::nullopt},
      {"field that is a mapping", "dependencies:\n  - name: {x: a}\n    repository: https://a\n",
       std::nullopt},
      {"dependencies as a mapping", "dependencies:\n  a: https://a\n", std::nullopt},
      {"dependencies as a text", "dependencies: a\n", std::nullopt},
      {"document as a list", "- name: a\n  repository: https://a\n", std::nullopt},
      {"syntax error", "dependencies:\n  - name: a\n    repository: https://a\n  - [unclosed\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listingOf(c.manifest), c.expected);
  }
}

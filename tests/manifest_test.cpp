#include "utils/manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using Repositories = std::map<std::string, std::string>;

TEST(ExtractRepo, MapsEveryDependencyOfTheManifestToItsRepository) {
  const std::string ory = "https://k8s.ory.sh/helm/charts";
  const std::string grafana = "https://grafana.github.io/helm-charts";
  const Repositories expected = {
      {"openldap", "https://jp-gouin.github.io/helm-openldap/"},
      {"traefik", "https://traefik.github.io/charts"},
      {"nats", "https://nats-io.github.io/k8s/helm/charts/"},
      {"mongodb", "https://charts.bitnami.com/bitnami"},
      {"mongo-express", "https://cowboysysop.github.io/charts/"},
      {"hydra", ory},
      {"keto", ory},
      {"loki", grafana},
      {"grafana", grafana},
      {"argo-workflows", "https://argoproj.github.io/argo-helm"},
      {"docker-registry-ui", "https://helm.joxit.dev"},
      {"prometheus", "https://prometheus-community.github.io/helm-charts"},
  };
  EXPECT_EQ(ExtractRepo(), expected);
}

TEST(DecodeRepositories, FollowsTheDependencyList) {
  struct Case {
    std::string name;
    std::string manifest;
    Repositories expected;
  };
  const std::vector<Case> cases = {
      {"no dependencies key", "apiVersion: v2\nname: velmora\n", {}},
      {"empty list", "dependencies: []\n", {}},
      {"null list", "dependencies:\n", {}},
      {"empty text", "", {}},
      {"version and condition stay out",
       "dependencies:\n  - name: a\n    version: \"1.0\"\n    repository: https://a\n    condition: a.enabled\n",
       {{"a", "https://a"}}},
      {"missing repository", "dependencies:\n  - name: a\n    version: 1.0\n", {{"a", ""}}},
      {"null repository", "dependencies:\n  - name: a\n    repository: ~\n", {{"a", ""}}},
      {"missing name", "dependencies:\n  - repository: https://r\n", {{"", "https://r"}}},
      {"non-text scalars read as written",
       "dependencies:\n  - name: 7\n    repository: true\n",
       {{"7", "true"}}},
      {"later entry replaces earlier",
       "dependencies:\n  - name: a\n    repository: https://one\n  - name: b\n    repository: https://b\n"
       "  - name: a\n    repository: https://two\n",
       {{"a", "https://two"}, {"b", "https://b"}}},
      {"malformed entry after good ones",
       "dependencies:\n  - name: a\n    repository: https://a\n  - name: b\n    repository: https://b\n  - plain text\n",
       {}},
      {"null entry", "dependencies:\n  - name: a\n    repository: https://a\n  -\n", {}},
      {"field that is a list", "dependencies:\n  - name: a\n    repository: [https://a]\n", {}},
      {"field that is a mapping",
       "dependencies:\n  - name: {x: a}\n    repository: https://a\n",
       {}},
      {"dependencies as a mapping", "dependencies:\n  a: https://a\n", {}},
      {"dependencies as a text", "dependencies: a\n", {}},
      {"document as a list", "- name: a\n  repository: https://a\n", {}},
      {"syntax error",
       "dependencies:\n  - name: a\n    repository: https://a\n  - [unclosed\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeRepositories(c.manifest), c.expected);
  }
}

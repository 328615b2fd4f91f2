// The platform chart rendered by real Helm (v3 and v4), offline, from the folder that
// `tq-k8s extract charts` writes and the values that `tq-k8s create values` renders:
// the chart as a whole. The other chart_*_test.cpp files test it by area.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/chart_render.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

using Chart = ChartTest;

TEST_P(Chart, LintReportsNoErrors) {
  const auto& ws = chartWorkspace();
  auto run = runInWorkspace(ws.root, {helm_, "lint", ws.chart, "-f", ws.values});
  EXPECT_FALSE(run.error) << run.output << run.errors;
  EXPECT_EQ(run.output.find("[ERROR]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("0 chart(s) failed"), std::string::npos) << run.output;
}

// Helm leaves out what the ignore file names: the registry's sample client configuration
// among the templates, but not the key files under secrets/.
TEST_P(Chart, IgnoreFileKeepsOutTheSampleOnly) {
  const auto& ws = chartWorkspace();
  std::vector<std::string> patterns;
  for (const auto& line : linesOf(readFile(ws.chart + "/.helmignore").value))
    if (!line.empty() && line[0] != '#') patterns.push_back(line);
  EXPECT_EQ(patterns,
            (std::vector<std::string>{".DS_Store", ".git/", ".gitignore", ".bzr/", ".bzrignore",
                                      ".hg/", ".hgignore", ".svn/", "*.swp", "*.bak", "*.tmp",
                                      "*.orig", "*~", ".project", ".idea/", "*.tmproj", ".vscode/",
                                      "templates/registry/dockerconfigjson"}));

  // Both copies hold the sample, which no render shows (rendered() checks every render).
  for (const std::string& chart : {ws.chart, ws.platformChart}) {
    EXPECT_TRUE(fs::exists(chart + "/templates/registry/dockerconfigjson")) << chart;
    EXPECT_TRUE(fs::exists(chart + "/.helmignore")) << chart;
  }
  const Render& render = rendered(kPlatformDefaults);
  EXPECT_TRUE(ownObject(render, "Secret", "regcred").present());
  EXPECT_EQ(secretData(render, "public-key-secret", "public.pem"),
            readFile(ws.platformChart + "/secrets/tq-auth/public.pem").value);
}

// Pull secrets, storage classes, the front-end's replicas and the namespaces of a prod release.
void expectProdRelease(const Render& render) {
  for (const auto& deployment : ownObjects(render, "Deployment", "tq-")) {
    SCOPED_TRACE(str(deployment, {"metadata", "name"}));
    EXPECT_EQ(str(deployment, {"spec", "template", "spec", "imagePullSecrets", "0", "name"}),
              "regcred");
  }
  EXPECT_EQ(ownObjects(render, "Deployment", "tq-").size(), 11u);
  EXPECT_EQ(str(ownObject(render, "Deployment", "r1-tq-front"), {"spec", "replicas"}), "1");
  EXPECT_EQ(str(ownObject(render, "HorizontalPodAutoscaler", "r1-tq-front"),
                {"spec", "scaleTargetRef", "name"}),
            "r1-tq-front");

  std::vector<std::string> classes;
  for (const auto& storageClass : ownObjects(render, "StorageClass"))
    classes.push_back(str(storageClass, {"metadata", "name"}));
  EXPECT_EQ(classes, std::vector<std::string>{"longhorn-nor1"});

  EXPECT_EQ(
      str(ownObject(render, "Middleware", "forward-auth"), {"spec", "forwardAuth", "address"}),
      "http://tq-auth-svc.ns1:8080/tq/forward");
  EXPECT_EQ(str(ownObject(render, "IngressRoute", "registry-ingress"),
                {"spec", "routes", "0", "services", "0", "name"}),
            "prod-docker-registry-ui-registry-server");

  // Where an object names the release's namespace.
  struct Place {
    std::string kind, name;
    std::vector<std::string_view> path;
  };
  const std::vector<Place> places = {
      {"RoleBinding", "secret-reader-binding", {"metadata", "namespace"}},
      {"RoleBinding", "secret-reader-binding", {"subjects", "0", "namespace"}},
      {"ServiceAccount", "scheduler-sa", {"metadata", "namespace"}},
      {"ClusterRoleBinding", "scheduler-sa-clusterrolebinding", {"subjects", "0", "namespace"}},
      {"ServiceAccount", "argo-workflow", {"metadata", "namespace"}},
      {"ClusterRoleBinding", "custom-argo-clusterrolebinding", {"subjects", "0", "namespace"}},
      {"PersistentVolumeClaim", "mongo-pvc", {"metadata", "namespace"}},
      {"PersistentVolumeClaim", "loki-pvc", {"metadata", "namespace"}},
      {"PersistentVolumeClaim", "docker-registry-pvc", {"metadata", "namespace"}},
      {"IngressRoute", "registry-ingress", {"spec", "routes", "0", "services", "0", "namespace"}},
  };
  for (const auto& place : places)
    EXPECT_TRUE(hasFields(ownObject(render, place.kind, place.name), {{place.path, "ns1"}}))
        << place.kind << " " << place.name;
}

TEST_P(Chart, ProdReleaseR1InNs1) {
  const Render& render = rendered(kProdRelease);
  expectProdRelease(render);
}

// Each shipped preset renders as the values of a release named like its env.
TEST_P(Chart, PresetsRender) {
  const auto& ws = chartWorkspace();
  const std::pair<std::string, std::string> presets[] = {{"dev-values.yaml", "dev"},
                                                         {"test-values.yaml", "test"},
                                                         {"prod-values.yaml", "prod"},
                                                         {"exemple-values.yaml", "exemple"},
                                                         {"existing-cluster.yaml", "prod"}};
  for (const auto& [file, preset] : presets) {
    SCOPED_TRACE(file);
    const std::string values = ws.chart + "/values/" + file;
    Render render = runTemplate({helm_, "template", preset, ws.chart, "-n", preset, "-f", values});
    ASSERT_FALSE(render.run.error) << render.run.errors;
    ASSERT_FALSE(render.parseError) << render.parseError->text;
    YamlNode presetValues = yamlFile(values);
    EXPECT_EQ(str(ownObject(render, "ConfigMap", "velmora-config"), {"data", "TQ_HOSTNAME"}),
              str(presetValues, {"scheme"}) + "://" + str(presetValues, {"host"}) + ":" +
                  str(presetValues, {"hostPort"}));
    EXPECT_TRUE(ownObject(render, "Deployment", preset + "-tq-auth").present());
    auto lint = runInWorkspace(ws.root, {helm_, "lint", ws.chart, "-f", values});
    EXPECT_FALSE(lint.error) << lint.output << lint.errors;
  }
}

// Every chart test, in each file, runs with Helm v3 and v4.
INSTANTIATE_TEST_SUITE_P(Helm, Chart, testing::Values("v3", "v4"), helmVersionName);

}  // namespace

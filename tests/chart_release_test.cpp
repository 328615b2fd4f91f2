// The release as a real host deploys it: images that are served today, a seed Job
// that ends, bindings that grant what they name, Argo's CRDs owned by one release,
// and a chart that installs from its embedded dependencies alone.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/chart_render.h"
#include "support/run.h"
#include "support/test_files.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

using Chart = ChartTest;

// Every image named under `node`, into `images`.
void collectImages(const YAML::Node& node, std::set<std::string>& images) {
  if (node.IsMap()) {
    for (const auto& item : node) {
      if (item.first.Scalar() == "image" && item.second.IsScalar())
        images.insert(item.second.Scalar());
      else
        collectImages(item.second, images);
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) collectImages(item, images);
  }
}

// Every image the objects of a render pull.
std::set<std::string> imagesOf(const Render& render) {
  std::set<std::string> images;
  for (const auto& manifest : render.manifests) collectImages(at(manifest.object, {"spec"}), images);
  return images;
}

// The object of a kind and name anywhere in a render, subcharts included; undefined when absent.
YAML::Node anyObject(const Render& render, const std::string& kind, const std::string& name) {
  for (const auto& manifest : render.manifests)
    if (str(manifest.object, {"kind"}) == kind && str(manifest.object, {"metadata", "name"}) == name)
      return manifest.object;
  return YAML::Node(YAML::NodeType::Undefined);
}

// The namespace an object of a render lands in: its own, or the release's.
std::string namespaceOf(const YAML::Node& object, const std::string& releaseNamespace) {
  const std::string own = str(object, {"metadata", "namespace"});
  return own == "<missing>" ? releaseNamespace : own;
}

// The preset values files, each rendered as the release named like its env.
std::vector<Render> presetRenders(const std::string& helm) {
  const auto& ws = chartWorkspace();
  std::vector<Render> renders;
  for (const std::string preset : {"dev", "test", "prod", "exemple"})
    renders.push_back(runTemplate({helm, "template", preset, ws.chart, "-n", preset, "-f",
                                   ws.chart + "/values/" + preset + "-values.yaml"}));
  return renders;
}

// Since 2025-08-28 Bitnami serves versioned images only from bitnamilegacy: no
// render pulls from docker.io/bitnami, and the MongoDB chart keeps its own tags.
TEST_P(Chart, NoImageComesFromBitnamisRetiredRepository) {
  const Variant mongoOptions{"mongodb's optional containers",
                             ChartCopy::Full,
                             {"mongodb.volumePermissions.enabled=true",
                              "mongodb.metrics.enabled=true", "mongodb.tls.enabled=true",
                              "mongodb.architecture=replicaset",
                              "mongodb.externalAccess.enabled=true",
                              "mongodb.externalAccess.service.type=LoadBalancer",
                              "mongodb.externalAccess.autoDiscovery.enabled=true",
                              "mongodb.externalAccess.dnsCheck.enabled=true",
                              "mongodb.serviceAccount.create=true", "mongodb.rbac.create=true",
                              "mongodb.automountServiceAccountToken=true"}};
  std::vector<Render> renders = presetRenders(helm_);
  renders.push_back(rendered(kDefaults));
  renders.push_back(rendered(mongoOptions));
  std::set<std::string> legacy;
  for (const auto& render : renders) {
    ASSERT_FALSE(render.run.error) << render.run.errors;
    ASSERT_FALSE(render.parseError) << render.parseError->text;
    for (const auto& image : imagesOf(render)) {
      SCOPED_TRACE(image);
      EXPECT_FALSE(image.starts_with("docker.io/bitnami/") || image.starts_with("bitnami/"));
      if (image.starts_with("docker.io/bitnamilegacy/")) legacy.insert(image);
    }
  }
  const YAML::Node chartValues =
      YAML::LoadFile(chartWorkspace().chart + "/charts/mongodb/values.yaml");
  std::set<std::string> expected;
  for (const auto& path : std::vector<std::vector<std::string_view>>{
           {"image"},
           {"volumePermissions", "image"},
           {"externalAccess", "autoDiscovery", "image"},
           {"tls", "image"},
           {"metrics", "image"}}) {
    const YAML::Node image = at(chartValues, path);
    const std::string repository = str(image, {"repository"});
    expected.insert("docker.io/bitnamilegacy/" + repository.substr(repository.find('/') + 1) +
                    ":" + str(image, {"tag"}));
  }
  EXPECT_EQ(legacy, expected);
}

// The operator guide lists every image of the default release with its tag.
TEST_P(Chart, GuideListsEveryImageOfTheDefaultRelease) {
  auto guide = readFile(chartWorkspace().chart + "/README.md");
  ASSERT_FALSE(guide.error) << guide.error->text;
  const auto images = imagesOf(rendered(kDefaults));
  EXPECT_GT(images.size(), 30u);
  for (const auto& image : images)
    EXPECT_NE(guide.value.find("`" + image + "`"), std::string::npos) << image;
}

// Every RoleBinding finds the Role it names in its own namespace, where Kubernetes
// resolves it; a binding in another namespace would grant nothing.
TEST_P(Chart, EveryRoleBindingFindsItsRoleInItsNamespace) {
  const Variant argoOn{"argo on", ChartCopy::Full, {"argo-workflows.enabled=true"}};
  for (const Variant* variant : {&kDefaults, &kProdRelease, &argoOn}) {
    SCOPED_TRACE(variant->name);
    const Render& render = rendered(*variant);
    std::set<std::string> roles;  // "<namespace>/<name>"
    for (const auto& manifest : render.manifests)
      if (str(manifest.object, {"kind"}) == "Role")
        roles.insert(namespaceOf(manifest.object, variant->ns) + "/" +
                     str(manifest.object, {"metadata", "name"}));
    int bindings = 0;
    for (const auto& manifest : render.manifests) {
      const YAML::Node& binding = manifest.object;
      if (str(binding, {"kind"}) != "RoleBinding" || str(binding, {"roleRef", "kind"}) != "Role")
        continue;
      ++bindings;
      const std::string role =
          namespaceOf(binding, variant->ns) + "/" + str(binding, {"roleRef", "name"});
      EXPECT_TRUE(roles.count(role)) << str(binding, {"metadata", "name"}) << " names " << role;
    }
    EXPECT_GE(bindings, 1);
  }
  EXPECT_TRUE(hasFields(ownObject(rendered(kProdRelease), "RoleBinding", "secret-reader-binding"),
                        {{{"metadata", "namespace"}, "ns1"}, {{"subjects", "0", "namespace"}, "ns1"}}));
}

// The argo-workflows add-on release owns Argo's CRDs: in either position of the
// switch the release renders none, and switched on it still deploys Argo.
TEST_P(Chart, ArgoCrdsComeFromTheAddOnOnly) {
  for (const std::string enabled : {"false", "true"}) {
    SCOPED_TRACE("argo-workflows.enabled=" + enabled);
    const Render& render =
        rendered({"argo " + enabled, ChartCopy::Full, {"argo-workflows.enabled=" + enabled}});
    int crds = 0, argoObjects = 0;
    for (const auto& manifest : render.manifests) {
      if (str(manifest.object, {"kind"}) == "CustomResourceDefinition" &&
          str(manifest.object, {"spec", "group"}) == "argoproj.io")
        ++crds;
      if (manifest.source.starts_with("velmora/charts/argo-workflows/")) ++argoObjects;
    }
    EXPECT_EQ(crds, 0);
    if (enabled == "true")
      EXPECT_TRUE(anyObject(render, "Deployment", "dev-argo-workflows-workflow-controller").IsDefined());
    else
      EXPECT_EQ(argoObjects, 0);
  }
}

// The chart installs from what tq-k8s extracts alone: a Helm home that knows no
// repository, every proxy pointing at a closed port, and no archive left behind.
TEST_P(Chart, InstallsFromTheEmbeddedChartsWithoutARepository) {
  const auto& ws = chartWorkspace();
  const std::string home = ws.root + "/empty-home-" + GetParam();
  fs::create_directories(home);
  const std::string closed = "http://127.0.0.1:9";
  const Environment env = {{"HOME", home},
                           {"PATH", "/usr/bin:/bin"},
                           {"HTTP_PROXY", closed},
                           {"HTTPS_PROXY", closed},
                           {"http_proxy", closed},
                           {"https_proxy", closed}};
  std::vector<std::vector<std::string>> commands = {
      {helm_, "dependency", "list", ws.chart},
      {helm_, "lint", ws.chart, "-f", ws.values},
      {helm_, "template", "dev", ws.chart, "-n", "dev", "-f", ws.values},
  };
  // Helm 3 asks for a reachable cluster even for a client-side dry run.
  if (GetParam() == "v4")
    commands.push_back(
        {helm_, "install", "dev", ws.chart, "-n", "dev", "-f", ws.values, "--dry-run=client"});
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    RunResult run = runIn(ws.root, command, env);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  std::vector<std::string> archives;
  for (const auto& entry : fs::recursive_directory_iterator(ws.chart))
    if (entry.path().extension() == ".tgz") archives.push_back(entry.path().string());
  EXPECT_EQ(archives, std::vector<std::string>{});
}

}  // namespace

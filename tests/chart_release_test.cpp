// The release as a real host deploys it: images that are served today, requests a
// developer machine can hold, a seed Job that ends, bindings that grant what they
// name, Argo's CRDs owned by one release, and a chart that installs from its
// embedded dependencies alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/chart_render.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/test_files.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

using Chart = ChartTest;

// Every image named under `node`, into `images`.
void collectImages(const YamlNode& node, std::set<std::string>& images) {
  if (node.isMap()) {
    for (const auto& item : node.entries()) {
      if (item.first.text() == "image" && item.second.isScalar() && !item.second.isNull())
        images.insert(item.second.text());
      else
        collectImages(item.second, images);
    }
  } else if (node.isList()) {
    for (const auto& item : node.items()) collectImages(item, images);
  }
}

// Every image the objects of a render pull.
std::set<std::string> imagesOf(const Render& render) {
  std::set<std::string> images;
  for (const auto& manifest : render.manifests)
    collectImages(at(manifest.object, {"spec"}), images);
  return images;
}

// The object of a kind and name anywhere in a render, subcharts included; undefined when absent.
YamlNode anyObject(const Render& render, const std::string& kind, const std::string& name) {
  for (const auto& manifest : render.manifests)
    if (str(manifest.object, {"kind"}) == kind &&
        str(manifest.object, {"metadata", "name"}) == name)
      return manifest.object;
  return YamlNode();
}

// The namespace an object of a render lands in: its own, or the release's.
std::string namespaceOf(const YamlNode& object, const std::string& releaseNamespace) {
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
  const Variant mongoOptions{
      "mongodb's optional containers",
      ChartCopy::Full,
      {"mongodb.volumePermissions.enabled=true", "mongodb.metrics.enabled=true",
       "mongodb.tls.enabled=true", "mongodb.architecture=replicaset",
       "mongodb.externalAccess.enabled=true", "mongodb.externalAccess.service.type=LoadBalancer",
       "mongodb.externalAccess.autoDiscovery.enabled=true",
       "mongodb.externalAccess.dnsCheck.enabled=true", "mongodb.serviceAccount.create=true",
       "mongodb.rbac.create=true", "mongodb.automountServiceAccountToken=true"}};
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
  const YamlNode chartValues = yamlFile(chartWorkspace().chart + "/charts/mongodb/values.yaml");
  std::set<std::string> expected;
  for (const auto& path :
       std::vector<std::vector<std::string_view>>{{"image"},
                                                  {"volumePermissions", "image"},
                                                  {"externalAccess", "autoDiscovery", "image"},
                                                  {"tls", "image"},
                                                  {"metrics", "image"}}) {
    const YamlNode image = at(chartValues, path);
    const std::string repository = str(image, {"repository"});
    expected.insert("docker.io/bitnamilegacy/" + repository.substr(repository.find('/') + 1) + ":" +
                    str(image, {"tag"}));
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

// A Kubernetes quantity ("250m", "0.5Gi", "9830Mi", "1e3", "2") as a number of
// base units (cores or bytes); nothing for a text of another form.
std::optional<double> quantity(const std::string& text) {
  static const std::pair<const char*, double> kSuffixes[] = {
      {"Ki", 0x1p10}, {"Mi", 0x1p20}, {"Gi", 0x1p30}, {"Ti", 0x1p40}, {"Pi", 0x1p50},
      {"Ei", 0x1p60}, {"m", 1e-3},    {"k", 1e3},     {"M", 1e6},     {"G", 1e9},
      {"T", 1e12},    {"P", 1e15},    {"E", 1e18},    {"", 1}};
  for (const auto& [suffix, factor] : kSuffixes) {
    if (!text.ends_with(suffix)) continue;
    const std::string number = text.substr(0, text.size() - std::string(suffix).size());
    if (!matches(number, R"([+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?)")) continue;
    return std::stod(number) * factor;
  }
  return std::nullopt;
}

// What the pod templates of a render ask the scheduler for, in total.
struct Requests {
  double cpu = 0;                       // cores
  double memory = 0;                    // bytes
  std::string breakdown;                // one line per container that asks for anything
  std::vector<std::string> unreadable;  // requests of no quantity's form
};

// The pod template of a workload object and how many pods run it; no template
// for an object of another kind.
std::pair<YamlNode, int> podTemplate(const YamlNode& object) {
  const std::string kind = str(object, {"kind"});
  auto count = [&](std::initializer_list<std::string_view> path) {
    const std::string text = str(object, path);
    return text == "<missing>" ? 1 : std::stoi(text);
  };
  if (kind == "Deployment" || kind == "StatefulSet" || kind == "ReplicaSet")
    return {at(object, {"spec", "template", "spec"}), count({"spec", "replicas"})};
  if (kind == "DaemonSet") return {at(object, {"spec", "template", "spec"}), 1};  // one node
  if (kind == "Job")
    return {at(object, {"spec", "template", "spec"}), count({"spec", "parallelism"})};
  if (kind == "CronJob")
    return {at(object, {"spec", "jobTemplate", "spec", "template", "spec"}),
            count({"spec", "jobTemplate", "spec", "parallelism"})};
  return {YamlNode(), 0};
}

// The requests of every container and init container of every pod template, times its
// pods. Init containers count as if they ran beside the others: the sum bounds what the
// scheduler reserves.
Requests requestsOf(const Render& render) {
  Requests total;
  for (const auto& manifest : render.manifests) {
    const auto [pod, pods] = podTemplate(manifest.object);
    if (!pod.present()) continue;
    const std::string object =
        str(manifest.object, {"kind"}) + " " + str(manifest.object, {"metadata", "name"});
    for (const char* list : {"initContainers", "containers"}) {
      const YamlNode containers = at(pod, {list});
      if (!containers.isList()) continue;
      for (const auto& container : containers.items()) {
        double amounts[2] = {0, 0};
        const char* resources[2] = {"cpu", "memory"};
        for (int i = 0; i < 2; ++i) {
          const std::string text = str(container, {"resources", "requests", resources[i]});
          if (text == "<missing>") continue;
          const auto amount = quantity(text);
          if (!amount) {
            total.unreadable.push_back(object + " " + resources[i] + " " + text);
            continue;
          }
          amounts[i] = *amount * pods;
        }
        total.cpu += amounts[0];
        total.memory += amounts[1];
        if (amounts[0] > 0 || amounts[1] > 0) {
          char line[256];
          std::snprintf(line, sizeof line, "  %s/%s%s x%d: %.3f CPU, %.0f MiB\n", object.c_str(),
                        str(container, {"name"}).c_str(), list[0] == 'i' ? " (init)" : "", pods,
                        amounts[0], amounts[1] / 0x1p20);
          total.breakdown += line;
        }
      }
    }
  }
  return total;
}

// The default release fits a developer machine: its pods ask for at most 6 GiB of
// memory and 3 CPUs in all, so none of them stays Pending on a 16 GB laptop.
TEST_P(Chart, DefaultReleaseFitsADeveloperMachine) {
  const Requests requests = requestsOf(rendered(kDefaults));
  std::ostringstream figures;
  figures.precision(3);
  figures << std::fixed << "requests " << requests.memory / 0x1p30 << " GiB of memory and "
          << requests.cpu << " CPUs:\n"
          << requests.breakdown;
  EXPECT_EQ(requests.unreadable, std::vector<std::string>{});
  EXPECT_GT(requests.memory, 0) << figures.str();
  EXPECT_LE(requests.memory, 6 * 0x1p30) << figures.str();
  EXPECT_LE(requests.cpu, 3.0) << figures.str();
}

// Loki's memcached caches are off by default, and Loki's configuration then names
// none; switched on, each comes at the size the values give it.
TEST_P(Chart, LokiCachesAreOffUnlessSwitchedOn) {
  const Variant cachesOn{"loki caches on",
                         ChartCopy::Full,
                         {"loki.chunksCache.enabled=true", "loki.resultsCache.enabled=true"}};
  for (const Variant* variant : {&kDefaults, &cachesOn}) {
    SCOPED_TRACE(variant->name);
    const Render& render = rendered(*variant);
    const bool on = variant == &cachesOn;
    std::string config;
    for (const auto& manifest : render.manifests)
      if (manifest.source == "velmora/charts/loki/templates/config.yaml")
        config = str(manifest.object, {"data", "config.yaml"});
    ASSERT_NE(config, "");
    const std::vector<std::pair<std::string, std::string>> caches = {{"chunks-cache", "1229Mi"},
                                                                     {"results-cache", "307Mi"}};
    for (const auto& [cache, memory] : caches) {
      SCOPED_TRACE(cache);
      const YamlNode set = anyObject(render, "StatefulSet", "dev-loki-" + cache);
      EXPECT_EQ(set.present(), on);
      EXPECT_EQ(config.find("dev-loki-" + cache + ".dev.svc") != std::string::npos, on);
      if (!on) continue;
      const YamlNode memcached = at(set, {"spec", "template", "spec", "containers", "0"});
      EXPECT_EQ(str(memcached, {"resources", "requests", "memory"}), memory);
    }
  }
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
      const YamlNode& binding = manifest.object;
      if (str(binding, {"kind"}) != "RoleBinding" || str(binding, {"roleRef", "kind"}) != "Role")
        continue;
      ++bindings;
      const std::string role =
          namespaceOf(binding, variant->ns) + "/" + str(binding, {"roleRef", "name"});
      EXPECT_TRUE(roles.count(role)) << str(binding, {"metadata", "name"}) << " names " << role;
    }
    EXPECT_GE(bindings, 1);
  }
  EXPECT_TRUE(
      hasFields(ownObject(rendered(kProdRelease), "RoleBinding", "secret-reader-binding"),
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
      EXPECT_TRUE(
          anyObject(render, "Deployment", "dev-argo-workflows-workflow-controller").present());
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
  const Environment env = {{"HOME", home},         {"PATH", "/usr/bin:/bin"},
                           {"HTTP_PROXY", closed}, {"HTTPS_PROXY", closed},
                           {"http_proxy", closed}, {"https_proxy", closed}};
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

// The seed Job's tools, each logging its arguments to $LOG/<tool>: a mongosh that
// answers on the third try (never with NEVER set), a sleep that does not wait and
// a mongoimport that fails for bad.json.
constexpr const char* kMongosh = R"sh(#!/bin/sh
echo "$*" >> "$LOG/mongosh"
n=$(cat "$LOG/tries" 2>/dev/null || echo 0); echo $((n + 1)) > "$LOG/tries"
echo noise; echo noise >&2; [ -z "$NEVER" ] && [ "$n" -ge 2 ]
)sh";
constexpr const char* kSleep = R"sh(#!/bin/sh
echo "$*" >> "$LOG/sleep"
)sh";
constexpr const char* kMongoimport = R"sh(#!/bin/sh
echo "$*" >> "$LOG/mongoimport"
case "$*" in *bad.json*) exit 1;; esac
)sh";

// `text` repeated `times` times.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The seed Job exists only with seed files; it reaches the release's MongoDB
// Service as the root user with the password of the release's Secret, gives up
// after a bounded wait and fails when an import fails.
TEST_P(Chart, SeedJobRunsOnlyWithSeedFilesAndEnds) {
  EXPECT_FALSE(anyObject(rendered(kDefaults), "Job", "mongo-seed").present());

  const auto& ws = chartWorkspace();
  const fs::path seeds = fs::path(ws.chart) / "charts/mongodb/start_files/demo";
  fs::create_directories(seeds);
  writeText(seeds / "users.json", "[]");
  const Render& render =
      rendered({"seed files r1", ChartCopy::Full, {"mongodb.name=demo"}, "r1", "ns1"});
  fs::remove_all(seeds.parent_path());
  const YamlNode job = anyObject(render, "Job", "mongo-seed");
  ASSERT_TRUE(job.present());
  EXPECT_EQ(str(anyObject(render, "ConfigMap", "mongo-seed-data"), {"data", "users.json"}), "[]");
  EXPECT_EQ(str(job, {"spec", "backoffLimit"}), "1");
  EXPECT_EQ(str(job, {"spec", "activeDeadlineSeconds"}), "900");
  const YamlNode container = at(job, {"spec", "template", "spec", "containers", "0"});
  EXPECT_EQ(str(container, {"image"}), "mongo:6");

  Environment env;
  for (const auto& item : at(container, {"env"}).items()) {
    const std::string name = str(item, {"name"});
    if (name != "MONGO_PASSWORD") env[name] = str(item, {"value"});
  }
  const YamlNode& values = releaseValues();
  EXPECT_EQ(env,
            (Environment{{"MONGO_HOST", "r1-mongodb.ns1"},
                         {"MONGO_PORT", "27017"},
                         {"MONGO_DATABASE", str(values, {"mongodb", "auth", "databases", "0"})},
                         {"MONGO_USER", str(values, {"mongodb", "auth", "rootUser"})}}));
  EXPECT_TRUE(anyObject(render, "Service", "r1-mongodb").present());
  const YamlNode password = at(container, {"env", "4"});
  EXPECT_EQ(str(password, {"name"}), "MONGO_PASSWORD");
  EXPECT_FALSE(at(password, {"value"}).present());
  const std::string secret = str(password, {"valueFrom", "secretKeyRef", "name"});
  const std::string key = str(password, {"valueFrom", "secretKeyRef", "key"});
  EXPECT_EQ(secret + " " + key, "r1-mongodb mongodb-root-password");
  EXPECT_TRUE(anyObject(render, "Secret", secret)["data"][key].present());
  EXPECT_EQ(describeMounts(at(container, {"volumeMounts"})),
            std::vector<std::string>{"seed-volume /opt/velmora/seed-data"});
  EXPECT_EQ(str(container, {"command", "0"}) + " " + str(container, {"command", "1"}), "sh -c");
  const std::string script = str(container, {"command", "2"});

  const std::string login = "--host r1-mongodb.ns1 --port 27017 --username " + env["MONGO_USER"] +
                            " --password pw --authenticationDatabase admin";
  const std::string ping = "--quiet " + login + " --eval db.runCommand({ ping: 1 })\n";
  const std::string waited = "Waiting for Mongo to be ready...\n" +
                             repeated("Mongo not ready yet...\n", 2) +
                             "Checking for JSON files in @...\n";
  auto import = [&](const std::string& collection) {
    return login + " --db " + env["MONGO_DATABASE"] + " --collection " + collection +
           " --drop --file @/" + collection + ".json --jsonArray\n";
  };
  struct Case {
    std::string name;
    std::vector<std::string> files;  // a name ending in "/" is a folder
    bool never;                      // MongoDB never answers
    int status;
    std::string output;  // "@" stands for the seed folder
    std::string pings, sleeps, imports;
  };
  const std::vector<Case> cases = {
      {"no json files",
       {"notes.txt"},
       false,
       0,
       waited + "No JSON files found. Skipping import.\nMongo seed job finished.\n",
       repeated(ping, 3),
       "2\n2\n",
       ""},
      {"every import succeeds",
       {"users.json", "notes.txt"},
       false,
       0,
       waited + "Importing JSON files...\nImporting @/users.json into collection users\n"
                "Mongo seed job finished.\n",
       repeated(ping, 3),
       "2\n2\n",
       import("users")},
      {"one import fails",
       {"users.json", "bad.json", "nested.json/"},
       false,
       1,
       waited + "Importing JSON files...\nImporting @/bad.json into collection bad\n"
                "Failed to import @/bad.json, continuing...\n"
                "Importing @/users.json into collection users\nMongo seed job finished.\n",
       repeated(ping, 3),
       "2\n2\n",
       import("bad") + import("users")},
      {"mongo never answers",
       {"users.json"},
       true,
       1,
       "Waiting for Mongo to be ready...\n" + repeated("Mongo not ready yet...\n", 149) +
           "Mongo not ready after 150 tries, giving up.\n",
       repeated(ping, 150),
       repeated("2\n", 149),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root(dir.path());
    const std::string folder = (root / "seed").string();
    fs::create_directories(folder);
    for (const auto& name : c.files) {
      if (name.back() == '/')
        fs::create_directories(folder + "/" + name);
      else
        writeText(folder + "/" + name, "[]");
    }
    const std::pair<const char*, const char*> tools[] = {
        {"mongosh", kMongosh}, {"sleep", kSleep}, {"mongoimport", kMongoimport}};
    for (const auto& [tool, body] : tools) {
      writeText(root / "bin" / tool, body);
      fs::permissions(root / "bin" / tool, fs::perms::owner_all);
    }
    std::string local = script;
    for (size_t at; (at = local.find("/opt/velmora/seed-data")) != std::string::npos;)
      local.replace(at, std::string("/opt/velmora/seed-data").size(), folder);
    Environment runEnv = env;
    runEnv.insert({{"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
                   {"LOG", dir.path()},
                   {"MONGO_PASSWORD", "pw"}});
    if (c.never) runEnv["NEVER"] = "1";
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, folder);
      return text;
    };

    RunResult run = runIn(".", {"sh", "-c", local}, runEnv);

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, expand(c.output));
    EXPECT_EQ(readText(root / "mongosh"), c.pings);
    EXPECT_EQ(readText(root / "sleep"), c.sleeps);
    EXPECT_EQ(fs::exists(root / "mongoimport") ? readText(root / "mongoimport") : "",
              expand(c.imports));
  }
}

}  // namespace

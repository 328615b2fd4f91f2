// The platform chart rendered by real Helm (v3 and v4), offline, from the folder that
// `tq-k8s extract charts` writes and the values that `tq-k8s create values` renders.

#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/chart_helm.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

// Which copy of the chart a variant renders. Dependencies only see their own
// sections of the values, so a variant that changes nothing but the platform's own
// settings (env, tqAuth, the service sections, secrets) renders the copy without
// dependencies: the platform's documents come out the same, in a fraction of the time.
enum class ChartCopy { Full, Platform };

// One way of rendering the chart.
struct Variant {
  Variant(std::string name, ChartCopy chart = ChartCopy::Full, std::vector<std::string> sets = {},
          std::string release = "dev", std::string ns = "dev")
      : name(std::move(name)),
        chart(chart),
        sets(std::move(sets)),
        release(std::move(release)),
        ns(std::move(ns)) {}

  std::string name;
  ChartCopy chart;
  std::vector<std::string> sets;  // --set assignments
  std::string release;
  std::string ns;
  std::string overrides;  // YAML of a second values file; empty for none
};

struct Render {
  CommandRun run;
  std::vector<Manifest> manifests;
  Status parseError;
};

const std::string kOwnSource = "velmora/templates/";

// A file name made of the variant's name.
std::string slug(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

// Renders a variant once per process and Helm binary; later calls share the result.
const Render& renderVariant(const std::string& helm, const Variant& variant) {
  static std::map<std::string, std::unique_ptr<Render>> cache;
  auto& slot = cache[helm + "\n" + variant.name];
  if (slot) return *slot;
  slot = std::make_unique<Render>();
  const auto& ws = chartWorkspace();
  std::vector<std::string> argv = {helm,
                                   "template",
                                   variant.release,
                                   variant.chart == ChartCopy::Full ? ws.chart : ws.platformChart,
                                   "-n",
                                   variant.ns,
                                   "-f",
                                   ws.values};
  if (!variant.overrides.empty()) {
    std::string path = ws.root + "/" + slug(variant.name) + ".yaml";
    if (auto error = writeChartFile(path, variant.overrides)) {
      slot->run.error = error;
      return *slot;
    }
    argv.insert(argv.end(), {"-f", path});
  }
  for (const auto& assignment : variant.sets) argv.insert(argv.end(), {"--set", assignment});
  slot->run = runIn(ws.root, argv);
  if (!slot->run.error) {
    auto parsed = parseManifests(slot->run.output);
    slot->manifests = std::move(parsed.value);
    slot->parseError = parsed.error;
  }
  return *slot;
}

// The node at a path of mapping keys and sequence indexes; undefined when absent.
// Nodes are rebound with reset(): assigning one yaml-cpp node to another would
// overwrite the first one's content inside the document.
YAML::Node at(const YAML::Node& node, std::initializer_list<std::string_view> path) {
  YAML::Node current;
  current.reset(node);
  for (std::string_view key : path) {
    if (current.IsMap()) {
      bool found = false;
      for (const auto& entry : current) {
        if (entry.first.Scalar() == key) {
          current.reset(entry.second);
          found = true;
          break;
        }
      }
      if (!found) return YAML::Node(YAML::NodeType::Undefined);
    } else if (current.IsSequence()) {
      size_t index = std::stoul(std::string(key));
      if (index >= current.size()) return YAML::Node(YAML::NodeType::Undefined);
      current.reset(current[index]);
    } else {
      return YAML::Node(YAML::NodeType::Undefined);
    }
  }
  return current;
}

// The scalar at a path, or "<missing>".
std::string str(const YAML::Node& node, std::initializer_list<std::string_view> path) {
  YAML::Node found = at(node, path);
  return found.IsDefined() && found.IsScalar() ? found.Scalar() : "<missing>";
}

// True when the scalar at a path was written in quotes.
bool quoted(const YAML::Node& node, std::initializer_list<std::string_view> path) {
  YAML::Node found = at(node, path);
  return found.IsDefined() && found.IsScalar() && found.Tag() == "!";
}

// The keys of the mapping at a path, in document order.
std::vector<std::string> keysOf(const YAML::Node& node,
                                std::initializer_list<std::string_view> path = {}) {
  std::vector<std::string> keys;
  YAML::Node found = at(node, path);
  if (found.IsDefined() && found.IsMap())
    for (const auto& entry : found) keys.push_back(entry.first.Scalar());
  return keys;
}

// The scalars of the sequence at a path.
std::vector<std::string> listOf(const YAML::Node& node,
                                std::initializer_list<std::string_view> path) {
  std::vector<std::string> items;
  YAML::Node found = at(node, path);
  if (found.IsDefined() && found.IsSequence())
    for (const auto& item : found) items.push_back(item.IsScalar() ? item.Scalar() : "<node>");
  return items;
}

bool isOwn(const Manifest& manifest) { return manifest.source.rfind(kOwnSource, 0) == 0; }

// The platform's own objects of a kind whose template path starts with `sourcePrefix`.
std::vector<YAML::Node> ownObjects(const Render& render, const std::string& kind,
                                   const std::string& sourcePrefix = "") {
  std::vector<YAML::Node> found;
  for (const auto& manifest : render.manifests)
    if (isOwn(manifest) && manifest.source.rfind(kOwnSource + sourcePrefix, 0) == 0 &&
        str(manifest.object, {"kind"}) == kind)
      found.push_back(manifest.object);
  return found;
}

// The platform's own object of a kind and name; undefined when absent.
YAML::Node ownObject(const Render& render, const std::string& kind, const std::string& name) {
  for (const auto& object : ownObjects(render, kind))
    if (str(object, {"metadata", "name"}) == name) return object;
  return YAML::Node(YAML::NodeType::Undefined);
}

// "<Kind> <name>" of every platform object, in output order.
std::vector<std::string> ownInventory(const Render& render) {
  std::vector<std::string> items;
  for (const auto& manifest : render.manifests)
    if (isOwn(manifest))
      items.push_back(str(manifest.object, {"kind"}) + " " +
                      str(manifest.object, {"metadata", "name"}));
  return items;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string base64Encode(const std::string& text) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned chunk = static_cast<unsigned>(static_cast<unsigned char>(text[i])) << 16;
    if (i + 1 < text.size())
      chunk |= static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<unsigned char>(text[i + 2]);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < text.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

std::string base64Decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    size_t value = alphabet.find(c);
    if (value == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// "name port protocol" of each container port.
std::vector<std::string> describePorts(const YAML::Node& ports) {
  std::vector<std::string> out;
  if (!ports.IsDefined() || !ports.IsSequence()) return out;
  for (const auto& port : ports) {
    std::string text = str(port, {"name"}) + " " + str(port, {"containerPort"});
    if (at(port, {"protocol"}).IsDefined()) text += " " + str(port, {"protocol"});
    out.push_back(text);
  }
  return out;
}

// "name port->targetPort [protocol]" of each Service port.
std::vector<std::string> describeServicePorts(const YAML::Node& ports) {
  std::vector<std::string> out;
  if (!ports.IsDefined() || !ports.IsSequence()) return out;
  for (const auto& port : ports) {
    std::string text =
        str(port, {"name"}) + " " + str(port, {"port"}) + "->" + str(port, {"targetPort"});
    if (at(port, {"protocol"}).IsDefined()) text += " " + str(port, {"protocol"});
    out.push_back(text);
  }
  return out;
}

// "name mountPath [subPath X] [ro]" of each volume mount.
std::vector<std::string> describeMounts(const YAML::Node& mounts) {
  std::vector<std::string> out;
  if (!mounts.IsDefined() || !mounts.IsSequence()) return out;
  for (const auto& mount : mounts) {
    std::string text = str(mount, {"name"}) + " " + str(mount, {"mountPath"});
    if (at(mount, {"subPath"}).IsDefined()) text += " subPath " + str(mount, {"subPath"});
    if (str(mount, {"readOnly"}) == "true") text += " ro";
    out.push_back(text);
  }
  return out;
}

// "name secret|configMap source [items] [optional]" of each volume.
std::vector<std::string> describeVolumes(const YAML::Node& volumes) {
  std::vector<std::string> out;
  if (!volumes.IsDefined() || !volumes.IsSequence()) return out;
  for (const auto& volume : volumes) {
    std::string text = str(volume, {"name"});
    YAML::Node source = at(volume, {"secret"});
    if (source.IsDefined()) {
      text += " secret " + str(source, {"secretName"});
    } else {
      source.reset(at(volume, {"configMap"}));
      text += " configMap " + str(source, {"name"});
    }
    YAML::Node items = at(source, {"items"});
    if (items.IsDefined())
      for (const auto& item : items) text += " " + str(item, {"key"}) + ":" + str(item, {"path"});
    if (str(source, {"optional"}) == "true") text += " optional";
    out.push_back(text);
  }
  return out;
}

// The names of the middlewares of a route, in order.
std::vector<std::string> middlewareNames(const YAML::Node& route) {
  std::vector<std::string> names;
  YAML::Node list = at(route, {"spec", "routes", "0", "middlewares"});
  if (list.IsDefined())
    for (const auto& entry : list) names.push_back(str(entry, {"name"}));
  return names;
}

// The values file `tq-k8s create values` rendered for the workspace.
const YAML::Node& releaseValues() {
  static YAML::Node values = [] {
    try {
      return YAML::LoadFile(chartWorkspace().values);
    } catch (const YAML::Exception&) {
      return YAML::Node(YAML::NodeType::Undefined);
    }
  }();
  return values;
}

// A throw-away PKCS#1 pair written as values entries.
struct SuppliedKeys {
  std::string publicPem, privatePem;
};

const SuppliedKeys& suppliedKeys() {
  static SuppliedKeys keys = [] {
    SuppliedKeys k;
    const auto& ws = chartWorkspace();
    std::string dir = ws.root + "/supplied-keys";
    fs::create_directories(dir);
    auto run =
        runIn(dir, {"bash", "-c",
                    "{ openssl genrsa -traditional -out private.pem 1024 ||"
                    " openssl genrsa -out private.pem 1024; } 2>/dev/null &&"
                    " openssl rsa -in private.pem -RSAPublicKey_out -out public.pem 2>/dev/null"});
    if (run.error) return k;
    k.publicPem = readFile(dir + "/public.pem").value;
    k.privatePem = readFile(dir + "/private.pem").value;
    return k;
  }();
  return keys;
}

// A YAML block scalar holding `text`, indented by `indent` spaces.
std::string blockScalar(const std::string& text, int indent) {
  std::string out = "|\n";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += std::string(indent, ' ') + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

const Variant kDefaults{"defaults"};
const Variant kPlatformDefaults{"platform defaults", ChartCopy::Platform};

// The settings of a production release r1 in namespace ns1, with Argo's account on
// and a front-end replica count the Deployment must ignore.
const Variant kProdRelease{"prod release r1 in ns1",
                           ChartCopy::Full,
                           {"env=prod", "tqFront.replicas=3", "argo-workflows.enabled=true"},
                           "r1",
                           "ns1"};

// What one service's workload looks like; ports, mounts and volumes are in the
// compact forms of the describe functions above.
struct ServiceCase {
  std::string svc;
  std::string key;
  std::vector<std::string> containerPorts;
  bool probe;
  std::vector<std::string> mounts;
  std::vector<std::string> volumes;
  std::string serviceAccount;
  std::vector<std::string> servicePorts;
  std::string prefix;  // empty: no route
  int priority;
  std::vector<std::string> middlewares;
};

const std::vector<std::string> kPeerMounts = {"tq-pem /app/pem ro"};
const std::vector<std::string> kPeerVolumes = {"tq-pem secret tq-peer-pem optional"};
const std::vector<std::string> kHttp = {"http 8080 TCP"};
const std::vector<std::string> kHttpService = {"http 8080->8080 TCP"};

// clang-format off
const std::vector<ServiceCase> kServices = {
    {"auth", "tqAuth", kHttp, true,
     {"public-key-volume /keys/public/public.pem subPath public.pem",
      "private-key-volume /keys/private/private.pem subPath private.pem",
      "tq-pem /app/pem ro"},
     {"public-key-volume secret public-key-secret public.pem:public.pem",
      "private-key-volume secret private-key-secret private.pem:private.pem",
      "tq-pem secret tq-peer-pem optional"},
     "", kHttpService, "/auth", 10, {"strip-auth-prefix"}},
    {"catalog", "tqCatalog", {"libp2p 4002 TCP", "http 8080 TCP"}, true, {}, {}, "",
     {"libp2p 4002->4002", "http 8080->8080 TCP"}, "/catalog", 10,
     {"forward-auth", "strip-catalog-prefix"}},
    {"datacenter", "tqDatacenter", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/datacenter", 10, {"strip-datacenter-prefix", "forward-auth"}},
    {"discovery", "tqDiscovery", {}, false,
     {"psk-secret /etc/psk ro", "keys-secret /etc/keys ro"},
     {"psk-secret secret libp2p-psk optional", "keys-secret secret libp2p-keys optional"},
     "", kHttpService, "", 0, {}},
    {"front", "tqFront", {"http 80 TCP"}, false,
     {"config-volume /usr/share/nginx/html/assets/assets/config/front.json subPath config.json"},
     {"config-volume configMap front-config config.json:config.json"},
     "", {"http 80->80 TCP"}, "/", 5, {}},
    {"peer", "tqPeer", {"libp2p 4001 TCP", "http 8080 TCP"}, true, {}, {}, "",
     {"libp2p 4001->4001", "http 8080->8080 TCP"}, "/peer", 10,
     {"forward-auth", "strip-peer-prefix"}},
    {"scheduler", "tqScheduler", kHttp, true, kPeerMounts, kPeerVolumes, "scheduler-sa",
     kHttpService, "/scheduler", 10, {"strip-scheduler-prefix", "forward-auth"}},
    {"schedulerd", "tqSchedulerd", {}, false, {}, {}, "", kHttpService, "", 0, {}},
    {"shared", "tqShared", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/shared", 10, {"strip-shared-prefix", "forward-auth"}},
    {"workflow", "tqWorkflow", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/workflow", 10, {"strip-workflow-prefix", "forward-auth"}},
    {"workspace", "tqWorkspace", kHttp, true, kPeerMounts, kPeerVolumes, "", kHttpService,
     "/workspace", 10, {"strip-workspace-prefix", "forward-auth"}},
};
// clang-format on

// Eleven services with their routes and rewriting middlewares, and the shared forward-auth.
void expectServiceCounts(const Render& render) {
  EXPECT_EQ(ownObjects(render, "Deployment", "tq-").size(), 11u);
  EXPECT_EQ(ownObjects(render, "Service", "tq-").size(), 11u);
  EXPECT_EQ(ownObjects(render, "HorizontalPodAutoscaler", "tq-").size(), 11u);
  EXPECT_EQ(ownObjects(render, "IngressRoute", "tq-").size(), 9u);
  size_t rewriters = 0;
  for (const auto& middleware : ownObjects(render, "Middleware"))
    if (at(middleware, {"spec", "replacePathRegex"}).IsDefined()) ++rewriters;
  EXPECT_EQ(rewriters, 8u);

  YAML::Node forwardAuth = ownObject(render, "Middleware", "forward-auth");
  EXPECT_EQ(str(forwardAuth, {"spec", "forwardAuth", "address"}),
            "http://tq-auth-svc.dev:8080/tq/forward");
  EXPECT_EQ(str(forwardAuth, {"spec", "forwardAuth", "trustForwardHeader"}), "true");
  EXPECT_EQ(ownObjects(render, "Deployment", "openldap.yaml").size(), 0u);
}

// Each service's Deployment, Service, autoscaler, route and middleware against its table row.
void expectServiceWorkloads(const Render& render) {
  const YAML::Node& values = releaseValues();
  const std::string host = str(values, {"host"});
  for (const auto& c : kServices) {
    SCOPED_TRACE(c.svc);
    const std::string app = "tq-" + c.svc;
    const YAML::Node section = at(values, {c.key});

    YAML::Node deployment = ownObject(render, "Deployment", "dev-" + app);
    ASSERT_TRUE(deployment.IsDefined());
    EXPECT_EQ(str(deployment, {"apiVersion"}), "apps/v1");
    EXPECT_EQ(str(deployment, {"metadata", "labels", "app"}), app);
    EXPECT_EQ(str(deployment, {"spec", "selector", "matchLabels", "app"}), app);
    EXPECT_EQ(str(deployment, {"spec", "template", "metadata", "labels", "app"}), app);
    EXPECT_EQ(str(deployment, {"spec", "replicas"}), "1");
    const YAML::Node pod = at(deployment, {"spec", "template", "spec"});
    EXPECT_FALSE(at(pod, {"imagePullSecrets"}).IsDefined());
    EXPECT_EQ(at(pod, {"serviceAccountName"}).IsDefined() ? str(pod, {"serviceAccountName"}) : "",
              c.serviceAccount);
    ASSERT_EQ(at(pod, {"containers"}).size(), 1u);
    const YAML::Node container = at(pod, {"containers", "0"});
    EXPECT_EQ(str(container, {"name"}), app);
    EXPECT_EQ(str(container, {"image"}), str(section, {"image"}));
    EXPECT_TRUE(quoted(container, {"image"}));
    std::vector<std::string> envFrom;
    for (const auto& source : at(container, {"envFrom"}))
      envFrom.push_back(at(source, {"configMapRef"}).IsDefined()
                            ? "configMap " + str(source, {"configMapRef", "name"})
                            : "secret " + str(source, {"secretRef", "name"}));
    const std::vector<std::string> environment = {"configMap velmora-config",
                                                  "secret velmora-credentials"};
    EXPECT_EQ(envFrom, c.svc == "front" ? std::vector<std::string>{} : environment);
    EXPECT_EQ(describePorts(at(container, {"ports"})), c.containerPorts);
    if (c.probe) {
      EXPECT_EQ(str(container, {"livenessProbe", "httpGet", "path"}), "/tq/version");
      EXPECT_EQ(str(container, {"livenessProbe", "httpGet", "port"}), "8080");
      EXPECT_EQ(str(container, {"livenessProbe", "initialDelaySeconds"}), "10");
      EXPECT_EQ(str(container, {"livenessProbe", "periodSeconds"}), "30");
    } else {
      EXPECT_FALSE(at(container, {"livenessProbe"}).IsDefined());
    }
    for (const char* bound : {"limits", "requests"})
      for (const char* resource : {"cpu", "memory"}) {
        SCOPED_TRACE(std::string(bound) + "." + resource);
        EXPECT_EQ(str(container, {"resources", bound, resource}),
                  str(section, {"resources", bound, resource}));
        EXPECT_TRUE(quoted(container, {"resources", bound, resource}));
      }
    EXPECT_EQ(describeMounts(at(container, {"volumeMounts"})), c.mounts);
    EXPECT_EQ(describeVolumes(at(pod, {"volumes"})), c.volumes);

    YAML::Node service = ownObject(render, "Service", app + "-svc");
    ASSERT_TRUE(service.IsDefined());
    EXPECT_EQ(str(service, {"metadata", "labels", "app"}), app + "-svc");
    EXPECT_EQ(str(service, {"spec", "type"}), "ClusterIP");
    EXPECT_EQ(str(service, {"spec", "selector", "app"}), app);
    EXPECT_EQ(describeServicePorts(at(service, {"spec", "ports"})), c.servicePorts);

    YAML::Node hpa = ownObject(render, "HorizontalPodAutoscaler", "dev-" + app);
    ASSERT_TRUE(hpa.IsDefined());
    EXPECT_EQ(str(hpa, {"apiVersion"}), "autoscaling/v2");
    EXPECT_EQ(str(hpa, {"spec", "scaleTargetRef", "apiVersion"}), "apps/v1");
    EXPECT_EQ(str(hpa, {"spec", "scaleTargetRef", "kind"}), "Deployment");
    EXPECT_EQ(str(hpa, {"spec", "scaleTargetRef", "name"}), "dev-" + app);
    EXPECT_EQ(str(hpa, {"spec", "minReplicas"}), str(section, {"hpa", "minReplicas"}));
    EXPECT_EQ(str(hpa, {"spec", "maxReplicas"}), str(section, {"hpa", "maxReplicas"}));
    EXPECT_EQ(str(hpa, {"spec", "metrics", "0", "type"}), "Resource");
    EXPECT_EQ(str(hpa, {"spec", "metrics", "0", "resource", "name"}), "cpu");
    EXPECT_EQ(str(hpa, {"spec", "metrics", "0", "resource", "target", "type"}), "Utilization");
    EXPECT_EQ(str(hpa, {"spec", "metrics", "0", "resource", "target", "averageUtilization"}),
              str(section, {"hpa", "targetCPUUtilizationPercentage"}));

    YAML::Node route = ownObject(render, "IngressRoute", app + "-ingress");
    if (c.prefix.empty()) {
      EXPECT_FALSE(route.IsDefined());
      continue;
    }
    ASSERT_TRUE(route.IsDefined());
    EXPECT_EQ(str(route, {"apiVersion"}), "traefik.io/v1alpha1");
    EXPECT_EQ(listOf(route, {"spec", "entryPoints"}), std::vector<std::string>{"web"});
    ASSERT_EQ(at(route, {"spec", "routes"}).size(), 1u);
    EXPECT_EQ(str(route, {"spec", "routes", "0", "kind"}), "Rule");
    EXPECT_EQ(str(route, {"spec", "routes", "0", "match"}),
              "Host(`" + host + "`) && PathPrefix(`" + c.prefix + "`)");
    EXPECT_EQ(str(route, {"spec", "routes", "0", "priority"}), std::to_string(c.priority));
    EXPECT_EQ(str(route, {"spec", "routes", "0", "services", "0", "name"}), app + "-svc");
    EXPECT_EQ(str(route, {"spec", "routes", "0", "services", "0", "kind"}), "Service");
    EXPECT_EQ(str(route, {"spec", "routes", "0", "services", "0", "port"}),
              c.svc == "front" ? "80" : "8080");
    EXPECT_EQ(middlewareNames(route), c.middlewares);
    if (c.svc == "front") continue;
    const std::string word = c.prefix.substr(1);
    YAML::Node rewrite = ownObject(render, "Middleware", "strip-" + word + "-prefix");
    EXPECT_EQ(str(rewrite, {"spec", "replacePathRegex", "regex"}), "^/" + word + "(.*)");
    EXPECT_EQ(str(rewrite, {"spec", "replacePathRegex", "replacement"}), "/tq$1");
  }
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
  YAML::Node binding = ownObject(render, "RoleBinding", "secret-reader-binding");
  EXPECT_EQ(str(binding, {"metadata", "namespace"}), "default");
  EXPECT_EQ(str(binding, {"subjects", "0", "namespace"}), "ns1");
  EXPECT_EQ(str(ownObject(render, "ServiceAccount", "scheduler-sa"), {"metadata", "namespace"}),
            "ns1");
  EXPECT_EQ(str(ownObject(render, "ClusterRoleBinding", "scheduler-sa-clusterrolebinding"),
                {"subjects", "0", "namespace"}),
            "ns1");
  EXPECT_EQ(str(ownObject(render, "ServiceAccount", "argo-workflow"), {"metadata", "namespace"}),
            "ns1");
  EXPECT_EQ(str(ownObject(render, "ClusterRoleBinding", "custom-argo-clusterrolebinding"),
                {"subjects", "0", "namespace"}),
            "ns1");
  for (const char* claim : {"mongo-pvc", "loki-pvc", "docker-registry-pvc"})
    EXPECT_EQ(str(ownObject(render, "PersistentVolumeClaim", claim), {"metadata", "namespace"}),
              "ns1")
        << claim;
  YAML::Node registry = ownObject(render, "IngressRoute", "registry-ingress");
  EXPECT_EQ(str(registry, {"spec", "routes", "0", "services", "0", "name"}),
            "prod-docker-registry-ui-registry-server");
  EXPECT_EQ(str(registry, {"spec", "routes", "0", "services", "0", "namespace"}), "ns1");
}

// "name=value" of each member of a JSON object of text members, in order, read by a
// strict JSON reader (YAML takes much that JSON does not); empty when `text` is not one.
std::vector<std::string> jsonMembers(const std::string& text) {
  const auto& ws = chartWorkspace();
  const std::string path = ws.root + "/members.json";
  if (auto error = writeChartFile(path, text)) {
    ADD_FAILURE() << error->text;
    return {};
  }
  const std::string reader =
      "import json, sys\n"
      "def members(pairs):\n"
      "    names = [name for name, _ in pairs]\n"
      "    if len(set(names)) != len(names): sys.exit('duplicate member')\n"
      "    return pairs\n"
      "def constant(name): sys.exit('not JSON: ' + name)\n"
      "for name, value in json.load(open(sys.argv[1]), object_pairs_hook=members,\n"
      "                             parse_constant=constant):\n"
      "    print(name + '=' + value)\n";
  auto run = runIn(ws.root, {"python3", "-c", reader, path});
  if (run.error) {
    ADD_FAILURE() << "not a JSON object of text members: " << run.errors << "\n" << text;
    return {};
  }
  std::vector<std::string> members;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) members.push_back(line);
  return members;
}

// velmora-config, velmora-credentials and front-config of release r1 in ns1.
void expectSharedConfiguration(const Render& render) {
  const YAML::Node& values = releaseValues();
  const std::string host = str(values, {"host"});
  const std::string address =
      str(values, {"scheme"}) + "://" + host + ":" + str(values, {"hostPort"});
  const std::string base = str(values, {"tqAuth", "ldap", "baseDn"});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"TQ_NAME", host},
      {"TQ_HOSTNAME", address},
      {"TQ_NAMESPACE", "ns1"},
      {"TQ_ADMIN_ROLE", "admin"},
      {"TQ_PSK_PATH", "/etc/psk/psk"},
      {"TQ_PUBLIC_KEY_PATH", "/etc/keys/public.pem"},
      {"TQ_PRIVATE_KEY_PATH", "/etc/keys/private.pem"},
      {"TQ_OAUTH2_CLIENT_SECRET_NAME", "velmora-oauth2-client-secret"},
      {"TQ_AUTH", "hydra"},
      {"TQ_AUTH_CONNECTOR_HOST", "r1-hydra-admin.ns1"},
      {"TQ_AUTH_CONNECTOR_PUBLIC_HOST", "r1-hydra-public.ns1"},
      {"TQ_AUTH_CONNECTOR_PORT", "4444"},
      {"TQ_AUTH_CONNECTOR_ADMIN_PORT", "4445/admin"},
      {"TQ_PERMISSION_CONNECTOR_READ_HOST", "r1-keto-read.ns1"},
      {"TQ_PERMISSION_CONNECTOR_WRITE_HOST", "r1-keto-write.ns1"},
      {"TQ_PERMISSION_CONNECTOR_PORT", "80"},
      {"TQ_PERMISSION_CONNECTOR_ADMIN_PORT", "80/admin"},
      {"TQ_LDAP_ENDPOINTS", "r1-openldap.ns1.svc.cluster.local:389"},
      {"TQ_LDAP_BINDDN", str(values, {"tqAuth", "ldap", "bindDn"})},
      {"TQ_LDAP_BASEDN", base},
      {"TQ_LDAP_USER_BASEDN", "ou=users," + base},
      {"TQ_LDAP_ROLE_BASEDN", "ou=AppRoles," + base},
      {"TQ_MONGO_DATABASE", "velmora"},
      {"TQ_NATS_URL", "nats://r1-nats.ns1.svc.cluster.local:4222"},
      {"TQ_LOKI_URL", "http://loki-headless.ns1.svc.cluster.local:3100"},
      {"TQ_PROMETHEUS_URL", "http://r1-monitor.ns1:9090"},
      {"TQ_INTERNAL_CATALOG_API", "tq-catalog-svc"},
      {"TQ_INTERNAL_SHARED_API", "tq-shared-svc"},
      {"TQ_INTERNAL_WORKFLOW_API", "tq-workflow-svc"},
      {"TQ_INTERNAL_WORKSPACE_API", "tq-workspace-svc"},
      {"TQ_INTERNAL_PEER_API", "tq-peer-svc"},
      {"TQ_INTERNAL_DATACENTER_API", "tq-datacenter-svc"},
  };
  YAML::Node config = ownObject(render, "ConfigMap", "velmora-config");
  std::vector<std::string> expectedKeys;
  for (const auto& [key, value] : expected) {
    expectedKeys.push_back(key);
    SCOPED_TRACE(key);
    EXPECT_EQ(str(config, {"data", key}), value);
    EXPECT_TRUE(quoted(config, {"data", key}));
  }
  EXPECT_EQ(keysOf(config, {"data"}), expectedKeys);

  YAML::Node credentials = ownObject(render, "Secret", "velmora-credentials");
  EXPECT_EQ(str(credentials, {"type"}), "Opaque");
  EXPECT_EQ(keysOf(credentials, {"stringData"}),
            (std::vector<std::string>{"TQ_LDAP_BINDPW", "TQ_MONGO_URL"}));
  EXPECT_EQ(str(credentials, {"stringData", "TQ_LDAP_BINDPW"}),
            str(values, {"tqAuth", "ldap", "binPwd"}));
  EXPECT_EQ(str(credentials, {"stringData", "TQ_MONGO_URL"}),
            "mongodb://" + str(values, {"mongodb", "auth", "rootUser"}) + ":" +
                str(values, {"mongodb", "auth", "rootPassword"}) + "@r1-mongodb.ns1:27017/velmora");

  YAML::Node front = ownObject(render, "ConfigMap", "front-config");
  EXPECT_EQ(jsonMembers(str(front, {"data", "config.json"})),
            (std::vector<std::string>{"WORKSPACE_HOST=workspace", "WORKFLOW_HOST=workflow",
                                      "CATALOG_HOST=catalog", "SCHEDULER_HOST=scheduler",
                                      "PEER_HOST=peer", "DATACENTER_HOST=datacenter",
                                      "COLLABORATIVE_AREA_HOST=shared", "HOST=" + address}));
}

// The OAuth2 client, the secret-reading rights, the key pair and the scheduler's rights.
void expectAuthResources(const Render& render) {
  const auto& ws = chartWorkspace();
  const std::string host = str(releaseValues(), {"host"});

  YAML::Node client = ownObject(render, "OAuth2Client", "velmora-client");
  EXPECT_EQ(str(client, {"apiVersion"}), "hydra.ory.sh/v1alpha1");
  EXPECT_EQ(listOf(client, {"spec", "grantTypes"}),
            (std::vector<std::string>{"refresh_token", "authorization_code", "client_credentials",
                                      "implicit"}));
  EXPECT_EQ(listOf(client, {"spec", "responseTypes"}),
            (std::vector<std::string>{"id_token", "token", "code"}));
  EXPECT_EQ(str(client, {"spec", "scope"}), "openid profile email roles");
  EXPECT_EQ(str(client, {"spec", "secretName"}), "tq-oauth2-client-secret");
  EXPECT_EQ(listOf(client, {"spec", "redirectUris"}),
            std::vector<std::string>{"https://" + host + "/auth/callback"});
  EXPECT_EQ(listOf(client, {"spec", "postLogoutRedirectUris"}),
            std::vector<std::string>{"https://" + host + "/auth/logout/"});
  EXPECT_EQ(str(client, {"spec", "tokenEndpointAuthMethod"}), "client_secret_post");
  EXPECT_EQ(listOf(client, {"spec", "allowedCorsOrigins"}),
            std::vector<std::string>{"http://0.0.0.0"});

  YAML::Node role = ownObject(render, "Role", "secret-reader-role");
  EXPECT_EQ(listOf(role, {"rules", "0", "apiGroups"}), std::vector<std::string>{""});
  EXPECT_EQ(listOf(role, {"rules", "0", "resources"}), std::vector<std::string>{"secrets"});
  EXPECT_EQ(listOf(role, {"rules", "0", "verbs"}), (std::vector<std::string>{"get", "list"}));
  YAML::Node binding = ownObject(render, "RoleBinding", "secret-reader-binding");
  EXPECT_EQ(str(binding, {"subjects", "0", "kind"}), "ServiceAccount");
  EXPECT_EQ(str(binding, {"subjects", "0", "name"}), "tqauth-sa");
  EXPECT_EQ(str(binding, {"roleRef", "kind"}), "Role");
  EXPECT_EQ(str(binding, {"roleRef", "name"}), "secret-reader-role");
  EXPECT_EQ(str(binding, {"roleRef", "apiGroup"}), "rbac.authorization.k8s.io");
  EXPECT_TRUE(ownObject(render, "ServiceAccount", "tqauth-sa").IsDefined());

  // Without values entries the pair comes from the files placed in the chart folder.
  const std::string publicPem = readFile(ws.chart + "/secrets/tq-auth/public.pem").value;
  const std::string privatePem = readFile(ws.chart + "/secrets/tq-auth/private.pem").value;
  ASSERT_EQ(publicPem.rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
  ASSERT_EQ(privatePem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  YAML::Node publicKey = ownObject(render, "Secret", "public-key-secret");
  YAML::Node privateKey = ownObject(render, "Secret", "private-key-secret");
  EXPECT_EQ(str(publicKey, {"type"}), "Opaque");
  EXPECT_EQ(str(privateKey, {"type"}), "Opaque");
  EXPECT_EQ(keysOf(publicKey, {"data"}), std::vector<std::string>{"public.pem"});
  EXPECT_EQ(keysOf(privateKey, {"data"}), std::vector<std::string>{"private.pem"});
  EXPECT_EQ(base64Decode(str(publicKey, {"data", "public.pem"})), publicPem);
  EXPECT_EQ(base64Decode(str(privateKey, {"data", "private.pem"})), privatePem);

  YAML::Node scheduler = ownObject(render, "ClusterRole", "scheduler-sa-clusterrole");
  EXPECT_EQ(listOf(scheduler, {"rules", "0", "apiGroups"}),
            std::vector<std::string>{"argoproj.io"});
  EXPECT_EQ(listOf(scheduler, {"rules", "0", "resources"}),
            (std::vector<std::string>{"workflows", "workflowtemplates", "cronworkflows",
                                      "clusterworkflowtemplates"}));
  EXPECT_EQ(
      listOf(scheduler, {"rules", "0", "verbs"}),
      (std::vector<std::string>{"create", "delete", "get", "list", "patch", "update", "watch"}));
  YAML::Node schedulerBinding =
      ownObject(render, "ClusterRoleBinding", "scheduler-sa-clusterrolebinding");
  EXPECT_EQ(str(schedulerBinding, {"subjects", "0", "name"}), "scheduler-sa");
  EXPECT_EQ(str(schedulerBinding, {"roleRef", "kind"}), "ClusterRole");
  EXPECT_EQ(str(schedulerBinding, {"roleRef", "name"}), "scheduler-sa-clusterrole");
}

// Secrets generated when the values supply none: their keys and forms.
void expectGeneratedSecrets(const Render& render) {
  const std::string registryHost = str(releaseValues(), {"registryHost"});

  YAML::Node hydra = ownObject(render, "Secret", "hydra-secret");
  EXPECT_EQ(str(hydra, {"type"}), "Opaque");
  EXPECT_EQ(keysOf(hydra, {"data"}),
            (std::vector<std::string>{"dsn", "secretsCookie", "secretsSystem"}));
  EXPECT_EQ(base64Decode(str(hydra, {"data", "dsn"})), "memory");
  const std::string cookie = base64Decode(str(hydra, {"data", "secretsCookie"}));
  const std::string system = base64Decode(str(hydra, {"data", "secretsSystem"}));
  EXPECT_TRUE(matches(cookie, "[A-Za-z0-9]{32}")) << cookie;
  EXPECT_TRUE(matches(system, "[A-Za-z0-9]{32}")) << system;
  EXPECT_NE(cookie, system);

  YAML::Node config = ownObject(render, "Secret", "regcred");
  EXPECT_EQ(str(config, {"type"}), "kubernetes.io/dockerconfigjson");
  EXPECT_EQ(keysOf(config, {"data"}), std::vector<std::string>{".dockerconfigjson"});
  YAML::Node json = YAML::Load(base64Decode(str(config, {"data", ".dockerconfigjson"})));
  EXPECT_EQ(keysOf(json), std::vector<std::string>{"auths"});
  EXPECT_EQ(keysOf(json, {"auths"}), std::vector<std::string>{registryHost});
  EXPECT_EQ(keysOf(json, {"auths", registryHost}), std::vector<std::string>{"auth"});
  const std::string login = base64Decode(str(json, {"auths", registryHost, "auth"}));
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(login, parts, std::regex("([^:]+):([A-Za-z0-9]{32})"))) << login;

  YAML::Node users = ownObject(render, "Secret", "registry-basic-auth-secret");
  EXPECT_EQ(keysOf(users, {"data"}), std::vector<std::string>{"htpasswd"});
  const std::string line = base64Decode(str(users, {"data", "htpasswd"}));
  EXPECT_TRUE(matches(line, parts[1].str() + ":\\$2[aby]\\$[0-9]{2}\\$[./A-Za-z0-9]{53}")) << line;

  YAML::Node manager = ownObject(render, "Secret", "ldap-user-manager-credentials");
  EXPECT_EQ(str(manager, {"type"}), "Opaque");
  EXPECT_EQ(str(manager, {"stringData", "LDAP_ADMIN_BIND_PWD"}),
            str(releaseValues(), {"ldapUserManager", "env", "LDAP_ADMIN_BIND_PWD"}));
}

// Storage classes, claims, the NATS configuration and the routes to dependency services.
void expectInfrastructure(const Render& render) {
  const YAML::Node& values = releaseValues();
  const std::string host = str(values, {"host"});

  YAML::Node kind = ownObject(render, "StorageClass", "kind-sc");
  EXPECT_EQ(str(kind, {"provisioner"}), "rancher.io/local-path");
  EXPECT_EQ(str(kind, {"reclaimPolicy"}), "Retain");
  EXPECT_EQ(str(kind, {"volumeBindingMode"}), "WaitForFirstConsumer");
  EXPECT_EQ(str(kind, {"metadata", "annotations", "helm.sh/resource-policy"}), "keep");
  YAML::Node longhorn = ownObject(render, "StorageClass", "longhorn-nor1");
  EXPECT_EQ(str(longhorn, {"provisioner"}), "driver.longhorn.io");
  EXPECT_EQ(str(longhorn, {"parameters", "numberOfReplicas"}), "2");
  EXPECT_TRUE(quoted(longhorn, {"parameters", "numberOfReplicas"}));
  EXPECT_EQ(str(longhorn, {"reclaimPolicy"}), "Retain");
  EXPECT_EQ(str(longhorn, {"allowVolumeExpansion"}), "true");
  EXPECT_EQ(str(longhorn, {"volumeBindingMode"}), "Immediate");

  struct Claim {
    std::string name, mode, size, storageClass;
  };
  const std::vector<Claim> claims = {
      {"docker-registry-pvc", "ReadWriteOnce",
       str(values, {"docker-registry-ui", "registry", "persistence", "storage"}),
       str(values, {"docker-registry-ui", "registry", "persistence", "storageClassName"})},
      {str(values, {"loki", "singleBinary", "persistence", "claimName"}), "ReadWriteOnce",
       str(values, {"loki", "singleBinary", "persistence", "size"}),
       str(values, {"loki", "singleBinary", "persistence", "storageClassName"})},
      {str(values, {"mongodb", "persistence", "existingClaim"}), "ReadWriteOnce",
       str(values, {"mongodb", "persistence", "size"}),
       str(values, {"mongodb", "global", "storageClass"})},
  };
  EXPECT_EQ(ownObjects(render, "PersistentVolumeClaim").size(), claims.size());
  for (const auto& c : claims) {
    SCOPED_TRACE(c.name);
    YAML::Node claim = ownObject(render, "PersistentVolumeClaim", c.name);
    ASSERT_TRUE(claim.IsDefined());
    EXPECT_EQ(str(claim, {"metadata", "namespace"}), "dev");
    EXPECT_EQ(str(claim, {"metadata", "annotations", "helm.sh/resource-policy"}), "keep");
    EXPECT_EQ(listOf(claim, {"spec", "accessModes"}), std::vector<std::string>{c.mode});
    EXPECT_EQ(str(claim, {"spec", "resources", "requests", "storage"}), c.size);
    EXPECT_EQ(str(claim, {"spec", "storageClassName"}), c.storageClass);
  }

  YAML::Node nats = ownObject(render, "ConfigMap", "nats-config");
  EXPECT_EQ(keysOf(nats, {"data"}), std::vector<std::string>{"nats.conf"});
  EXPECT_EQ(str(nats, {"data", "nats.conf"}),
            "port: 4222\nhttp_port: 8222\n\nmax_connections: 200000  # optional but recommended\n"
            "max_subscriptions: 200000\n");

  struct Route {
    std::string name, match, service, port;
  };
  const std::string registryHost = str(values, {"registryHost"});
  const std::vector<Route> routes = {
      {"hydra-ingress", "Host(`" + host + "`) &&  PathPrefix(`/hydra`)", "dev-hydra-public",
       "4444"},
      {"mongo-express-ingress", "Host(`" + host + "`) &&  PathPrefix(`/mongoexpress`)",
       "dev-mongo-express", "8081"},
      {"prometheus-ingress", "Host(`" + host + "`) &&  PathPrefix(`/monitor`)",
       "dev-prometheus-server", "80"},
      {"ldap-user-manager-ingress", "Host(`" + host + "`) &&  PathPrefix(`/users`)",
       "dev-ldap-user-manager-svc", "8080"},
      {"registry-ingress", "Host(`" + registryHost + "`)", "dev-docker-registry-ui-registry-server",
       "5000"},
      {"registry-ingress-ui", "Host(`" + registryHost + "`) && PathPrefix(`/ui`)",
       "dev-docker-registry-ui-user-interface", "80"},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.name);
    YAML::Node route = ownObject(render, "IngressRoute", r.name);
    ASSERT_TRUE(route.IsDefined());
    EXPECT_EQ(listOf(route, {"spec", "entryPoints"}), std::vector<std::string>{"web"});
    EXPECT_EQ(str(route, {"spec", "routes", "0", "match"}), r.match);
    EXPECT_FALSE(at(route, {"spec", "routes", "0", "priority"}).IsDefined());
    EXPECT_EQ(str(route, {"spec", "routes", "0", "services", "0", "name"}), r.service);
    EXPECT_EQ(str(route, {"spec", "routes", "0", "services", "0", "port"}), r.port);
    const bool registry = r.name.rfind("registry", 0) == 0;
    EXPECT_EQ(str(route, {"spec", "routes", "0", "services", "0", "passHostHeader"}),
              registry ? "<missing>" : "true");
    EXPECT_EQ(middlewareNames(route), r.name == "registry-ingress-ui"
                                          ? std::vector<std::string>{"strip-ui-prefix"}
                                          : std::vector<std::string>{});
  }
  EXPECT_EQ(listOf(ownObject(render, "Middleware", "strip-ui-prefix"),
                   {"spec", "stripPrefix", "prefixes"}),
            std::vector<std::string>{"/ui"});
}

// Every route and middleware of the platform is a Traefik resource: the eleven services'
// nine routes, eight rewriting middlewares and forward-auth, and the six other routes with
// the registry's strip-ui-prefix.
void expectTraefikResources(const Render& render) {
  std::vector<YAML::Node> objects = ownObjects(render, "IngressRoute");
  EXPECT_EQ(objects.size(), 15u);
  const std::vector<YAML::Node> middlewares = ownObjects(render, "Middleware");
  EXPECT_EQ(middlewares.size(), 10u);
  objects.insert(objects.end(), middlewares.begin(), middlewares.end());
  for (const auto& object : objects)
    EXPECT_EQ(str(object, {"apiVersion"}), "traefik.io/v1alpha1")
        << str(object, {"kind"}) << " " << str(object, {"metadata", "name"});
}

// The LDAP user manager's Deployment and Service.
void expectLdapUserManager(const Render& render) {
  const YAML::Node& values = releaseValues();
  YAML::Node deployment = ownObject(render, "Deployment", "dev-ldap-user-manager");
  ASSERT_TRUE(deployment.IsDefined());
  EXPECT_EQ(str(deployment, {"spec", "replicas"}), "1");
  EXPECT_EQ(str(deployment, {"spec", "selector", "matchLabels", "app"}), "ldap-user-manager");
  EXPECT_EQ(str(deployment, {"spec", "template", "metadata", "labels", "app"}),
            "ldap-user-manager");
  const YAML::Node container = at(deployment, {"spec", "template", "spec", "containers", "0"});
  EXPECT_EQ(str(container, {"name"}), "ldap-user-manager");
  EXPECT_TRUE(matches(str(container, {"image"}), "[^:]*ldap-user-manager:v1\\.8"));
  EXPECT_EQ(describePorts(at(container, {"ports"})),
            (std::vector<std::string>{"http 80 TCP", "https 443 TCP"}));
  for (const char* bound : {"limits", "requests"})
    for (const char* resource : {"cpu", "memory"}) {
      EXPECT_EQ(str(container, {"resources", bound, resource}),
                str(values, {"ldapUserManager", "resources", bound, resource}));
      EXPECT_TRUE(quoted(container, {"resources", bound, resource}));
    }

  const std::vector<std::string> names = {"SERVER_HOSTNAME",
                                          "LDAP_URI",
                                          "LDAP_BASE_DN",
                                          "LDAP_REQUIRE_STARTTLS",
                                          "LDAP_ADMINS_GROUP",
                                          "LDAP_ADMIN_BIND_DN",
                                          "LDAP_ADMIN_BIND_PWD",
                                          "LDAP_IGNORE_CERT_ERRORS",
                                          "NO_HTTPS",
                                          "EMAIL_DOMAIN",
                                          "ORGANISATION_NAME",
                                          "LDAP_USER_OU",
                                          "LDAP_GROUP_OU",
                                          "SERVER_PATH",
                                          "LDAP_ACCOUNT_ADDITIONAL_OBJECTCLASSES",
                                          "LDAP_ACCOUNT_ADDITIONAL_ATTRIBUTES",
                                          "LDAP_GROUP_ADDITIONAL_OBJECTCLASSES",
                                          "LDAP_GROUP_ADDITIONAL_ATTRIBUTES",
                                          "ACCEPT_WEAK_PASSWORDS"};
  const YAML::Node env = at(container, {"env"});
  ASSERT_EQ(env.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    const YAML::Node entry = env[i];
    EXPECT_EQ(str(entry, {"name"}), name);
    if (name == "LDAP_ADMIN_BIND_PWD") {
      EXPECT_EQ(str(entry, {"valueFrom", "secretKeyRef", "name"}), "ldap-user-manager-credentials");
      EXPECT_EQ(str(entry, {"valueFrom", "secretKeyRef", "key"}), "LDAP_ADMIN_BIND_PWD");
      EXPECT_FALSE(at(entry, {"value"}).IsDefined());
      continue;
    }
    EXPECT_TRUE(quoted(entry, {"value"}));
    if (name == "LDAP_URI")
      EXPECT_EQ(str(entry, {"value"}), "ldap://dev-openldap.dev.svc.cluster.local");
    else if (name.find("ADDITIONAL") != std::string::npos)
      EXPECT_EQ(str(entry, {"value"}), "");
    else
      EXPECT_EQ(str(entry, {"value"}), str(values, {"ldapUserManager", "env", name}));
  }

  YAML::Node service = ownObject(render, "Service", "dev-ldap-user-manager-svc");
  EXPECT_EQ(str(service, {"metadata", "labels", "app"}), "ldap-user-manager-svc");
  EXPECT_EQ(str(service, {"spec", "type"}), "ClusterIP");
  EXPECT_EQ(str(service, {"spec", "selector", "app"}), "ldap-user-manager");
  EXPECT_EQ(describeServicePorts(at(service, {"spec", "ports"})),
            (std::vector<std::string>{"http 8080->80 TCP", "https 8443->443 TCP"}));
}

// Argo's account, cluster role rules and binding.
void expectArgoRules(const Render& render) {
  const std::vector<std::string> all = {"create", "delete", "get",  "list",
                                        "patch",  "update", "watch"};
  struct Rule {
    std::string group;
    std::vector<std::string> resources, verbs;
  };
  const std::vector<Rule> expected = {
      {"",
       {"configmaps", "pods", "pods/log", "secrets", "persistentvolumeclaims", "serviceaccounts"},
       all},
      {"", {"services"}, {"get", "list", "watch"}},
      {"argoproj.io",
       {"workflows", "workflowtemplates", "cronworkflows", "workflowtasksets",
        "workfloweventbindings", "clusterworkflowtemplates"},
       all},
      {"coordination.k8s.io", {"leases"}, {"create", "delete", "get", "list", "update"}},
      {"batch", {"jobs"}, {"create", "delete", "get", "list", "watch"}},
      {"apiextensions.k8s.io", {"customresourcedefinitions"}, {"create", "get"}},
      {"",
       {"bindings", "endpoints", "events", "limitranges", "namespaces", "nodes",
        "persistentvolumes", "replicationcontrollers", "resourcequotas"},
       all},
      {"apps", {"daemonsets", "deployments", "replicasets", "statefulsets"}, all},
      {"autoscaling", {"horizontalpodautoscalers"}, all},
      {"batch", {"cronjobs"}, all},
      {"networking.k8s.io", {"networkpolicies", "ingresses"}, all},
      {"policy", {"poddisruptionbudgets"}, all},
      {"rbac.authorization.k8s.io",
       {"roles", "rolebindings", "clusterroles", "clusterrolebindings"},
       all},
      {"storage.k8s.io", {"storageclasses", "volumeattachments"}, all},
      {"argoproj.io", {"workflowtaskresults"}, {"create", "patch"}},
  };
  YAML::Node role = ownObject(render, "ClusterRole", "custom-argo-clusterrole");
  const YAML::Node rules = at(role, {"rules"});
  ASSERT_EQ(rules.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("rule " + std::to_string(i + 1));
    EXPECT_EQ(listOf(rules[i], {"apiGroups"}), std::vector<std::string>{expected[i].group});
    EXPECT_EQ(listOf(rules[i], {"resources"}), expected[i].resources);
    EXPECT_EQ(listOf(rules[i], {"verbs"}), expected[i].verbs);
  }
  YAML::Node binding = ownObject(render, "ClusterRoleBinding", "custom-argo-clusterrolebinding");
  EXPECT_EQ(str(binding, {"subjects", "0", "kind"}), "ServiceAccount");
  EXPECT_EQ(str(binding, {"subjects", "0", "name"}), "argo-workflow");
  EXPECT_EQ(str(binding, {"roleRef", "kind"}), "ClusterRole");
  EXPECT_EQ(str(binding, {"roleRef", "name"}), "custom-argo-clusterrole");
}

// A chart under the workspace holding only the given templates of the platform
// chart and its named templates (no dependencies, no key files); returns its folder.
std::string chartWith(const std::string& name, std::vector<std::string> templates) {
  const auto& ws = chartWorkspace();
  const std::string chart = ws.root + "/charts/" + name + "/velmora";
  fs::create_directories(chart + "/templates");
  fs::copy(ws.platformChart + "/Chart.yaml", chart + "/Chart.yaml",
           fs::copy_options::overwrite_existing);
  templates.push_back("helpers.tpl");
  for (const auto& file : templates) {
    const std::string target = chart + "/templates/" + file;
    fs::create_directories(fs::path(target).parent_path());
    fs::copy(ws.platformChart + "/templates/" + file, target, fs::copy_options::overwrite_existing);
  }
  return chart;
}

class Chart : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    helm_ = helmBinary(GetParam());
    if (access(helm_.c_str(), X_OK) != 0) {
      if (std::getenv("CI")) FAIL() << "no Helm at " << helm_ << " (scripts/fetch-helm)";
      GTEST_SKIP() << "no Helm at " << helm_ << " (scripts/fetch-helm)";
    }
    const auto& ws = chartWorkspace();
    ASSERT_FALSE(ws.error) << ws.error->text;
    ASSERT_TRUE(releaseValues().IsMap()) << "values file " << ws.values << " does not parse";
  }

  // Renders a variant that must succeed; fails the test otherwise.
  const Render& rendered(const Variant& variant) {
    const Render& render = renderVariant(helm_, variant);
    EXPECT_FALSE(render.run.error) << variant.name << ": " << render.run.errors;
    EXPECT_FALSE(render.parseError) << variant.name << ": " << render.parseError->text;
    for (const auto& manifest : render.manifests)
      EXPECT_NE(manifest.source, kOwnSource + "registry/dockerconfigjson") << variant.name;
    return render;
  }

  std::string helm_;
};

TEST_P(Chart, LintReportsNoErrors) {
  const auto& ws = chartWorkspace();
  auto run = runIn(ws.root, {helm_, "lint", ws.chart, "-f", ws.values});
  EXPECT_FALSE(run.error) << run.output << run.errors;
  EXPECT_EQ(run.output.find("[ERROR]"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("0 chart(s) failed"), std::string::npos) << run.output;
}

// Helm leaves out what the ignore file names: the registry's sample client configuration
// among the templates, but not the key files under secrets/.
TEST_P(Chart, IgnoreFileKeepsOutTheSampleOnly) {
  const auto& ws = chartWorkspace();
  std::vector<std::string> patterns;
  const std::string text = readFile(ws.chart + "/.helmignore").value;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && line[0] != '#') patterns.push_back(line);
    start = end + 1;
  }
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
  EXPECT_TRUE(ownObject(render, "Secret", "regcred").IsDefined());
  EXPECT_EQ(
      base64Decode(str(ownObject(render, "Secret", "public-key-secret"), {"data", "public.pem"})),
      readFile(ws.platformChart + "/secrets/tq-auth/public.pem").value);
}

TEST_P(Chart, DefaultRelease) {
  const Render& render = rendered(kDefaults);
  expectServiceCounts(render);
  expectServiceWorkloads(render);
  expectAuthResources(render);
  expectGeneratedSecrets(render);
  expectInfrastructure(render);
  expectTraefikResources(render);
  expectLdapUserManager(render);
  EXPECT_FALSE(contains(ownInventory(render), "ClusterRole custom-argo-clusterrole"));
}

TEST_P(Chart, ProdReleaseR1InNs1) {
  const Render& render = rendered(kProdRelease);
  expectProdRelease(render);
  expectSharedConfiguration(render);
  expectArgoRules(render);
}

// Settings that tell the service sections and the LDAP user manager apart.
struct SectionSettings {
  std::string replicas, limitsCpu, limitsMemory, requestsCpu, requestsMemory;
  std::string minReplicas, maxReplicas, targetCpu;
};

// One number range per setting, one number in it per service, in the order of kServices.
SectionSettings distinctSettings(size_t index) {
  auto number = [index](int base) { return std::to_string(base + static_cast<int>(index)); };
  return {number(10),         number(100) + "m", number(300) + "Mi", number(200) + "m",
          number(400) + "Mi", number(30),        number(50),         number(70)};
}

const SectionSettings kManagerSettings{"", "190m", "390Mi", "290m", "490Mi", "", "", ""};

std::string resourcesEntry(const SectionSettings& s) {
  return "  resources: {limits: {cpu: " + s.limitsCpu + ", memory: " + s.limitsMemory +
         "}, requests: {cpu: " + s.requestsCpu + ", memory: " + s.requestsMemory + "}}\n";
}

// Every service section and the LDAP user manager with settings of their own.
Variant distinctSections() {
  Variant variant{"distinct service sections", ChartCopy::Platform};
  for (size_t i = 0; i < kServices.size(); ++i) {
    const SectionSettings s = distinctSettings(i);
    variant.overrides += kServices[i].key + ":\n  replicas: " + s.replicas + "\n" +
                         resourcesEntry(s) + "  hpa: {minReplicas: " + s.minReplicas +
                         ", maxReplicas: " + s.maxReplicas +
                         ", targetCPUUtilizationPercentage: " + s.targetCpu + "}\n";
  }
  variant.overrides += "ldapUserManager:\n" + resourcesEntry(kManagerSettings);
  return variant;
}

void expectResources(const YAML::Node& container, const SectionSettings& s) {
  EXPECT_EQ(str(container, {"resources", "limits", "cpu"}), s.limitsCpu);
  EXPECT_EQ(str(container, {"resources", "limits", "memory"}), s.limitsMemory);
  EXPECT_EQ(str(container, {"resources", "requests", "cpu"}), s.requestsCpu);
  EXPECT_EQ(str(container, {"resources", "requests", "memory"}), s.requestsMemory);
}

TEST_P(Chart, EachServiceReadsItsOwnSection) {
  const Render& render = rendered(distinctSections());
  for (size_t i = 0; i < kServices.size(); ++i) {
    const ServiceCase& c = kServices[i];
    SCOPED_TRACE(c.svc);
    const SectionSettings s = distinctSettings(i);
    YAML::Node deployment = ownObject(render, "Deployment", "dev-tq-" + c.svc);
    ASSERT_TRUE(deployment.IsDefined());
    EXPECT_EQ(str(deployment, {"spec", "replicas"}), c.svc == "front" ? "1" : s.replicas);
    expectResources(at(deployment, {"spec", "template", "spec", "containers", "0"}), s);
    YAML::Node hpa = ownObject(render, "HorizontalPodAutoscaler", "dev-tq-" + c.svc);
    EXPECT_EQ(str(hpa, {"spec", "minReplicas"}), s.minReplicas);
    EXPECT_EQ(str(hpa, {"spec", "maxReplicas"}), s.maxReplicas);
    EXPECT_EQ(str(hpa, {"spec", "metrics", "0", "resource", "target", "averageUtilization"}),
              s.targetCpu);
  }
  SCOPED_TRACE("ldap user manager");
  expectResources(at(ownObject(render, "Deployment", "dev-ldap-user-manager"),
                     {"spec", "template", "spec", "containers", "0"}),
                  kManagerSettings);
}

// A service without its autoscaler keeps its Deployment and Service. Each render switches
// off the services whose position (counted from 1) has one bit set, so every service is off
// in some render and any two services are apart in one.
TEST_P(Chart, EachAutoscalerFollowsItsOwnSwitch) {
  for (size_t bit = 0; (size_t{1} << bit) <= kServices.size(); ++bit) {
    auto off = [bit](size_t index) { return ((index + 1) >> bit) & 1; };
    Variant variant{"autoscalers off, bit " + std::to_string(bit), ChartCopy::Platform};
    for (size_t i = 0; i < kServices.size(); ++i)
      if (off(i)) variant.sets.push_back(kServices[i].key + ".hpa.enabled=false");
    SCOPED_TRACE(variant.name);
    const auto inventory = ownInventory(rendered(variant));
    for (size_t i = 0; i < kServices.size(); ++i) {
      const std::string app = "tq-" + kServices[i].svc;
      SCOPED_TRACE(app);
      EXPECT_EQ(contains(inventory, "HorizontalPodAutoscaler dev-" + app), !off(i));
      EXPECT_TRUE(contains(inventory, "Deployment dev-" + app));
      EXPECT_TRUE(contains(inventory, "Service " + app + "-svc"));
    }
  }
}

TEST_P(Chart, OperatorSuppliedSecretsAreUsed) {
  const SuppliedKeys& keys = suppliedKeys();
  ASSERT_FALSE(keys.publicPem.empty()) << "openssl could not make a key pair";
  Variant variant{"operator secrets", ChartCopy::Platform};
  // clang-format off
  variant.overrides =
      "platformSecrets:\n"
      "  authKeys:\n"
      "    publicPem: " + blockScalar(keys.publicPem, 6) +
      "    privatePem: " + blockScalar(keys.privatePem, 6) +
      "  hydra:\n"
      "    cookie: cookieCookieCookieCookieCookie12\n"
      "    system: systemSystemSystemSystemSystem12\n"
      "  registry:\n"
      "    user: pusher\n"
      "    password: 'p4ss:w0rd'\n"
      "tqAuth:\n"
      "  ldap:\n"
      "    binPwd: 'bind \"pass\\word'\n"
      "mongodb:\n"
      "  auth:\n"
      "    rootUser: root@site\n"
      "    rootPassword: 'p@ss:w/rd %1 +x'\n"
      "  persistence:\n"
      "    accessModes: [ReadWriteOnce, ReadOnlyMany]\n";
  // clang-format on
  const Render& render = rendered(variant);

  EXPECT_EQ(
      base64Decode(str(ownObject(render, "Secret", "public-key-secret"), {"data", "public.pem"})),
      keys.publicPem);
  EXPECT_EQ(
      base64Decode(str(ownObject(render, "Secret", "private-key-secret"), {"data", "private.pem"})),
      keys.privatePem);
  YAML::Node hydra = ownObject(render, "Secret", "hydra-secret");
  EXPECT_EQ(base64Decode(str(hydra, {"data", "secretsCookie"})),
            "cookieCookieCookieCookieCookie12");
  EXPECT_EQ(base64Decode(str(hydra, {"data", "secretsSystem"})),
            "systemSystemSystemSystemSystem12");

  const std::string registryHost = str(releaseValues(), {"registryHost"});
  YAML::Node json = YAML::Load(
      base64Decode(str(ownObject(render, "Secret", "regcred"), {"data", ".dockerconfigjson"})));
  EXPECT_EQ(base64Decode(str(json, {"auths", registryHost, "auth"})), "pusher:p4ss:w0rd");
  const std::string line = base64Decode(
      str(ownObject(render, "Secret", "registry-basic-auth-secret"), {"data", "htpasswd"}));
  EXPECT_EQ(line.rfind("pusher:$2", 0), 0u) << line;

  // Credentials reach the services intact: quoting survives quotes and backslashes,
  // and the MongoDB address carries the user and password percent-encoded.
  YAML::Node credentials = ownObject(render, "Secret", "velmora-credentials");
  EXPECT_EQ(str(credentials, {"stringData", "TQ_LDAP_BINDPW"}), "bind \"pass\\word");
  EXPECT_EQ(str(credentials, {"stringData", "TQ_MONGO_URL"}),
            "mongodb://root%40site:p%40ss%3Aw%2Frd%20%251%20%2Bx@dev-mongodb.dev:27017/velmora");

  YAML::Node claim = ownObject(render, "PersistentVolumeClaim", "mongo-pvc");
  EXPECT_EQ(listOf(claim, {"spec", "accessModes"}),
            (std::vector<std::string>{"ReadWriteOnce", "ReadOnlyMany"}));
}

// The registry login of a render: the user and password in regcred and the htpasswd line.
struct RegistryLogin {
  std::string user, password, line;
};

RegistryLogin registryLogin(const Render& render) {
  RegistryLogin login;
  const std::string registryHost = str(releaseValues(), {"registryHost"});
  const std::string config =
      base64Decode(str(ownObject(render, "Secret", "regcred"), {"data", ".dockerconfigjson"}));
  try {
    const std::string auth = base64Decode(str(YAML::Load(config), {"auths", registryHost, "auth"}));
    const size_t colon = auth.find(':');
    login.user = auth.substr(0, colon);
    if (colon != std::string::npos) login.password = auth.substr(colon + 1);
  } catch (const YAML::Exception& e) {
    ADD_FAILURE() << "regcred holds no client configuration: " << e.what();
  }
  login.line = base64Decode(
      str(ownObject(render, "Secret", "registry-basic-auth-secret"), {"data", "htpasswd"}));
  return login;
}

// Offline Helm answers every lookup with nothing, so the templates are copied with
// their Secret lookups answered from the values instead: what an upgrade sees.
TEST_P(Chart, ExistingSecretsAreKeptUnlessTheValuesSupplyNewOnes) {
  const auto& ws = chartWorkspace();
  const std::vector<std::string> templates = {"tq-auth/pem.yaml", "hydra.yaml",
                                              "registry/docker-registry.yaml"};
  const std::string chart = chartWith("kept-secrets", templates);
  // The key files too: kept Secrets go before them.
  fs::copy(ws.platformChart + "/secrets", chart + "/secrets",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string lookup = "lookup \"v1\" \"Secret\" .Release.Namespace";
  size_t replaced = 0;
  for (const auto& file : templates) {
    const std::string path = chart + "/templates/" + file;
    std::string text = readFile(path).value;
    for (size_t at = text.find(lookup); at != std::string::npos; at = text.find(lookup, at)) {
      text.replace(at, lookup.size(), "index .Values.existingSecrets");
      ++replaced;
    }
    ASSERT_FALSE(writeChartFile(path, text));
  }
  ASSERT_EQ(replaced, 5u) << "the templates' Secret lookups changed";

  const std::string oldConfig =
      "{\"auths\":{\"old-registry\":{\"auth\":\"" + base64Encode("keeper:kept:pass") + "\"}}}";
  const std::string keptLine = "keeper:$2a$10$kept";
  // clang-format off
  const std::string kept = ws.root + "/existing-secrets.yaml";
  ASSERT_FALSE(writeChartFile(kept,
      "existingSecrets:\n"
      "  public-key-secret: {data: {public.pem: " + base64Encode("kept public") + "}}\n"
      "  private-key-secret: {data: {private.pem: " + base64Encode("kept private") + "}}\n"
      "  hydra-secret: {data: {secretsCookie: " + base64Encode("keptCookie") +
      ", secretsSystem: " + base64Encode("keptSystem") + "}}\n"
      "  regcred: {data: {.dockerconfigjson: " + base64Encode(oldConfig) + "}}\n"
      "  registry-basic-auth-secret: {data: {htpasswd: " + base64Encode(keptLine) + "}}\n"));
  // clang-format on
  const std::string none = ws.root + "/no-existing-secrets.yaml";
  ASSERT_FALSE(writeChartFile(none,
                              "existingSecrets: {public-key-secret: {}, private-key-secret: {},"
                              " hydra-secret: {}, regcred: {}, registry-basic-auth-secret: {}}\n"));
  const std::string supplied = ws.root + "/supplied-secrets.yaml";
  // Renders with the Secrets of an earlier install (or none) and `platformSecrets`
  // entries (YAML lines under that key; empty for none).
  auto renderWith = [&](bool withKept, const std::string& entries) {
    Render render;
    std::vector<std::string> argv = {helm_, "template", "dev", chart,
                                     "-f",  ws.values,  "-f",  withKept ? kept : none};
    if (!entries.empty()) {
      if (auto error = writeChartFile(supplied, "platformSecrets:\n" + entries)) {
        render.run.error = error;
        return render;
      }
      argv.insert(argv.end(), {"-f", supplied});
    }
    render.run = runIn(ws.root, argv);
    auto parsed = parseManifests(render.run.output);
    render.manifests = std::move(parsed.value);
    render.parseError = parsed.error;
    return render;
  };

  {
    SCOPED_TRACE("key pair and hydra secrets");
    // Blank entries supply nothing.
    Render render = renderWith(true,
                               "  authKeys: {publicPem: null, privatePem: ''}\n"
                               "  hydra: {cookie: null, system: ''}\n");
    ASSERT_FALSE(render.run.error) << render.run.errors;
    EXPECT_EQ(
        base64Decode(str(ownObject(render, "Secret", "public-key-secret"), {"data", "public.pem"})),
        "kept public");
    EXPECT_EQ(base64Decode(
                  str(ownObject(render, "Secret", "private-key-secret"), {"data", "private.pem"})),
              "kept private");
    YAML::Node hydra = ownObject(render, "Secret", "hydra-secret");
    EXPECT_EQ(base64Decode(str(hydra, {"data", "secretsCookie"})), "keptCookie");
    EXPECT_EQ(base64Decode(str(hydra, {"data", "secretsSystem"})), "keptSystem");

    // Secrets the operator puts into the values replace the kept ones.
    render = renderWith(true,
                        "  authKeys: {publicPem: new public, privatePem: new private}\n"
                        "  hydra: {cookie: suppliedCookie, system: suppliedSystem}\n");
    ASSERT_FALSE(render.run.error) << render.run.errors;
    EXPECT_EQ(
        base64Decode(str(ownObject(render, "Secret", "public-key-secret"), {"data", "public.pem"})),
        "new public");
    EXPECT_EQ(base64Decode(
                  str(ownObject(render, "Secret", "private-key-secret"), {"data", "private.pem"})),
              "new private");
    hydra = ownObject(render, "Secret", "hydra-secret");
    EXPECT_EQ(base64Decode(str(hydra, {"data", "secretsCookie"})), "suppliedCookie");
    EXPECT_EQ(base64Decode(str(hydra, {"data", "secretsSystem"})), "suppliedSystem");
  }

  // The user: supplied, else kept, else velmora. The password: supplied, else the kept one
  // while the user is the kept user, else generated. The kept htpasswd line only for the
  // kept pair; the kept client configuration named another registry host.
  struct Case {
    std::string name;
    bool withKept;
    std::string registry;  // platformSecrets.registry; empty for none
    std::string user;
    std::string password;  // empty: 32 generated letters and digits
    bool keptLine;
  };
  const std::string longest(72, 'p');
  const std::vector<Case> cases = {
      {"nothing supplied", true, "", "keeper", "kept:pass", true},
      {"blank entries", true, "{user: null, password: ''}", "keeper", "kept:pass", true},
      {"the kept user", true, "{user: keeper}", "keeper", "kept:pass", true},
      {"another user", true, "{user: other}", "other", "", false},
      {"a password", true, "{password: fresh}", "keeper", "fresh", false},
      {"the kept pair", true, "{user: keeper, password: 'kept:pass'}", "keeper", "kept:pass", true},
      {"the kept password for another user", true, "{user: other, password: 'kept:pass'}", "other",
       "kept:pass", false},
      {"a new pair", true, "{user: supplied, password: supplied}", "supplied", "supplied", false},
      {"a 72-byte password", true, "{password: " + longest + "}", "keeper", longest, false},
      {"nothing kept", false, "", "velmora", "", false},
      {"a user, nothing kept", false, "{user: other}", "other", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Render render =
        renderWith(c.withKept, c.registry.empty() ? "" : "  registry: " + c.registry + "\n");
    ASSERT_FALSE(render.run.error) << render.run.errors;
    const RegistryLogin login = registryLogin(render);
    EXPECT_EQ(login.user, c.user);
    if (c.password.empty()) {
      EXPECT_TRUE(matches(login.password, "[A-Za-z0-9]{32}")) << login.password;
    } else {
      EXPECT_EQ(login.password, c.password);
    }
    if (c.keptLine) {
      EXPECT_EQ(login.line, keptLine);
    } else {
      EXPECT_TRUE(matches(login.line, c.user + ":\\$2a\\$10\\$[./A-Za-z0-9]{53}")) << login.line;
    }
  }

  // Entries that cannot make the Secrets stop the render; the message names the key
  // and shows no value.
  struct Failure {
    std::string name;
    std::string entries;
    std::string message;
    std::vector<std::string> hidden;
  };
  const std::vector<Failure> failures = {
      {"registry user with a colon",
       "  registry: {user: 'evil:name', password: s3cretPass}\n",
       "platformSecrets.registry.user must not contain \":\"",
       {"evil", "s3cretPass"}},
      {"registry password over 72 bytes",
       "  registry: {password: " + longest + "q}\n",
       "platformSecrets.registry.password is longer than 72 bytes",
       {longest}},
      {"public half only",
       "  authKeys: {publicPem: lonelyPublicHalf}\n",
       "platformSecrets.authKeys: set both publicPem and privatePem, or neither",
       {"lonelyPublicHalf"}},
      {"private half only",
       "  authKeys: {privatePem: lonelyPrivateHalf}\n",
       "platformSecrets.authKeys: set both publicPem and privatePem, or neither",
       {"lonelyPrivateHalf"}},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    Render render = renderWith(true, f.entries);
    EXPECT_TRUE(render.run.error) << render.run.output;
    EXPECT_NE(render.run.errors.find(f.message), std::string::npos) << render.run.errors;
    for (const auto& value : f.hidden)
      EXPECT_EQ((render.run.output + render.run.errors).find(value), std::string::npos)
          << render.run.errors;
  }
}

TEST_P(Chart, MissingKeyPairFailsRendering) {
  const auto& ws = chartWorkspace();
  const std::string chart = chartWith("no-keys", {"tq-auth/pem.yaml"});
  auto run = runIn(ws.root, {helm_, "template", "dev", chart, "-f", ws.values});
  EXPECT_TRUE(run.error);
  EXPECT_NE(
      run.errors.find("platformSecrets.authKeys.publicPem and platformSecrets.authKeys.privatePem"),
      std::string::npos)
      << run.errors;

  run = runIn(ws.root,
              {helm_, "template", "dev", chart, "-f", ws.values, "--set", "tqAuth.enabled=false"});
  EXPECT_FALSE(run.error) << run.errors;
}

// "<Kind> <name>" of platform objects a variant must and must not render.
struct Inventory {
  std::vector<std::string> present, absent;
};

void expectInventory(const Render& render, const Inventory& expected) {
  const auto inventory = ownInventory(render);
  for (const auto& item : expected.present) EXPECT_TRUE(contains(inventory, item)) << item;
  for (const auto& item : expected.absent) EXPECT_FALSE(contains(inventory, item)) << item;
}

// Switches of dependency charts: the whole chart renders, subcharts included.
TEST_P(Chart, DependencySwitchesRender) {
  const Variant traefikOff{"traefik off", ChartCopy::Full, {"traefik.enabled=false"}};
  const Render& withoutTraefik = rendered(traefikOff);
  expectInventory(withoutTraefik,
                  {{"IngressRoute tq-catalog-ingress"}, {"Middleware forward-auth"}});
  EXPECT_EQ(middlewareNames(ownObject(withoutTraefik, "IngressRoute", "tq-catalog-ingress")),
            (std::vector<std::string>{"forward-auth", "strip-catalog-prefix"}));

  const Variant registryOff{"registry off", ChartCopy::Full, {"docker-registry-ui.enabled=false"}};
  expectInventory(rendered(registryOff),
                  {{"Deployment dev-tq-auth"},
                   {"PersistentVolumeClaim docker-registry-pvc", "IngressRoute registry-ingress",
                    "IngressRoute registry-ingress-ui", "Middleware strip-ui-prefix",
                    "Secret registry-basic-auth-secret", "Secret regcred"}});

  const Variant external{
      "external directory", ChartCopy::Full, {"openldap.externalLDAP.enabled=true"}};
  YAML::Node directory = ownObject(rendered(external), "Deployment", "dev-tq-openldap");
  const YAML::Node& values = releaseValues();
  EXPECT_EQ(str(directory, {"metadata", "labels", "app"}), "tq-openldap");
  EXPECT_EQ(str(directory, {"spec", "selector", "matchLabels", "app"}), "tq-openldap");
  EXPECT_EQ(str(directory, {"spec", "template", "metadata", "labels", "app"}), "tq-openldap");
  EXPECT_EQ(str(directory, {"spec", "replicas"}), "1");
  const YAML::Node container = at(directory, {"spec", "template", "spec", "containers", "0"});
  EXPECT_EQ(str(container, {"name"}), "tq-openldap");
  EXPECT_EQ(str(container, {"image"}), str(values, {"openldap", "image", "repository"}));
  EXPECT_EQ(str(container, {"env", "0", "name"}), "LDAP_ORGANISATION");
  EXPECT_EQ(str(container, {"env", "0", "value"}),
            str(values, {"openldap", "env", "LDAP_ORGANISATION"}));
  EXPECT_EQ(str(container, {"env", "1", "name"}), "LDAP_DOMAIN");
  EXPECT_EQ(str(container, {"env", "1", "value"}), str(values, {"openldap", "env", "LDAP_DOMAIN"}));
  EXPECT_EQ(describeMounts(at(container, {"volumeMounts"})),
            std::vector<std::string>{
                "ldif /container/service/slapd/assets/config/bootstrap/ldif/external"});
  EXPECT_EQ(describeVolumes(at(directory, {"spec", "template", "spec", "volumes"})),
            std::vector<std::string>{"ldif configMap openldap-ldif"});
}

// The routes (and hydra's Secret) the platform adds for a dependency follow its switch, and
// nothing else changes; the platform's templates alone show it.
TEST_P(Chart, DependencyRoutesFollowTheirSwitches) {
  const std::vector<std::string> all = ownInventory(rendered(kPlatformDefaults));
  const std::set<std::string> defaults(all.begin(), all.end());
  struct Case {
    std::string assignment;
    std::set<std::string> gone;
  };
  const std::vector<Case> cases = {
      {"hydra.enabled=false", {"IngressRoute hydra-ingress", "Secret hydra-secret"}},
      {"mongo-express.enabled=false", {"IngressRoute mongo-express-ingress"}},
      {"prometheus.enabled=false", {"IngressRoute prometheus-ingress"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    const std::vector<std::string> items =
        ownInventory(rendered({c.assignment, ChartCopy::Platform, {c.assignment}}));
    const std::set<std::string> inventory(items.begin(), items.end());
    for (const auto& item : c.gone) {
      EXPECT_TRUE(defaults.count(item)) << item << " missing from the defaults";
      EXPECT_FALSE(inventory.count(item)) << item;
    }
    for (const auto& item : defaults)
      EXPECT_TRUE(c.gone.count(item) || inventory.count(item)) << item << " missing";
    for (const auto& item : inventory) EXPECT_TRUE(defaults.count(item)) << item << " added";
  }
}

// Settings only the platform's templates read, each service switched off in turn among them.
TEST_P(Chart, PlatformSettingsRender) {
  const Variant authOff{"auth off", ChartCopy::Platform, {"tqAuth.enabled=false"}};
  expectInventory(
      rendered(authOff),
      {{"ConfigMap velmora-config", "Secret velmora-credentials", "Middleware forward-auth"},
       {"OAuth2Client velmora-client", "Secret public-key-secret", "Secret private-key-secret",
        "Role secret-reader-role", "RoleBinding secret-reader-binding", "ServiceAccount tqauth-sa",
        "Deployment dev-tq-auth", "IngressRoute tq-auth-ingress", "Middleware strip-auth-prefix"}});
  EXPECT_EQ(middlewareNames(ownObject(rendered(authOff), "IngressRoute", "tq-peer-ingress")),
            (std::vector<std::string>{"forward-auth", "strip-peer-prefix"}));

  const Variant libp2pOff{"libp2p secrets off",
                          ChartCopy::Platform,
                          {"secrets.psk.enabled=false", "secrets.keys.enabled=false"}};
  YAML::Node discovery = ownObject(rendered(libp2pOff), "Deployment", "dev-tq-discovery");
  ASSERT_TRUE(discovery.IsDefined());
  EXPECT_FALSE(at(discovery, {"spec", "template", "spec", "volumes"}).IsDefined());
  EXPECT_FALSE(
      at(discovery, {"spec", "template", "spec", "containers", "0", "volumeMounts"}).IsDefined());

  const Variant staging{"staging", ChartCopy::Platform, {"env=staging"}};
  const Render& stagingRender = rendered(staging);
  expectInventory(stagingRender, {{"StorageClass longhorn-nor1"}, {"StorageClass kind-sc"}});
  for (const auto& deployment : ownObjects(stagingRender, "Deployment", "tq-"))
    EXPECT_EQ(str(deployment, {"spec", "template", "spec", "imagePullSecrets", "0", "name"}),
              "regcred");

  for (const auto& c : kServices) {
    SCOPED_TRACE(c.svc + " off");
    const std::string app = "tq-" + c.svc;
    Inventory expected;
    expected.absent = {"Deployment dev-" + app, "Service " + app + "-svc",
                       "HorizontalPodAutoscaler dev-" + app, "IngressRoute " + app + "-ingress"};
    if (!c.prefix.empty() && c.prefix != "/")
      expected.absent.push_back("Middleware strip-" + c.prefix.substr(1) + "-prefix");
    if (c.svc == "front") expected.absent.push_back("ConfigMap front-config");
    if (c.svc == "scheduler") expected.absent.push_back("ServiceAccount scheduler-sa");
    for (const auto& other : kServices)
      if (other.svc != c.svc) expected.present.push_back("Deployment dev-tq-" + other.svc);
    expectInventory(rendered({c.svc + " off", ChartCopy::Platform, {c.key + ".enabled=false"}}),
                    expected);
  }
}

// Renders the platform's own templates with `overrides` as a second values file;
// `ns` is the release's namespace.
Render renderOverrides(const std::string& helm, const std::string& overrides,
                       const std::string& ns = "dev") {
  const auto& ws = chartWorkspace();
  Render render;
  const std::string path = ws.root + "/overrides.yaml";
  if (auto error = writeChartFile(path, overrides)) {
    render.run.error = error;
    return render;
  }
  render.run = runIn(
      ws.root, {helm, "template", "dev", ws.platformChart, "-n", ns, "-f", ws.values, "-f", path});
  auto parsed = parseManifests(render.run.output);
  render.manifests = std::move(parsed.value);
  render.parseError = parsed.error;
  return render;
}

// The settings that form host names and addresses, and the claim names, stop the
// render with a message naming the key when they are not of their form: nothing
// they hold becomes an object, a key or a route.
TEST_P(Chart, SettingsOfFixedFormAreChecked) {
  struct Case {
    std::string overrides;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"host: 'x`) || PathPrefix(`/'", "host \"x`) || PathPrefix(`/\" is not a host name"},
      {"host: null", "host \"\" is not a host name"},
      {"host: -x.example", "host \"-x.example\" is not a host name"},
      {"registryHost: \"r\\n  - name: pwn\\n    hostPID: true\"",
       "registryHost \"r\\n  - name: pwn\\n    hostPID: true\" is not a host name with an "
       "optional :port"},
      {"registryHost: reg.example:65536",
       "registryHost \"reg.example:65536\" is not a host name with an optional :port"},
      {"scheme: !!str \"x\\n  inj: y\" #", "scheme \"x\\n  inj: y\" is not http or https"},
      {"hostPort: '80 # x'", "hostPort \"80 # x\" is not a port number"},
      {"hostPort: 0", "hostPort \"\" is not a port number"},
      {"mongodb: {persistence: {existingClaim: \"x\\r  readOnly: true\"}}",
       "mongodb.persistence.existingClaim \"x\\r  readOnly: true\" is not a Kubernetes object name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides);
    Render render = renderOverrides(helm_, c.overrides + "\n");
    EXPECT_TRUE(render.run.error);
    EXPECT_NE(render.run.errors.find(c.message), std::string::npos) << render.run.errors;
  }
  Render good = renderOverrides(
      helm_,
      "host: Tq.Example.org\nregistryHost: reg.example:5000\nscheme: https\nhostPort: 8443\n");
  ASSERT_FALSE(good.run.error) << good.run.errors;
  EXPECT_EQ(str(ownObject(good, "ConfigMap", "velmora-config"), {"data", "TQ_HOSTNAME"}),
            "https://Tq.Example.org:8443");
  EXPECT_EQ(
      str(ownObject(good, "IngressRoute", "registry-ingress"), {"spec", "routes", "0", "match"}),
      "Host(`reg.example:5000`)");
}

// A claim setting read in the index form stops the render when it is missing,
// with a message naming the key; the storage class may be empty or null.
TEST_P(Chart, MissingClaimSettingsStopTheRender) {
  struct Case {
    std::string removed;  // a null entry, or "<section>|<line>" to drop from the values
    std::string message;
  };
  const std::string registry = "docker-registry-ui: {registry: ";
  const std::vector<Case> cases = {
      {registry + "{dataVolume: {persistentVolumeClaim: {claimName: null}}}}",
       "docker-registry-ui.registry.dataVolume.persistentVolumeClaim.claimName must name the "
       "object"},
      {registry + "{persistence: {accessMode: null}}}",
       "docker-registry-ui.registry.persistence.accessMode must name the access mode"},
      {registry + "{persistence: {storage: null}}}",
       "docker-registry-ui.registry.persistence.storage must give the size"},
      {"docker-registry-ui:|      storageClassName: \"standard\"\n",
       "docker-registry-ui.registry.persistence.storageClassName must be set"},
      {"mongodb: {persistence: {existingClaim: null}}",
       "mongodb.persistence.existingClaim must name the object"},
      {"mongodb: {persistence: {accessModes: null}}",
       "mongodb.persistence.accessModes must list the access modes"},
  };
  const auto& ws = chartWorkspace();
  const std::string original = readFile(ws.values).value;
  const std::string trimmed = ws.root + "/trimmed-values.yaml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    Render render;
    const size_t bar = c.removed.find('|');
    if (bar == std::string::npos) {
      render = renderOverrides(helm_, c.removed + "\n");
    } else {
      std::string values = original;
      const size_t line =
          values.find(c.removed.substr(bar + 1), values.find(c.removed.substr(0, bar)));
      ASSERT_NE(line, std::string::npos);
      values.erase(line, c.removed.size() - bar - 1);
      ASSERT_FALSE(writeChartFile(trimmed, values));
      render.run = runIn(ws.root, {helm_, "template", "dev", ws.platformChart, "-f", trimmed});
    }
    EXPECT_TRUE(render.run.error);
    EXPECT_NE(render.run.errors.find(c.message), std::string::npos) << render.run.errors;
  }
  for (const std::string storageClass : {"''", "null"}) {
    SCOPED_TRACE(storageClass);
    Render render = renderOverrides(
        helm_, registry + "{persistence: {storageClassName: " + storageClass + "}}}\n");
    ASSERT_FALSE(render.run.error) << render.run.errors;
    YAML::Node claim = ownObject(render, "PersistentVolumeClaim", "docker-registry-pvc");
    EXPECT_EQ(at(claim, {"spec", "storageClassName"}).IsNull(), storageClass == "null");
    EXPECT_EQ(quoted(claim, {"spec", "storageClassName"}), storageClass == "''");
  }
}

// Text the chart writes stays one string whatever it holds, and a count stays
// one scalar: numbers, booleans, YAML syntax and line breaks arrive as written.
TEST_P(Chart, TextStaysText) {
  // clang-format off
  const std::string overrides =
      "openldap: {externalLDAP: {enabled: true}, image: {repository: 'a: b'},"
      " env: {LDAP_ORGANISATION: '1234', LDAP_DOMAIN: \"x\\n  inj: y\"}}\n"
      "tqAuth:\n"
      "  image: '- dash'\n"
      "  keto: {adminRole: '[x]'}\n"
      "  authType: 'off'\n"
      "  ldap: {bindDn: 'cn=Smith\\, John', baseDn: 'ou=R\\26D,dc=x', userBaseDn: \"u\\r  k: v\"}\n"
      "  resources: {limits: {cpu: '1 # x'}}\n"
      "  hpa: {maxReplicas: '{a: b}'}\n"
      "ldapUserManager: {env: {ORGANISATION_NAME: 'null', LDAP_BASE_DN: 'cn=a\\tb'}}\n"
      "mongodb: {auth: {databases: ['velmora?authSource=x']}}\n"
      "secrets: {psk: {name: '*star'}}\n";
  // clang-format on
  Render render = renderOverrides(helm_, overrides, "ns: a");
  ASSERT_FALSE(render.run.error) << render.run.errors;
  ASSERT_FALSE(render.parseError) << render.parseError->text;

  YAML::Node directory = ownObject(render, "Deployment", "dev-tq-openldap");
  const YAML::Node container = at(directory, {"spec", "template", "spec", "containers", "0"});
  EXPECT_EQ(str(container, {"image"}), "a: b");
  EXPECT_EQ(str(container, {"env", "0", "value"}), "1234");
  EXPECT_TRUE(quoted(container, {"env", "0", "value"}));
  EXPECT_EQ(str(container, {"env", "1", "value"}), "x\n  inj: y");
  EXPECT_EQ(at(container, {"env"}).size(), 2u);

  YAML::Node auth = ownObject(render, "Deployment", "dev-tq-auth");
  const YAML::Node authContainer = at(auth, {"spec", "template", "spec", "containers", "0"});
  EXPECT_EQ(str(authContainer, {"image"}), "- dash");
  EXPECT_EQ(str(authContainer, {"resources", "limits", "cpu"}), "1 # x");
  YAML::Node hpa = ownObject(render, "HorizontalPodAutoscaler", "dev-tq-auth");
  EXPECT_EQ(str(hpa, {"spec", "maxReplicas"}), "{a: b}");

  YAML::Node config = ownObject(render, "ConfigMap", "velmora-config");
  EXPECT_EQ(str(config, {"data", "TQ_ADMIN_ROLE"}), "[x]");
  EXPECT_EQ(str(config, {"data", "TQ_AUTH"}), "off");
  EXPECT_EQ(str(config, {"data", "TQ_LDAP_BINDDN"}), "cn=Smith\\, John");
  EXPECT_EQ(str(config, {"data", "TQ_LDAP_BASEDN"}), "ou=R\\26D,dc=x");
  EXPECT_EQ(str(config, {"data", "TQ_LDAP_USER_BASEDN"}), "u\r  k: v");
  EXPECT_EQ(str(config, {"data", "TQ_NAMESPACE"}), "ns: a");
  EXPECT_EQ(str(config, {"data", "TQ_MONGO_DATABASE"}), "velmora?authSource=x");
  EXPECT_EQ(keysOf(config, {"data"}).size(), 32u);
  EXPECT_EQ(str(ownObject(render, "Secret", "velmora-credentials"), {"stringData", "TQ_MONGO_URL"}),
            "mongodb://admin:vlmdb@dev-mongodb.ns: a:27017/velmora%3FauthSource%3Dx");
  EXPECT_EQ(
      str(ownObject(render, "Middleware", "forward-auth"), {"spec", "forwardAuth", "address"}),
      "http://tq-auth-svc.ns: a:8080/tq/forward");

  YAML::Node manager = ownObject(render, "Deployment", "dev-ldap-user-manager");
  const YAML::Node env = at(manager, {"spec", "template", "spec", "containers", "0", "env"});
  std::map<std::string, std::string> values;
  for (const auto& entry : env) values[str(entry, {"name"})] = str(entry, {"value"});
  EXPECT_EQ(values["ORGANISATION_NAME"], "null");
  EXPECT_EQ(values["LDAP_BASE_DN"], "cn=a\\tb");
  EXPECT_EQ(env.size(), 19u);

  YAML::Node discovery = ownObject(render, "Deployment", "dev-tq-discovery");
  EXPECT_EQ(str(discovery, {"spec", "template", "spec", "volumes", "0", "secret", "secretName"}),
            "*star");
}

// Each shipped preset renders as the values of a release named like its env.
TEST_P(Chart, PresetsRender) {
  const auto& ws = chartWorkspace();
  for (const std::string preset : {"dev", "test", "prod", "exemple"}) {
    SCOPED_TRACE(preset);
    const std::string values = ws.chart + "/values/" + preset + "-values.yaml";
    auto run = runIn(ws.root, {helm_, "template", preset, ws.chart, "-n", preset, "-f", values});
    ASSERT_FALSE(run.error) << run.errors;
    Render render;
    auto parsed = parseManifests(run.output);
    ASSERT_FALSE(parsed.error) << parsed.error->text;
    render.manifests = std::move(parsed.value);
    YAML::Node presetValues = YAML::LoadFile(values);
    EXPECT_EQ(str(ownObject(render, "ConfigMap", "velmora-config"), {"data", "TQ_HOSTNAME"}),
              str(presetValues, {"scheme"}) + "://" + str(presetValues, {"host"}) + ":" +
                  str(presetValues, {"hostPort"}));
    EXPECT_TRUE(ownObject(render, "Deployment", preset + "-tq-auth").IsDefined());
    auto lint = runIn(ws.root, {helm_, "lint", ws.chart, "-f", values});
    EXPECT_FALSE(lint.error) << lint.output << lint.errors;
  }
}

// Values read in the index form must be present: removing one fails the render.
TEST_P(Chart, MissingIndexFormKeysFailRendering) {
  struct Case {
    std::string removed;    // values file removing the key (null removes a key in Helm)
    std::string template_;  // a template reading it
  };
  const std::vector<Case> cases = {
      {"tqAuth: {enableTraefikProxyIntegration: null}", "tq-catalog/ingress.yaml"},
      {"tqAuth: {ldap: {bindDn: null}}", "velmoraConf.yaml"},
      {"tqAuth: {ldap: {binPwd: null}}", "velmoraConf.yaml"},
      {"tqAuth: {ldap: {baseDn: null}}", "velmoraConf.yaml"},
      {"tqAuth: {ldap: {userBaseDn: null}}", "velmoraConf.yaml"},
      {"tqAuth: {ldap: {roleBaseDn: null}}", "velmoraConf.yaml"},
      {"mongodb: {auth: {rootUser: null}}", "velmoraConf.yaml"},
      {"mongodb: {auth: {rootPassword: null}}", "velmoraConf.yaml"},
      {"mongodb: {auth: {databases: null}}", "velmoraConf.yaml"},
      {"mongodb: {auth: {databases: []}}", "velmoraConf.yaml"},
  };
  const auto& ws = chartWorkspace();
  const std::string overrides = ws.root + "/removed.yaml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    const std::string chart = chartWith(slug(c.template_), {c.template_});
    ASSERT_FALSE(writeChartFile(overrides, c.removed + "\n"));
    auto run = runIn(ws.root, {helm_, "template", "dev", chart, "-f", ws.values, "-f", overrides});
    EXPECT_TRUE(run.error);
    EXPECT_NE(run.errors.find("templates/" + c.template_), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("index"), std::string::npos) << run.errors;
  }
  for (const char* file : {"tq-catalog/ingress.yaml", "velmoraConf.yaml"}) {
    auto run =
        runIn(ws.root, {helm_, "template", "dev", chartWith(slug(file), {file}), "-f", ws.values});
    EXPECT_FALSE(run.error) << file << ": " << run.errors;
  }
}

// Each template alone, with its condition's key removed: the index form fails the
// render, the plain form renders nothing.
TEST_P(Chart, ConditionForms) {
  enum Form { Plain, Index };
  struct Case {
    std::string template_;
    std::string key;
    Form form;
  };
  std::vector<Case> cases;
  const std::map<std::string, std::vector<Form>> serviceForms = {
      {"auth", {Plain, Plain, Index}},       {"catalog", {Plain, Plain, Index}},
      {"datacenter", {Plain, Plain, Index}}, {"discovery", {Index, Index}},
      {"front", {Index, Plain, Index}},      {"peer", {Plain, Index, Index}},
      {"scheduler", {Index, Index, Index}},  {"schedulerd", {Index, Index}},
      {"shared", {Plain, Index, Index}},     {"workflow", {Plain, Plain, Index}},
      {"workspace", {Index, Index, Index}},
  };
  for (const auto& c : kServices) {
    const auto& forms = serviceForms.at(c.svc);
    const char* files[] = {"deployment.yaml", "service.yaml", "ingress.yaml"};
    for (size_t i = 0; i < forms.size(); ++i)
      cases.push_back({"tq-" + c.svc + "/" + files[i], c.key + ".enabled", forms[i]});
  }
  cases.insert(cases.end(), {
                                {"traefik/traefik.yaml", "traefik.enabled", Index},
                                {"tq-auth/velmoraOauth2.yaml", "tqAuth.enabled", Index},
                                {"tq-auth/pem.yaml", "tqAuth.enabled", Index},
                                {"tq-auth/rbac.yaml", "tqAuth.enabled", Plain},
                                {"tq-front/config.yaml", "tqFront.enabled", Index},
                                {"tq-scheduler/sa.yaml", "tqScheduler.enabled", Index},
                                {"ldapUserManager.yaml", "ldapUserManager.enabled", Plain},
                                {"openldap.yaml", "openldap.externalLDAP.enabled", Plain},
                                {"loki.yaml", "loki.enabled", Index},
                                {"mongo.yaml", "mongodb.enabled", Index},
                                {"nats.yaml", "nats.enabled", Index},
                            });

  // The plain ones together: one chart, every key removed, nothing rendered.
  const auto& ws = chartWorkspace();
  std::vector<std::string> plainTemplates;
  std::vector<std::string> plainArgs = {helm_, "template", "dev", "", "-f", ws.values};
  for (const auto& c : cases) {
    if (c.form != Plain) continue;
    plainTemplates.push_back(c.template_);
    plainArgs.insert(plainArgs.end(), {"--set", c.key + "=null"});
  }
  const std::string plainChart = chartWith("plain-forms", plainTemplates);
  plainArgs[3] = plainChart;
  auto plain = runIn(ws.root, plainArgs);
  EXPECT_FALSE(plain.error) << plain.errors;
  EXPECT_TRUE(parseManifests(plain.output).value.empty()) << plain.output;
  // With the keys present every one of them renders (the external directory switched on).
  auto present = runIn(ws.root, {helm_, "template", "dev", plainChart, "-f", ws.values, "--set",
                                 "openldap.externalLDAP.enabled=true"});
  std::set<std::string> sources;
  for (const auto& manifest : parseManifests(present.output).value) sources.insert(manifest.source);
  for (const auto& file : plainTemplates) EXPECT_TRUE(sources.count(kOwnSource + file)) << file;

  for (const auto& c : cases) {
    if (c.form != Index) continue;
    SCOPED_TRACE(c.template_);
    const std::string chart = chartWith(slug(c.template_), {c.template_});
    auto run = runIn(ws.root,
                     {helm_, "template", "dev", chart, "-f", ws.values, "--set", c.key + "=null"});
    EXPECT_TRUE(run.error) << run.output;
    EXPECT_NE(run.errors.find("templates/" + c.template_), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("index of untyped nil"), std::string::npos) << run.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Helm, Chart, testing::Values("v3", "v4"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace

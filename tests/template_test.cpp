#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/names.h"
#include "internal/values.h"
#include "support/chart_query.h"
#include "support/ldap_password.h"
#include "utils/files.h"
#include "utils/lookup.h"
#include "utils/settings.h"

namespace {

const std::string kAssets = TQ_SOURCE_DIR "/utils/assets";

std::string templateText() {
  auto file = readFile(kAssets + "/values.yaml.template");
  EXPECT_FALSE(file.error) << file.error->text;
  return file.value;
}

std::string render(EnvTable envs, const std::string& release = "dev") {
  envs["RELEASE"] = release;
  auto rendered = renderTemplate(templateText(), envs);
  EXPECT_FALSE(rendered.error) << rendered.error->text;
  return rendered.value;
}

struct Placeholder {
  std::string name;
  std::string defaultPart;  // after the name: the separator's follower and the default
};

std::vector<Placeholder> placeholdersOf(const std::string& text,
                                        const re2::RE2& pattern = varPattern()) {
  std::vector<Placeholder> found;
  re2::StringPiece input(text), name, rest;
  while (re2::RE2::FindAndConsume(&input, pattern, &name, &rest)) {
    found.push_back({std::string(name), std::string(rest)});
  }
  return found;
}

size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// The scalar at `path` below `node`, or nothing when a step is missing.
std::optional<std::string> scalarAt(const YamlNode& node, const std::vector<std::string>& path,
                                    size_t depth = 0) {
  if (depth == path.size()) {
    return node.isScalar() && !node.isNull() ? std::optional<std::string>(node.text())
                                             : std::nullopt;
  }
  if (!node.isMap()) return std::nullopt;
  const YamlNode child = node[path[depth]];
  if (!child.present()) return std::nullopt;
  return scalarAt(child, path, depth + 1);
}

const char* const kServices[] = {"auth",      "front",      "workspace", "shared",
                                 "workflow",  "catalog",    "peer",      "datacenter",
                                 "discovery", "schedulerd", "scheduler"};

std::string sectionOf(const std::string& service) {
  return "tq" + std::string(1, static_cast<char>(std::toupper(service[0]))) + service.substr(1);
}

}  // namespace

TEST(ValuesTemplate, RendersWithoutEnvironmentFile) {
  std::string values = render({});
  EXPECT_EQ(values.find("${"), std::string::npos);
  std::vector<std::string> lines = linesOf(values);
  ASSERT_GE(lines.size(), 11u);
  const std::vector<std::string> top(lines.begin(), lines.begin() + 11);
  EXPECT_EQ(top, (std::vector<std::string>{
                     "env: dev # For storage class provisioning", "clusterName: velmora",
                     "# The kube context of a cluster elsewhere; empty for the kind cluster "
                     "(kind-<clusterName>).",
                     "kubeContext: ",
                     "# How long a release command waits for the release to be ready (helm "
                     "--timeout).",
                     std::string("waitTimeout: ") + settings::kDefaultWaitTimeout,
                     "hostNetwork: true", std::string("host: ") + settings::kDefaultHost,
                     "hostPort: 80", "registryHost: velmoraregistry", "scheme: http"}));
  EXPECT_EQ(values.back(), '\n');
  EXPECT_EQ(values.find('\r'), std::string::npos);
  EXPECT_EQ(values.find('\t'), std::string::npos);

  std::vector<std::string> keys;
  for (const auto& line : lines) {
    if (!line.empty() && line[0] != ' ' && line[0] != '#')
      keys.push_back(line.substr(0, line.find(':')));
  }
  ASSERT_GT(keys.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 11, keys.end()),
            (std::vector<std::string>{"secrets",
                                      "mongo-express",
                                      "mongodb",
                                      "nats",
                                      "openldap",
                                      "prometheus",
                                      "ldapUserManager",
                                      "traefik",
                                      "hydra",
                                      "keto",
                                      "loki",
                                      "grafana",
                                      "argo-workflows",
                                      "tqAuth",
                                      "tqFront",
                                      "tqWorkspace",
                                      "tqShared",
                                      "tqWorkflow",
                                      "tqCatalog",
                                      "tqPeer",
                                      "tqDatacenter",
                                      "tqDiscovery",
                                      "tqSchedulerd",
                                      "tqScheduler",
                                      "docker-registry-ui"}));

  const YamlNode root = yamlOf(values);
  ASSERT_TRUE(root.present());
  EXPECT_EQ(scalarAt(root, {"env"}), "dev");
  EXPECT_TRUE(root["kubeContext"].present());
  EXPECT_TRUE(root["kubeContext"].isNull());
  EXPECT_EQ(scalarAt(root, {"mongo-express", "mongodbServer"}), "dev-mongodb.dev");
  EXPECT_EQ(scalarAt(root, {"hydra", "hydra", "config", "urls", "self", "issuer"}),
            "http://dev-hydra-public.dev:4444/");
  EXPECT_EQ(scalarAt(root, {"docker-registry-ui", "ui", "dockerRegistryUrl"}),
            "http://dev-docker-registry-ui-registry-server.dev.svc.cluster.local:5000");
  EXPECT_EQ(scalarAt(root, {"openldap", "persistence", "storageClassName"}), "");
  EXPECT_TRUE(scalarAt(root, {"openldap", "customLdifFiles", "02-ldapadmin.ldif"}));
  EXPECT_TRUE(scalarAt(root, {"openldap", "customLdifFiles", "03-velmoraadmin.ldif"}));
}

// Every key path of a YAML document ("mongodb/auth/databases/0"), in document order.
void keyPaths(const YamlNode& node, const std::string& path, std::vector<std::string>& paths) {
  if (node.isMap()) {
    for (const auto& entry : node.entries()) {
      const std::string key = path + "/" + entry.first.text();
      paths.push_back(key);
      keyPaths(entry.second, key, paths);
    }
  } else if (node.isList()) {
    for (size_t i = 0; i < node.size(); ++i)
      keyPaths(node[i], path + "/" + std::to_string(i), paths);
  }
}

// Whatever every variable holds, the values file keeps the template's layout, or
// the value is refused: no value adds or removes a key or an item. The switches,
// which take booleans only, keep their defaults.
TEST(ValuesTemplate, EveryValueKeepsTheLayoutOrIsRefused) {
  std::vector<std::string> expected;
  keyPaths(yamlOf(render({})), "", expected);
  struct Case {
    std::string value;
    bool refused;
  };
  const Case cases[] = {
      {"abc #def", false}, {"a: b", false},    {"- dash", false},       {"[a, b]", false},
      {"{b: c}", false},   {"*star", false},   {"&amp", false},         {"!!str x", false},
      {"? q", false},      {"|pipe", false},   {">gt", false},          {"%pct", false},
      {"@at", false},      {"`tick`", false},  {"p\"q", false},         {"'q'x", false},
      {"x\\", false},      {"off", false},     {"0123", false},         {"null", false},
      {"~", false},        {"", false},        {"---", false},          {"x\ty", false},
      {"a,b", false},      {"${HOST}", false}, {"\u00e9\u6771", false}, {"x\ry: z", true},
      {"x\u2028y", true},  {"x\u0085y", true}, {"x\x01", true},         {"\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EnvTable envs;
    for (const auto& p : placeholdersOf(templateText())) {
      if (p.defaultPart != "-true" && p.defaultPart != "-false") envs[p.name] = c.value;
    }
    envs["RELEASE"] = "dev";
    auto rendered = renderTemplate(templateText(), envs);
    EXPECT_EQ(bool(rendered.error), c.refused) << (rendered.error ? rendered.error->text : "");
    if (rendered.error) continue;
    const YamlNode root = yamlOf(rendered.value);
    ASSERT_TRUE(root.present());
    std::vector<std::string> paths;
    keyPaths(root, "", paths);
    EXPECT_EQ(paths, expected);
  }
}

TEST(ValuesTemplate, FieldLookupFindsTheTopLevelSettings) {
  std::string values = render({});
  EXPECT_EQ(Extract(values, "clusterName").value.value, "velmora");
  EXPECT_EQ(Extract(values, "host").value.value, settings::kDefaultHost);
  EXPECT_EQ(Extract(values, "hostPort").value.value, "80");
  EXPECT_EQ(Extract(values, "scheme").value.value, "http");
  std::string https = render({{"SCHEME", "https"}});
  EXPECT_EQ(Extract(https, "scheme").value.value, "https");
  EXPECT_NE(https.find("\nscheme: https\n"), std::string::npos);
}

TEST(ValuesTemplate, DefaultsMatchTheBuiltInSettings) {
  YamlNode root = yamlOf(render({}));
  EXPECT_EQ(scalarAt(root, {"host"}), settings::kDefaultHost);
  EXPECT_EQ(scalarAt(root, {"mongodb", "auth", "rootPassword"}), settings::kMongoAdminPassword);
  EXPECT_EQ(scalarAt(root, {"mongodb", "auth", "rootUser"}), "admin");
  EXPECT_EQ(root["mongodb"]["auth"]["databases"][0].text(), "velmora");
}

TEST(ValuesTemplate, PlaceholdersAndVariables) {
  const std::string text = templateText();
  std::vector<Placeholder> placeholders = placeholdersOf(text);
  EXPECT_EQ(placeholders.size(), 255u);
  EXPECT_EQ(countOf(text, "${"), placeholders.size());

  std::vector<std::string> names;
  std::map<std::string, int> uses;
  std::map<std::string, std::set<std::string>> defaults;
  for (const auto& p : placeholders) {
    if (uses[p.name]++ == 0) names.push_back(p.name);
    defaults[p.name].insert(p.defaultPart);
  }
  // Every placeholder is written ${NAME:-default} on one line.
  const re2::RE2 strict(R"(\$\{([A-Za-z_][A-Za-z0-9_]*):(-[^}\n]*)\})");
  EXPECT_EQ(placeholdersOf(text, strict).size(), placeholders.size());
  const std::vector<std::string> expected = {"RELEASE",
                                             "CLUSTER_NAME",
                                             "TQ_KUBE_CONTEXT",
                                             "TQ_WAIT_TIMEOUT",
                                             "HOST",
                                             "PORT",
                                             "REGISTRY_HOST",
                                             "SCHEME",
                                             "TQ_REGISTRY_PORT",
                                             "TQ_LISTEN_ADDRESS",
                                             "PEM_FOLDER",
                                             "PSK_FOLDER",
                                             "TQ_MONGOEXPRESS_ENABLED",
                                             "TQ_MONGO_ADMIN",
                                             "TQ_MONGO_ADMIN_PWD",
                                             "TQ_MONGOEXPRESS_ADMIN",
                                             "TQ_MONGOEXPRESS_PWD",
                                             "TQ_MONGO_ENABLED",
                                             "TQ_MONGO_STORAGE",
                                             "TQ_MONGO_ADMIN_USERNAME",
                                             "TQ_MONGO_DATABASE",
                                             "TQ_MONGO_USERNAME",
                                             "TQ_MONGO_PWD",
                                             "TQ_MONGO_PVC",
                                             "TQ_MONGO_SIZE",
                                             "TQ_MONGO_IMAGE",
                                             "TQ_MONGO_SHELL_IMAGE",
                                             "TQ_MONGO_KUBECTL_IMAGE",
                                             "TQ_MONGO_NGINX_IMAGE",
                                             "TQ_MONGO_EXPORTER_IMAGE",
                                             "TQ_NATS_ENABLED",
                                             "TQ_NATS_STORAGE",
                                             "TQ_NATS_SIZE",
                                             "TQ_LDAP_ENABLED",
                                             "TQ_LDAP_IMAGE",
                                             "TQ_LDAP_ORGANISATION",
                                             "TQ_LDAP_DOMAIN",
                                             "TQ_LDAP_TLS",
                                             "TQ_LDAP_ADMIN_PWD",
                                             "TQ_LDAP_CONFIG_PWD",
                                             "TQ_LDAP_SIZE",
                                             "TQ_LDAP_STORAGE",
                                             "TQ_LDAP_EXTERNAL",
                                             "TQ_LDAP_EXTERNAL_ENDPOINT",
                                             "TQ_LDAP_EXTERNAL_DN",
                                             "TQ_LDAP_EXTERNAL_PWD",
                                             "TQ_LDAP_GROUPS_OU",
                                             "TQ_LDAP_MNGT_DN",
                                             "TQ_LDAP_USERS_OU",
                                             "TQ_LDAP_MNGT_ADMIN_GROUP",
                                             "TQ_LDAP_LDAPADMIN_PWD",
                                             "TQ_LDAP_ADMIN_USER",
                                             "TQ_LDAP_ADMIN_MAIL",
                                             "TQ_PROMETHEUS_ENABLED",
                                             "TQ_PROMETHEUS_SIZE",
                                             "TQ_PROMETHEUS_LIMITS_CPU",
                                             "TQ_PROMETHEUS_LIMITS_MEMORY",
                                             "TQ_PROMETHEUS_REQUESTS_CPU",
                                             "TQ_PROMETHEUS_REQUESTS_MEMORY",
                                             "TQ_LDAP_MNGT_HOST",
                                             "TQ_LDAP_MNGT_REQUIRE_TLS",
                                             "TQ_LDAP_MNGT_ADMIN_DN",
                                             "TQ_LDAP_MNGT_ADMIN_PWD",
                                             "TQ_LDAP_MNGT_IGNORE_CERTS_ERRORS",
                                             "TQ_LDAP_MNGT_EMAIL_DOMAIN",
                                             "TQ_LDAP_MNGT_NO_HTTPS",
                                             "TQ_FRONT_LIMITS_CPU",
                                             "TQ_FRONT_LIMITS_MEMORY",
                                             "TQ_FRONT_REQUESTS_CPU",
                                             "TQ_FRONT_REQUESTS_MEMORY",
                                             "TQ_TRAEFIK_ENABLED",
                                             "TQ_TRAEFIK_SERVICE_TYPE",
                                             "TQ_TRAEFIK_WEB_NODEPORT",
                                             "TQ_TRAEFIK_WEBSECURE_NODEPORT",
                                             "TQ_HYDRA_ENABLED",
                                             "TQ_KETO_ENABLED",
                                             "TQ_LOKI_ENABLED",
                                             "TQ_LOKI_STORAGE",
                                             "TQ_LOKI_SIZE",
                                             "TQ_LOKI_PVC",
                                             "TQ_LOKI_LIMITS_CPU",
                                             "TQ_LOKI_LIMITS_MEMORY",
                                             "TQ_LOKI_REQUESTS_CPU",
                                             "TQ_LOKI_REQUESTS_MEMORY",
                                             "TQ_LOKI_CHUNKS_CACHE_ENABLED",
                                             "TQ_LOKI_CHUNKS_CACHE_MEMORY",
                                             "TQ_LOKI_RESULTS_CACHE_ENABLED",
                                             "TQ_LOKI_RESULTS_CACHE_MEMORY",
                                             "TQ_MINIO_ENABLED",
                                             "TQ_GRAFANA_ENABLED",
                                             "TQ_GRAFANA_ADMIN_USER",
                                             "TQ_GRAFANA_ADMIN_PWD",
                                             "TQ_GRAFANA_SIZE",
                                             "TQ_ARGO_ENABLED",
                                             "TQ_AUTH_ENABLED",
                                             "TQ_AUTH_IMAGE_VERSION",
                                             "TQ_LDAP_USER_DN",
                                             "TQ_LDAP_ROLE_DN",
                                             "TQ_AUTH_LIMITS_CPU",
                                             "AUTH_LIMITS_MEMORY",
                                             "AUTH_REQUESTS_CPU",
                                             "AUTH_REQUESTS_MEMORY",
                                             "TQ_AUTH_REPLICAS_ENABLED",
                                             "TQ_AUTH_REPLICAS_MAX",
                                             "TQ_AUTH_REPLICAS_USAGE",
                                             "TQ_FRONT_ENABLED",
                                             "TQ_FRONT_IMAGE_VERSION",
                                             "TQ_FRONT_REPLICAS_ENABLED",
                                             "TQ_FRONT_REPLICAS_MAX",
                                             "TQ_FRONT_REPLICAS_USAGE",
                                             "TQ_WORKSPACE_ENABLED",
                                             "TQ_WORKSPACE_IMAGE_VERSION",
                                             "TQ_WORKSPACE_LIMITS_CPU",
                                             "TQ_WORKSPACE_LIMITS_MEMORY",
                                             "TQ_WORKSPACE_REQUESTS_CPU",
                                             "TQ_WORKSPACE_REQUESTS_MEMORY",
                                             "TQ_WORKSPACE_REPLICAS_ENABLED",
                                             "TQ_WORKSPACE_REPLICAS_MAX",
                                             "TQ_WORKSPACE_REPLICAS_USAGE",
                                             "TQ_SHARED_ENABLED",
                                             "TQ_SHARED_IMAGE_VERSION",
                                             "TQ_SHARED_LIMITS_CPU",
                                             "TQ_SHARED_LIMITS_MEMORY",
                                             "TQ_SHARED_REQUESTS_CPU",
                                             "TQ_SHARED_REQUESTS_MEMORY",
                                             "TQ_SHARED_REPLICAS_ENABLED",
                                             "TQ_SHARED_REPLICAS_MAX",
                                             "TQ_SHARED_REPLICAS_USAGE",
                                             "TQ_WORKFLOW_ENABLED",
                                             "TQ_WORKFLOW_IMAGE_VERSION",
                                             "TQ_WORKFLOW_LIMITS_CPU",
                                             "WORKFLOW_LIMITS_MEMORY",
                                             "TQ_WORKFLOW_REQUESTS_CPU",
                                             "TQ_WORKFLOW_REQUESTS_MEMORY",
                                             "TQ_WORKFLOW_REPLICAS_ENABLED",
                                             "TQ_WORKFLOW_REPLICAS_MAX",
                                             "TQ_WORKFLOW_REPLICAS_USAGE",
                                             "TQ_CATALOG_ENABLED",
                                             "TQ_CATALOG_IMAGE_VERSION",
                                             "TQ_CATALOG_LIMITS_CPU",
                                             "TQ_CATALOG_LIMITS_MEMORY",
                                             "TQ_CATALOG_REQUESTS_CPU",
                                             "TQ_CATALOG_REQUESTS_MEMORY",
                                             "TQ_CATALOG_REPLICAS_ENABLED",
                                             "TQ_CATALOG_REPLICAS_MAX",
                                             "TQ_CATALOG_REPLICAS_USAGE",
                                             "TQ_PEER_ENABLED",
                                             "TQ_PEER_IMAGE_VERSION",
                                             "TQ_PEER_LIMITS_CPU",
                                             "TQ_PEER_LIMITS_MEMORY",
                                             "TQ_PEER_REQUESTS_CPU",
                                             "TQ_PEER_REQUESTS_MEMORY",
                                             "TQ_DATACENTER_ENABLED",
                                             "TQ_DATACENTER_IMAGE_VERSION",
                                             "TQ_DATACENTER_LIMITS_CPU",
                                             "TQ_DATACENTER_LIMITS_MEMORY",
                                             "TQ_DATACENTER_REQUESTS_CPU",
                                             "TQ_DATACENTER_REQUESTS_MEMORY",
                                             "TQ_DATACENTER_REPLICAS_ENABLED",
                                             "TQ_DATACENTER_REPLICAS_MAX",
                                             "TQ_DATACENTER_REPLICAS_USAGE",
                                             "TQ_DISCOVERY_ENABLED",
                                             "TQ_DISCOVERY_IMAGE_VERSION",
                                             "TQ_DISCOVERY_LIMITS_CPU",
                                             "DISCOVERY_LIMITS_MEMORY",
                                             "TQ_DISCOVERY_REQUESTS_CPU",
                                             "TQ_SDISCOVERY_REQUESTS_MEMORY",
                                             "TQ_DISCOVERY_REPLICAS_ENABLED",
                                             "TQ_DISCOVERY_REPLICAS_MAX",
                                             "TQ_DISCOVERY_REPLICAS_USAGE",
                                             "TQ_SCHEDULERD_ENABLED",
                                             "TQ_SCHEDULERD_IMAGE_VERSION",
                                             "TQ_SCHEDULERD_LIMITS_CPU",
                                             "SCHEDULERD_LIMITS_MEMORY",
                                             "TQ_SCHEDULERD_REQUESTS_CPU",
                                             "TQ_SCHEDULERD_REQUESTS_MEMORY",
                                             "TQ_SCHEDULERD_REPLICAS_ENABLED",
                                             "TQ_SCHEDULERD_REPLICAS_MAX",
                                             "TQ_SCHEDULERD_REPLICAS_USAGE",
                                             "TQ_SCHEDULER_ENABLED",
                                             "TQ_SCHEDULER_IMAGE_VERSION",
                                             "TQ_SCHEDULER_LIMITS_CPU",
                                             "TQ_SCHEDULER_LIMITS_MEMORY",
                                             "TQ_SCHEDULER_REQUESTS_CPU",
                                             "TQ_SCHEDULER_REQUESTS_MEMORY",
                                             "TQ_SCHEDULER_REPLICAS_ENABLED",
                                             "TQ_SCHEDULER_REPLICAS_MAX",
                                             "TQ_SCHEDULER_REPLICAS_USAGE",
                                             "TQ_DOCKER_REGISTRY_SIZE",
                                             "TQ_DOCKER_REGISTRY_STORAGE"};
  EXPECT_EQ(names.size(), 190u);
  EXPECT_EQ(names, expected);

  const std::map<std::string, int> shared = {{"RELEASE", 7},
                                             {"REGISTRY_HOST", 12},
                                             {"TQ_LDAP_MNGT_DN", 12},
                                             {"TQ_LDAP_MNGT_ADMIN_GROUP", 7},
                                             {"TQ_LDAP_USERS_OU", 6},
                                             {"TQ_LDAP_GROUPS_OU", 5},
                                             {"TQ_LDAP_ORGANISATION", 5},
                                             {"TQ_MONGO_STORAGE", 3},
                                             {"TQ_MONGO_SHELL_IMAGE", 2},
                                             {"TQ_LDAP_ADMIN_PWD", 3},
                                             {"TQ_MONGO_ADMIN_PWD", 2},
                                             {"TQ_LDAP_TLS", 2},
                                             {"TQ_LDAP_MNGT_ADMIN_DN", 2},
                                             {"TQ_LOKI_STORAGE", 2},
                                             {"TQ_TRAEFIK_WEB_NODEPORT", 2},
                                             {"TQ_TRAEFIK_WEBSECURE_NODEPORT", 2},
                                             {"TQ_FRONT_LIMITS_CPU", 2},
                                             {"TQ_FRONT_LIMITS_MEMORY", 2},
                                             {"TQ_FRONT_REQUESTS_CPU", 2},
                                             {"TQ_FRONT_REQUESTS_MEMORY", 2},
                                             {"TQ_CATALOG_REPLICAS_ENABLED", 2},
                                             {"TQ_CATALOG_REPLICAS_MAX", 2},
                                             {"TQ_CATALOG_REPLICAS_USAGE", 2}};
  for (const auto& [name, count] : uses) {
    SCOPED_TRACE(name);
    auto it = shared.find(name);
    EXPECT_EQ(count, it == shared.end() ? 1 : it->second);
    // One default per variable, except the LDAP admin password and its hash.
    EXPECT_EQ(defaults[name].size(), name == "TQ_LDAP_ADMIN_PWD" ? 2u : 1u);
  }
}

// Unset, the entry point's settings render Traefik's section as it always was;
// set, the node ports stay numbers and the type stays text.
TEST(ValuesTemplate, EntryPointServiceSettings) {
  const std::string section =
      "traefik:\n  enabled: true\n  service:\n    type: NodePort\n    ports:\n      web:\n"
      "        port: 80\n        nodePort: 30950\n      websecure:\n        port: 443\n"
      "        nodePort: 30951\n  ingressRoute:\n    dashboard:\n      enabled: true\n"
      "      matchRule: Host(`localhost`) && PathPrefix(`/api`) || PathPrefix(`/dashboard`)\n"
      "      entryPoints: [web]\n  ports:\n    web:\n      port: 80\n      nodePort: 30950\n"
      "    websecure:\n      port: 443\n      nodePort: 30951\n\n";
  EXPECT_NE(render({}).find("\n\n" + section + "hydra:\n"), std::string::npos);

  YamlNode root = yamlOf(render({{"TQ_TRAEFIK_SERVICE_TYPE", "LoadBalancer"},
                                 {"TQ_TRAEFIK_WEB_NODEPORT", "31080"},
                                 {"TQ_TRAEFIK_WEBSECURE_NODEPORT", "31443"}}));
  YamlNode traefik = root["traefik"];
  EXPECT_EQ(traefik["service"]["type"].text(), "LoadBalancer");
  for (const YamlNode& ports : {traefik["service"]["ports"], traefik["ports"]}) {
    EXPECT_EQ(ports["web"]["nodePort"].text(), "31080");
    EXPECT_TRUE(ports["web"]["nodePort"].plain());  // a number, not a quoted text
    EXPECT_EQ(ports["websecure"]["nodePort"].text(), "31443");
  }
}

TEST(ValuesTemplate, BuiltInSecretsHaveTheirForms) {
  YamlNode root = yamlOf(render({}));
  auto isLower = [](const std::string& s) {
    return s.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
  };
  for (const auto& password : {scalarAt(root, {"mongo-express", "mongodbAdminPassword"}),
                               scalarAt(root, {"mongo-express", "basicAuthPassword"}),
                               scalarAt(root, {"mongodb", "auth", "rootPassword"}),
                               scalarAt(root, {"openldap", "adminPassword"}),
                               scalarAt(root, {"openldap", "externalLDAP", "bindPassword"}),
                               scalarAt(root, {"grafana", "adminPassword"})}) {
    ASSERT_TRUE(password);
    EXPECT_EQ(password->size(), 5u) << *password;
    EXPECT_TRUE(isLower(*password)) << *password;
  }
  auto config = scalarAt(root, {"openldap", "configPassword"});
  EXPECT_EQ(config->size(), 11u);
  EXPECT_TRUE(isLower(*config));

  std::string admin = root["openldap"]["customLdifFiles"]["03-velmoraadmin.ldif"].text();
  std::string hash = userPasswordHash(admin);
  EXPECT_EQ(hash.size(), 32u);
  EXPECT_EQ(
      hash.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
      std::string::npos);
}

// With no environment file each console and service logs in with what the values give it.
TEST(ValuesTemplate, DefaultCredentialsWorkTogether) {
  YamlNode root = yamlOf(render({}));
  // The database console logs in against the admin database, where the root user is.
  EXPECT_EQ(scalarAt(root, {"mongo-express", "mongodbAdminUsername"}),
            scalarAt(root, {"mongodb", "auth", "rootUser"}));
  EXPECT_EQ(scalarAt(root, {"mongo-express", "mongodbAdminPassword"}),
            scalarAt(root, {"mongodb", "auth", "rootPassword"}));
  // The user manager and the auth service bind as the directory's administrator.
  // The directory's administrator is cn=admin under the DN form of its domain.
  std::string adminDn = "cn=admin";
  std::istringstream labels(*scalarAt(root, {"openldap", "env", "LDAP_DOMAIN"}));
  for (std::string label; std::getline(labels, label, '.');) adminDn += ",dc=" + label;
  const auto password = scalarAt(root, {"openldap", "adminPassword"});
  ASSERT_TRUE(password);
  EXPECT_EQ(scalarAt(root, {"ldapUserManager", "env", "LDAP_ADMIN_BIND_DN"}), adminDn);
  EXPECT_EQ(scalarAt(root, {"ldapUserManager", "env", "LDAP_ADMIN_BIND_PWD"}), password);
  EXPECT_EQ(scalarAt(root, {"tqAuth", "ldap", "bindDn"}),
            scalarAt(root, {"ldapUserManager", "env", "LDAP_ADMIN_BIND_DN"}));
  EXPECT_EQ(scalarAt(root, {"tqAuth", "ldap", "binPwd"}), password);
  // The platform's admin user logs in with the administrator's password.
  std::string admin = root["openldap"]["customLdifFiles"]["03-velmoraadmin.ldif"].text();
  EXPECT_TRUE(isSshaOf(userPasswordHash(admin), *password));
}

TEST(ValuesTemplate, VariablesReachEveryPlaceTheyAreUsed) {
  struct Expectation {
    std::vector<std::string> path;
    std::string value;
  };
  struct Case {
    const char* name;
    EnvTable envs;
    std::vector<Expectation> expected;
  };
  std::vector<Expectation> registry = {{{"registryHost"}, "reg.example:5000"}};
  for (std::string svc : kServices) {
    std::string image = svc == "discovery" ? "schedulerd" : svc;
    registry.push_back({{sectionOf(svc), "image"}, "reg.example:5000/tq-" + image + ":latest"});
  }
  const Case cases[] = {
      {"REGISTRY_HOST names the route and every image",
       {{"REGISTRY_HOST", "reg.example:5000"}},
       registry},
      {"catalog autoscaler variables drive the peer autoscaler too",
       {{"TQ_CATALOG_REPLICAS_MAX", "9"},
        {"TQ_CATALOG_REPLICAS_USAGE", "60"},
        {"TQ_PEER_REPLICAS_MAX", "7"}},
       {{{"tqCatalog", "hpa", "maxReplicas"}, "9"},
        {{"tqPeer", "hpa", "maxReplicas"}, "9"},
        {{"tqPeer", "hpa", "targetCPUUtilizationPercentage"}, "60"},
        {{"tqAuth", "hpa", "maxReplicas"}, "5"}}},
      {"front-end resources drive the LDAP user manager too",
       {{"TQ_FRONT_LIMITS_CPU", "300m"}, {"TQ_FRONT_REQUESTS_MEMORY", "1Gi"}},
       {{{"tqFront", "resources", "limits", "cpu"}, "300m"},
        {{"ldapUserManager", "resources", "limits", "cpu"}, "300m"},
        {{"ldapUserManager", "resources", "requests", "memory"}, "1Gi"},
        {{"tqAuth", "resources", "limits", "cpu"}, "128m"}}},
      {"LDAP admin password reaches the server, the auth bind and the admin user",
       {{"TQ_LDAP_ADMIN_PWD", "s3cret"}},
       {{{"openldap", "adminPassword"}, "s3cret"}, {{"tqAuth", "ldap", "binPwd"}, "s3cret"}}},
      {"discovery memory request has its own spelling",
       {{"TQ_SDISCOVERY_REQUESTS_MEMORY", "1Gi"}, {"TQ_DISCOVERY_REQUESTS_MEMORY", "2Gi"}},
       {{{"tqDiscovery", "resources", "requests", "memory"}, "1Gi"}}},
      {"variables without the prefix",
       {{"AUTH_LIMITS_MEMORY", "1Mi"},
        {"AUTH_REQUESTS_CPU", "2m"},
        {"AUTH_REQUESTS_MEMORY", "3Mi"},
        {"TQ_AUTH_LIMITS_MEMORY", "9Mi"},
        {"WORKFLOW_LIMITS_MEMORY", "4Mi"},
        {"DISCOVERY_LIMITS_MEMORY", "5Mi"},
        {"SCHEDULERD_LIMITS_MEMORY", "6Mi"}},
       {{{"tqAuth", "resources", "limits", "memory"}, "1Mi"},
        {{"tqAuth", "resources", "requests", "cpu"}, "2m"},
        {{"tqAuth", "resources", "requests", "memory"}, "3Mi"},
        {{"tqWorkflow", "resources", "limits", "memory"}, "4Mi"},
        {{"tqDiscovery", "resources", "limits", "memory"}, "5Mi"},
        {{"tqSchedulerd", "resources", "limits", "memory"}, "6Mi"}}},
      {"Loki's caches",
       {{"TQ_LOKI_CHUNKS_CACHE_ENABLED", "true"},
        {"TQ_LOKI_CHUNKS_CACHE_MEMORY", "2048"},
        {"TQ_LOKI_RESULTS_CACHE_MEMORY", "512"}},
       {{{"loki", "chunksCache", "enabled"}, "true"},
        {{"loki", "chunksCache", "allocatedMemory"}, "2048"},
        {{"loki", "resultsCache", "enabled"}, "false"},
        {{"loki", "resultsCache", "allocatedMemory"}, "512"}}},
      {"scheme", {{"SCHEME", "https"}}, {{{"scheme"}, "https"}}},
      {"release name in the in-cluster addresses",
       {},
       {{{"mongo-express", "mongodbServer"}, "dev-mongodb.dev"}, {{"env"}, "dev"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YamlNode root = yamlOf(render(c.envs));
    for (const auto& e : c.expected) {
      SCOPED_TRACE(e.path.back());
      EXPECT_EQ(scalarAt(root, e.path), e.value);
    }
  }
}

TEST(ValuesTemplate, LdifEntriesFollowTheirVariables) {
  std::string defaults = render({});
  // YAML drops the space before the colon, so the key spellings are checked as text.
  EXPECT_EQ(countOf(defaults, "\n    01-schema.ldif: |-\n"), 1u);
  EXPECT_EQ(countOf(defaults, "\n    02-ldapadmin.ldif : |-\n"), 1u);
  EXPECT_EQ(countOf(defaults, "\n    03-velmoraadmin.ldif : |-\n"), 1u);
  EXPECT_NE(defaults.find("\n      userPassword: vlm4dm1n\n"), std::string::npos);
  EXPECT_NE(defaults.find("\n      dn: uid=ldapadmin,ou=users,dc=velmora,dc=local\n"),
            std::string::npos);

  const EnvTable envs = {{"TQ_LDAP_ADMIN_PWD", "s3cret"},
                         {"TQ_LDAP_LDAPADMIN_PWD", "n3wpass"},
                         {"TQ_LDAP_MNGT_DN", "dc=a,dc=b"},
                         {"TQ_LDAP_ORGANISATION", "Org"}};
  YamlNode root = yamlOf(render(envs));
  YamlNode ldif = root["openldap"]["customLdifFiles"];
  std::string admin = ldif["03-velmoraadmin.ldif"].text();
  // The password set is written as its salted SHA-1, with a fresh salt each time.
  const std::string hash = userPasswordHash(admin);
  EXPECT_TRUE(isSshaOf(hash, "s3cret")) << hash;
  EXPECT_FALSE(isSshaOf(hash, "s3creT"));
  EXPECT_NE(userPasswordHash(
                yamlOf(render(envs))["openldap"]["customLdifFiles"]["03-velmoraadmin.ldif"].text()),
            hash);
  EXPECT_NE(admin.find("dn: ou=Org,ou=AppRoles,dc=a,dc=b\n"), std::string::npos);
  EXPECT_EQ(admin.substr(0, admin.find('\n')), "dn: uid=admin,ou=users,dc=a,dc=b");
  EXPECT_EQ(admin.substr(admin.rfind('\n') + 1), "description: Org");  // no final line break
  std::string ldapadmin = ldif["02-ldapadmin.ldif"].text();
  EXPECT_NE(ldapadmin.find("\nuserPassword: n3wpass\n"), std::string::npos);
  EXPECT_EQ(scalarAt(root, {"ldapUserManager", "env", "LDAP_BASE_DN"}), "dc=a,dc=b");
}

TEST(ValuesTemplate, StorageClassQuoting) {
  std::string defaults = render({});
  EXPECT_EQ(countOf(defaults, "storageClass: \"standard\"\n"), 1u);
  EXPECT_EQ(countOf(defaults, "storageClassName: \"\"\n"), 1u);
  std::string bare = render({{"TQ_MONGO_STORAGE", "standard"}});
  EXPECT_EQ(countOf(bare, "storageClass: standard\n"), 1u);
  EXPECT_EQ(yamlOf(bare)["mongodb"]["global"]["storageClass"].text(),
            yamlOf(defaults)["mongodb"]["global"]["storageClass"].text());
}

// Each preset holds the four settings the commands read, and the lookup reads
// them as Helm does.
TEST(ValuesPresets, HoldWhatTheCommandsRead) {
  struct Case {
    const char* file;
    const char* env;
    const char* scheme;
    const char* hostPort;
  };
  const Case cases[] = {{"dev-values.yaml", "dev", "http", "80"},
                        {"test-values.yaml", "test", "https", "443"},
                        {"prod-values.yaml", "prod", "https", "443"},
                        {"exemple-values.yaml", "exemple", "https", "443"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto file = readFile(kAssets + "/values/" + c.file);
    ASSERT_FALSE(file.error) << file.error->text;
    const YamlNode root = yamlOf(file.value);
    ASSERT_TRUE(root.present());
    EXPECT_EQ(scalarAt(root, {"env"}), c.env);
    EXPECT_EQ(Extract(file.value, "clusterName").value.value, "velmora");
    EXPECT_EQ(Extract(file.value, "scheme").value.value, c.scheme);
    EXPECT_EQ(Extract(file.value, "hostPort").value.value, c.hostPort);
    for (const char* key : {"clusterName", "host", "hostPort", "scheme"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(Extract(file.value, key).value.value, scalarAt(root, {key}));
    }
    EXPECT_TRUE(isHostName(*scalarAt(root, {"host"})));
    EXPECT_TRUE(scalarAt(root, {"registryHost"}));
    for (const char* absent : {"hostNetwork", "secrets"}) EXPECT_FALSE(root[absent].present());
    EXPECT_EQ(scalarAt(root, {"tqDiscovery", "enabled"}), "false");
    EXPECT_EQ(file.value.find("{SSHA}"), std::string::npos);
    EXPECT_EQ(scalarAt(root, {"tqAuth", "hydra", "velmoraOauth2ClientSecretName"}),
              "tq-oauth2-client-secret");
  }
}

// The existing-cluster preset is what the guide's example environment file renders
// for release prod, under its two comment lines.
TEST(ValuesPresets, ExistingClusterIsTheGuidesExampleRendered) {
  auto guide = readFile(kAssets + "/README.md");
  ASSERT_FALSE(guide.error) << guide.error->text;
  const size_t example = guide.value.find("An example environment file");
  ASSERT_NE(example, std::string::npos);
  const size_t open = guide.value.find("```\n", example) + 4;
  const size_t close = guide.value.find("```", open);
  EnvTable envs;
  for (const auto& line : linesOf(guide.value.substr(open, close - open))) {
    const size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    envs[line.substr(0, equals)] = line.substr(equals + 1);
  }
  EXPECT_EQ(envs.size(), 11u);

  auto preset = readFile(kAssets + "/values/existing-cluster.yaml");
  ASSERT_FALSE(preset.error) << preset.error->text;
  const size_t body = preset.value.find("\nenv: ");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(preset.value.substr(body + 1), render(envs, "prod"));
}

TEST(ValuesGuide, NamesOnlyTemplateVariables) {
  auto guide = readFile(kAssets + "/README.md");
  ASSERT_FALSE(guide.error) << guide.error->text;
  std::set<std::string> known;
  for (const auto& p : placeholdersOf(templateText())) known.insert(p.name);

  re2::RE2 named(R"(`((?:TQ_)?[A-Z][A-Z_]*[A-Z])`)");
  re2::StringPiece input(guide.value);
  std::string name;
  int checked = 0;
  while (re2::RE2::FindAndConsume(&input, named, &name)) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(known.count(name));
    ++checked;
  }
  EXPECT_GE(checked, 40);

  std::vector<std::string> headings;
  for (const auto& line : linesOf(guide.value)) {
    if (line.rfind("## ", 0) == 0) headings.push_back(line.substr(3));
  }
  EXPECT_EQ(headings,
            (std::vector<std::string>{"ENV VARIABLE", "MONGO VARIABLE", "MONGO EXPRESS VARIABLE",
                                      "NATS VARIABLE", "OpenLDAP VARIABLE", "Prometheus VARIABLE",
                                      "Grafana VARIABLE", "Traefik VARIABLE", "Hydra VARIABLE",
                                      "Keto VARIABLE", "Loki VARIABLE", "Minio VARIABLE",
                                      "Argo VARIABLE", "TQ API VARIABLE", "On an existing cluster",
                                      "SECRETS OF A RELEASE", "IMAGES OF THE DEFAULT RELEASE"}));
}

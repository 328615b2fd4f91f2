// What the chart adds around the services: storage, claims, NATS, the routes to
// dependency services, Traefik resources and access rights.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chart_render.h"
#include "utils/settings.h"

namespace {

using Chart = ChartTest;

// Storage classes, claims, the NATS configuration and the routes to dependency services.
void expectInfrastructure(const Render& render) {
  const YamlNode& values = releaseValues();
  const std::string host = str(values, {"host"});

  EXPECT_TRUE(hasFields(ownObject(render, "StorageClass", "kind-sc"),
                        {{{"provisioner"}, "rancher.io/local-path"},
                         {{"reclaimPolicy"}, "Retain"},
                         {{"volumeBindingMode"}, "WaitForFirstConsumer"},
                         {{"metadata", "annotations", "helm.sh/resource-policy"}, "keep"}}));
  YamlNode longhorn = ownObject(render, "StorageClass", "longhorn-nor1");
  EXPECT_TRUE(hasFields(longhorn, {{{"provisioner"}, "driver.longhorn.io"},
                                   {{"parameters", "numberOfReplicas"}, "2"},
                                   {{"reclaimPolicy"}, "Retain"},
                                   {{"allowVolumeExpansion"}, "true"},
                                   {{"volumeBindingMode"}, "Immediate"}}));
  EXPECT_TRUE(quoted(longhorn, {"parameters", "numberOfReplicas"}));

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
    YamlNode claim = ownObject(render, "PersistentVolumeClaim", c.name);
    ASSERT_TRUE(claim.present());
    EXPECT_TRUE(hasFields(claim, {{{"metadata", "namespace"}, "dev"},
                                  {{"metadata", "annotations", "helm.sh/resource-policy"}, "keep"},
                                  {{"spec", "resources", "requests", "storage"}, c.size},
                                  {{"spec", "storageClassName"}, c.storageClass}}));
    EXPECT_EQ(listOf(claim, {"spec", "accessModes"}), std::vector<std::string>{c.mode});
  }

  YamlNode nats = ownObject(render, "ConfigMap", "nats-config");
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
    YamlNode route = ownObject(render, "IngressRoute", r.name);
    ASSERT_TRUE(route.present());
    EXPECT_EQ(listOf(route, {"spec", "entryPoints"}), std::vector<std::string>{"web"});
    EXPECT_FALSE(at(route, {"spec", "routes", "0", "priority"}).present());
    const bool registry = r.name.rfind("registry", 0) == 0;
    EXPECT_TRUE(
        hasFields(at(route, {"spec", "routes", "0"}),
                  {{{"match"}, r.match},
                   {{"services", "0", "name"}, r.service},
                   {{"services", "0", "port"}, r.port},
                   {{"services", "0", "passHostHeader"}, registry ? "<missing>" : "true"}}));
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
  std::vector<YamlNode> objects = ownObjects(render, "IngressRoute");
  EXPECT_EQ(objects.size(), 15u);
  const std::vector<YamlNode> middlewares = ownObjects(render, "Middleware");
  EXPECT_EQ(middlewares.size(), 10u);
  objects.insert(objects.end(), middlewares.begin(), middlewares.end());
  for (const auto& object : objects)
    EXPECT_EQ(str(object, {"apiVersion"}), "traefik.io/v1alpha1")
        << str(object, {"kind"}) << " " << str(object, {"metadata", "name"});
}

// The secret-reading rights of tq-auth and the scheduler's rights.
void expectAccessRights(const Render& render) {
  YamlNode role = ownObject(render, "Role", "secret-reader-role");
  EXPECT_EQ(listOf(role, {"rules", "0", "apiGroups"}), std::vector<std::string>{""});
  EXPECT_EQ(listOf(role, {"rules", "0", "resources"}), std::vector<std::string>{"secrets"});
  EXPECT_EQ(listOf(role, {"rules", "0", "verbs"}), (std::vector<std::string>{"get", "list"}));
  EXPECT_TRUE(hasFields(ownObject(render, "RoleBinding", "secret-reader-binding"),
                        {{{"subjects", "0", "kind"}, "ServiceAccount"},
                         {{"subjects", "0", "name"}, "tqauth-sa"},
                         {{"roleRef", "kind"}, "Role"},
                         {{"roleRef", "name"}, "secret-reader-role"},
                         {{"roleRef", "apiGroup"}, "rbac.authorization.k8s.io"}}));
  EXPECT_TRUE(ownObject(render, "ServiceAccount", "tqauth-sa").present());

  YamlNode scheduler = ownObject(render, "ClusterRole", "scheduler-sa-clusterrole");
  EXPECT_EQ(listOf(scheduler, {"rules", "0", "apiGroups"}),
            std::vector<std::string>{"argoproj.io"});
  EXPECT_EQ(listOf(scheduler, {"rules", "0", "resources"}),
            (std::vector<std::string>{"workflows", "workflowtemplates", "cronworkflows",
                                      "clusterworkflowtemplates"}));
  EXPECT_EQ(
      listOf(scheduler, {"rules", "0", "verbs"}),
      (std::vector<std::string>{"create", "delete", "get", "list", "patch", "update", "watch"}));
  EXPECT_TRUE(hasFields(ownObject(render, "ClusterRoleBinding", "scheduler-sa-clusterrolebinding"),
                        {{{"subjects", "0", "name"}, "scheduler-sa"},
                         {{"roleRef", "kind"}, "ClusterRole"},
                         {{"roleRef", "name"}, "scheduler-sa-clusterrole"}}));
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
  YamlNode role = ownObject(render, "ClusterRole", "custom-argo-clusterrole");
  const YamlNode rules = at(role, {"rules"});
  ASSERT_EQ(rules.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("rule " + std::to_string(i + 1));
    EXPECT_EQ(listOf(rules[i], {"apiGroups"}), std::vector<std::string>{expected[i].group});
    EXPECT_EQ(listOf(rules[i], {"resources"}), expected[i].resources);
    EXPECT_EQ(listOf(rules[i], {"verbs"}), expected[i].verbs);
  }
  EXPECT_TRUE(hasFields(ownObject(render, "ClusterRoleBinding", "custom-argo-clusterrolebinding"),
                        {{{"subjects", "0", "kind"}, "ServiceAccount"},
                         {{"subjects", "0", "name"}, "argo-workflow"},
                         {{"roleRef", "kind"}, "ClusterRole"},
                         {{"roleRef", "name"}, "custom-argo-clusterrole"}}));
}

TEST_P(Chart, DefaultReleaseInfrastructure) {
  const Render& render = rendered(kDefaults);
  expectInfrastructure(render);
  expectTraefikResources(render);
  expectAccessRights(render);
  EXPECT_FALSE(contains(ownInventory(render), "ClusterRole custom-argo-clusterrole"));
}

TEST_P(Chart, ProdReleaseArgoRules) { expectArgoRules(rendered(kProdRelease)); }

// The registry's Service listens on the node port the kind node's registry host
// file points containerd at.
TEST_P(Chart, RegistryServiceTakesTheMirrorsNodePort) {
  const Render& render = rendered(kDefaults);
  YamlNode service;
  for (const auto& manifest : render.manifests) {
    if (str(manifest.object, {"kind"}) == "Service" &&
        str(manifest.object, {"metadata", "name"}) == "dev-docker-registry-ui-registry-server")
      service = manifest.object;
  }
  ASSERT_TRUE(service.present());
  EXPECT_TRUE(
      hasFields(service, {{{"spec", "type"}, "NodePort"},
                          {{"spec", "ports", "0", "port"}, "5000"},
                          {{"spec", "ports", "0", "nodePort"}, settings::kRegistryNodePort}}));
}

}  // namespace

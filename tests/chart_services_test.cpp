// The platform's services as the chart renders them: Deployments, Services,
// autoscalers, routes and the LDAP user manager.

#include "support/chart_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chart_render.h"

namespace {

using Chart = ChartTest;

// Eleven services with their routes and rewriting middlewares, and the shared forward-auth.
void expectServiceCounts(const Render& render) {
  EXPECT_EQ(ownObjects(render, "Deployment", "tq-").size(), 11u);
  EXPECT_EQ(ownObjects(render, "Service", "tq-").size(), 11u);
  EXPECT_EQ(ownObjects(render, "HorizontalPodAutoscaler", "tq-").size(), 11u);
  EXPECT_EQ(ownObjects(render, "IngressRoute", "tq-").size(), 9u);
  size_t rewriters = 0;
  for (const auto& middleware : ownObjects(render, "Middleware"))
    if (at(middleware, {"spec", "replacePathRegex"}).present()) ++rewriters;
  EXPECT_EQ(rewriters, 8u);

  YamlNode forwardAuth = ownObject(render, "Middleware", "forward-auth");
  EXPECT_EQ(str(forwardAuth, {"spec", "forwardAuth", "address"}),
            "http://tq-auth-svc.dev:8080/tq/forward");
  EXPECT_EQ(str(forwardAuth, {"spec", "forwardAuth", "trustForwardHeader"}), "true");
  EXPECT_EQ(ownObjects(render, "Deployment", "openldap.yaml").size(), 0u);
}

// Each service's Deployment, Service, autoscaler, route and middleware against its table row.
void expectServiceWorkloads(const Render& render) {
  const YamlNode& values = releaseValues();
  const std::string host = str(values, {"host"});
  for (const auto& c : kServices) {
    SCOPED_TRACE(c.svc);
    const std::string app = "tq-" + c.svc;
    const YamlNode section = at(values, {c.key});

    YamlNode deployment = ownObject(render, "Deployment", "dev-" + app);
    ASSERT_TRUE(deployment.present());
    EXPECT_TRUE(hasFields(deployment, {{{"apiVersion"}, "apps/v1"},
                                       {{"metadata", "labels", "app"}, app},
                                       {{"spec", "selector", "matchLabels", "app"}, app},
                                       {{"spec", "template", "metadata", "labels", "app"}, app},
                                       {{"spec", "replicas"}, "1"}}));
    const YamlNode pod = at(deployment, {"spec", "template", "spec"});
    EXPECT_FALSE(at(pod, {"imagePullSecrets"}).present());
    EXPECT_EQ(at(pod, {"serviceAccountName"}).present() ? str(pod, {"serviceAccountName"}) : "",
              c.serviceAccount);
    ASSERT_EQ(at(pod, {"containers"}).size(), 1u);
    const YamlNode container = at(pod, {"containers", "0"});
    EXPECT_TRUE(hasFields(container, {{{"name"}, app}, {{"image"}, str(section, {"image"})}}));
    EXPECT_TRUE(quoted(container, {"image"}));
    std::vector<std::string> envFrom;
    for (const auto& source : at(container, {"envFrom"}).items())
      envFrom.push_back(at(source, {"configMapRef"}).present()
                            ? "configMap " + str(source, {"configMapRef", "name"})
                            : "secret " + str(source, {"secretRef", "name"}));
    const std::vector<std::string> environment = {"configMap velmora-config",
                                                  "secret velmora-credentials"};
    EXPECT_EQ(envFrom, c.svc == "front" ? std::vector<std::string>{} : environment);
    EXPECT_EQ(describePorts(at(container, {"ports"})), c.containerPorts);
    if (c.probe) {
      EXPECT_TRUE(hasFields(at(container, {"livenessProbe"}), {{{"httpGet", "path"}, "/tq/version"},
                                                               {{"httpGet", "port"}, "8080"},
                                                               {{"initialDelaySeconds"}, "10"},
                                                               {{"periodSeconds"}, "30"}}));
    } else {
      EXPECT_FALSE(at(container, {"livenessProbe"}).present());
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

    YamlNode service = ownObject(render, "Service", app + "-svc");
    ASSERT_TRUE(service.present());
    EXPECT_TRUE(hasFields(service, {{{"metadata", "labels", "app"}, app + "-svc"},
                                    {{"spec", "type"}, "ClusterIP"},
                                    {{"spec", "selector", "app"}, app}}));
    EXPECT_EQ(describeServicePorts(at(service, {"spec", "ports"})), c.servicePorts);

    YamlNode hpa = ownObject(render, "HorizontalPodAutoscaler", "dev-" + app);
    ASSERT_TRUE(hpa.present());
    EXPECT_TRUE(
        hasFields(hpa, {{{"apiVersion"}, "autoscaling/v2"},
                        {{"spec", "scaleTargetRef", "apiVersion"}, "apps/v1"},
                        {{"spec", "scaleTargetRef", "kind"}, "Deployment"},
                        {{"spec", "scaleTargetRef", "name"}, "dev-" + app},
                        {{"spec", "minReplicas"}, str(section, {"hpa", "minReplicas"})},
                        {{"spec", "maxReplicas"}, str(section, {"hpa", "maxReplicas"})},
                        {{"spec", "metrics", "0", "type"}, "Resource"},
                        {{"spec", "metrics", "0", "resource", "name"}, "cpu"},
                        {{"spec", "metrics", "0", "resource", "target", "type"}, "Utilization"},
                        {{"spec", "metrics", "0", "resource", "target", "averageUtilization"},
                         str(section, {"hpa", "targetCPUUtilizationPercentage"})}}));

    YamlNode route = ownObject(render, "IngressRoute", app + "-ingress");
    if (c.prefix.empty()) {
      EXPECT_FALSE(route.present());
      continue;
    }
    ASSERT_TRUE(route.present());
    EXPECT_EQ(str(route, {"apiVersion"}), "traefik.io/v1alpha1");
    EXPECT_EQ(listOf(route, {"spec", "entryPoints"}), std::vector<std::string>{"web"});
    ASSERT_EQ(at(route, {"spec", "routes"}).size(), 1u);
    EXPECT_TRUE(hasFields(at(route, {"spec", "routes", "0"}),
                          {{{"kind"}, "Rule"},
                           {{"match"}, "Host(`" + host + "`) && PathPrefix(`" + c.prefix + "`)"},
                           {{"priority"}, std::to_string(c.priority)},
                           {{"services", "0", "name"}, app + "-svc"},
                           {{"services", "0", "kind"}, "Service"},
                           {{"services", "0", "port"}, c.svc == "front" ? "80" : "8080"}}));
    EXPECT_EQ(middlewareNames(route), c.middlewares);
    if (c.svc == "front") continue;
    const std::string word = c.prefix.substr(1);
    YamlNode rewrite = ownObject(render, "Middleware", "strip-" + word + "-prefix");
    EXPECT_TRUE(hasFields(rewrite, {{{"spec", "replacePathRegex", "regex"}, "^/" + word + "(.*)"},
                                    {{"spec", "replacePathRegex", "replacement"}, "/tq$1"}}));
  }
}

// The LDAP user manager's Deployment and Service.
void expectLdapUserManager(const Render& render) {
  const YamlNode& values = releaseValues();
  YamlNode deployment = ownObject(render, "Deployment", "dev-ldap-user-manager");
  ASSERT_TRUE(deployment.present());
  EXPECT_TRUE(hasFields(
      deployment, {{{"spec", "replicas"}, "1"},
                   {{"spec", "selector", "matchLabels", "app"}, "ldap-user-manager"},
                   {{"spec", "template", "metadata", "labels", "app"}, "ldap-user-manager"}}));
  const YamlNode container = at(deployment, {"spec", "template", "spec", "containers", "0"});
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
  const YamlNode env = at(container, {"env"});
  ASSERT_EQ(env.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    const YamlNode entry = env[i];
    EXPECT_EQ(str(entry, {"name"}), name);
    if (name == "LDAP_ADMIN_BIND_PWD") {
      EXPECT_EQ(str(entry, {"valueFrom", "secretKeyRef", "name"}), "ldap-user-manager-credentials");
      EXPECT_EQ(str(entry, {"valueFrom", "secretKeyRef", "key"}), "LDAP_ADMIN_BIND_PWD");
      EXPECT_FALSE(at(entry, {"value"}).present());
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

  YamlNode service = ownObject(render, "Service", "dev-ldap-user-manager-svc");
  EXPECT_TRUE(hasFields(service, {{{"metadata", "labels", "app"}, "ldap-user-manager-svc"},
                                  {{"spec", "type"}, "ClusterIP"},
                                  {{"spec", "selector", "app"}, "ldap-user-manager"}}));
  EXPECT_EQ(describeServicePorts(at(service, {"spec", "ports"})),
            (std::vector<std::string>{"http 8080->80 TCP", "https 8443->443 TCP"}));
}

TEST_P(Chart, DefaultReleaseServices) {
  const Render& render = rendered(kDefaults);
  // A fatal failure inside one helper ends only that helper, so the other two still report on the
  // same render.
  expectServiceCounts(render);
  expectServiceWorkloads(render);
  expectLdapUserManager(render);
}

// Settings that tell the service sections and the LDAP user manager apart.
struct SectionSettings {
  // Field order matters, as both distinctSettings and kManagerSettings fill the struct by
  // position. Quantities are stored with their units, ready to be pasted into YAML and compared as
  // text.
  std::string replicas, limitsCpu, limitsMemory, requestsCpu, requestsMemory;
  std::string minReplicas, maxReplicas, targetCpu;
};

// One number range per setting, one number in it per service, in the order of kServices.
SectionSettings distinctSettings(size_t index) {
  // Index 3 gives 13 replicas, limits of 103m and 303Mi, requests of 203m and 403Mi, and 33, 53
  // and 73 for the autoscaler. The closest bases are 20 apart, so ranges would start to overlap
  // with more than 20 services.
  auto number = [index](int base) { return std::to_string(base + static_cast<int>(index)); };
  return {number(10),         number(100) + "m", number(300) + "Mi", number(200) + "m",
          number(400) + "Mi", number(30),        number(50),         number(70)};
}

// The numbers ending in 90 lie outside the ranges the services use, so a value read from a service
// section shows up. The empty fields are not read for the manager.
const SectionSettings kManagerSettings{"", "190m", "390Mi", "290m", "490Mi", "", "", ""};

// The two leading spaces make the line a child of the top-level key, which the caller must have
// written just before it.
std::string resourcesEntry(const SectionSettings& s) {
  return "  resources: {limits: {cpu: " + s.limitsCpu + ", memory: " + s.limitsMemory +
         "}, requests: {cpu: " + s.requestsCpu + ", memory: " + s.requestsMemory + "}}\n";
}

// Every service section and the LDAP user manager with settings of their own.
Variant distinctSections() {
  Variant variant{"distinct service sections", ChartCopy::Platform};
  for (size_t i = 0; i < kServices.size(); ++i) {
    const SectionSettings s = distinctSettings(i);
    // The sections are appended as YAML text. The first service gets replicas 10 and an hpa of 30
    // to 50 replicas at a target of 70.
    variant.overrides += kServices[i].key + ":\n  replicas: " + s.replicas + "\n" +
                         resourcesEntry(s) + "  hpa: {minReplicas: " + s.minReplicas +
                         ", maxReplicas: " + s.maxReplicas +
                         ", targetCPUUtilizationPercentage: " + s.targetCpu + "}\n";
  }
  variant.overrides += "ldapUserManager:\n" + resourcesEntry(kManagerSettings);
  return variant;
}

void expectResources(const YamlNode& container, const SectionSettings& s) {
  EXPECT_TRUE(
      hasFields(at(container, {"resources"}), {{{"limits", "cpu"}, s.limitsCpu},
                                               {{"limits", "memory"}, s.limitsMemory},
                                               {{"requests", "cpu"}, s.requestsCpu},
                                               {{"requests", "memory"}, s.requestsMemory}}));
}

TEST_P(Chart, EachServiceReadsItsOwnSection) {
  const Render& render = rendered(distinctSections());
  for (size_t i = 0; i < kServices.size(); ++i) {
    const ServiceCase& c = kServices[i];
    SCOPED_TRACE(c.svc);
    const SectionSettings s = distinctSettings(i);
    YamlNode deployment = ownObject(render, "Deployment", "dev-tq-" + c.svc);
    ASSERT_TRUE(deployment.present());
    EXPECT_EQ(str(deployment, {"spec", "replicas"}), c.svc == "front" ? "1" : s.replicas);
    expectResources(at(deployment, {"spec", "template", "spec", "containers", "0"}), s);
    YamlNode hpa = ownObject(render, "HorizontalPodAutoscaler", "dev-tq-" + c.svc);
    EXPECT_TRUE(hasFields(
        hpa,
        {{{"spec", "minReplicas"}, s.minReplicas},
         {{"spec", "maxReplicas"}, s.maxReplicas},
         {{"spec", "metrics", "0", "resource", "target", "averageUtilization"}, s.targetCpu}}));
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
  // Eleven services need four renders, for bits 0 to 3, since 8 is still within eleven and 16 is
  // not.
  for (size_t bit = 0; (size_t{1} << bit) <= kServices.size(); ++bit) {
    // Index 5 is position 6, binary 110, so that service is off in the renders for bits 1 and 2
    // and on in the others. Counting from 0 would leave the first service with no bit set and
    // never switched off.
    auto off = [bit](size_t index) { return ((index + 1) >> bit) & 1; };
    Variant variant{"autoscalers off, bit " + std::to_string(bit), ChartCopy::Platform};
    for (size_t i = 0; i < kServices.size(); ++i)
      if (off(i)) variant.sets.push_back(kServices[i].key + ".hpa.enabled=false");
    SCOPED_TRACE(variant.name);
    const auto inventory = ownInventory(rendered(variant));
    for (size_t i = 0; i < kServices.size(); ++i) {
      const std::string app = "tq-" + kServices[i].svc;
      SCOPED_TRACE(app);
      // Checked in both directions: a switched-off service must lose its autoscaler, and the
      // others must keep theirs, which exposes a template that reads another service's switch.
      EXPECT_EQ(contains(inventory, "HorizontalPodAutoscaler dev-" + app), !off(i));
      EXPECT_TRUE(contains(inventory, "Deployment dev-" + app));
      EXPECT_TRUE(contains(inventory, "Service " + app + "-svc"));
    }
  }
}

}  // namespace

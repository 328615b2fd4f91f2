// The switches of the chart's dependencies, services and settings, and the forms in
// which the templates read them.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/chart_render.h"
#include "support/chart_services.h"

namespace {

using Chart = ChartTest;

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
  YamlNode directory = ownObject(rendered(external), "Deployment", "dev-tq-openldap");
  const YamlNode& values = releaseValues();
  EXPECT_TRUE(
      hasFields(directory, {{{"metadata", "labels", "app"}, "tq-openldap"},
                            {{"spec", "selector", "matchLabels", "app"}, "tq-openldap"},
                            {{"spec", "template", "metadata", "labels", "app"}, "tq-openldap"},
                            {{"spec", "replicas"}, "1"}}));
  const YamlNode container = at(directory, {"spec", "template", "spec", "containers", "0"});
  EXPECT_TRUE(hasFields(
      container, {{{"name"}, "tq-openldap"},
                  {{"image"}, str(values, {"openldap", "image", "repository"})},
                  {{"env", "0", "name"}, "LDAP_ORGANISATION"},
                  {{"env", "0", "value"}, str(values, {"openldap", "env", "LDAP_ORGANISATION"})},
                  {{"env", "1", "name"}, "LDAP_DOMAIN"},
                  {{"env", "1", "value"}, str(values, {"openldap", "env", "LDAP_DOMAIN"})}}));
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
  YamlNode discovery = ownObject(rendered(libp2pOff), "Deployment", "dev-tq-discovery");
  ASSERT_TRUE(discovery.present());
  EXPECT_FALSE(at(discovery, {"spec", "template", "spec", "volumes"}).present());
  EXPECT_FALSE(
      at(discovery, {"spec", "template", "spec", "containers", "0", "volumeMounts"}).present());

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
  auto plain = runInWorkspace(ws.root, plainArgs);
  EXPECT_FALSE(plain.error) << plain.errors;
  EXPECT_TRUE(parseManifests(plain.output).value.empty()) << plain.output;
  // With the keys present every one of them renders (the external directory switched on).
  auto present = runInWorkspace(ws.root, {helm_, "template", "dev", plainChart, "-f", ws.values,
                                          "--set", "openldap.externalLDAP.enabled=true"});
  std::set<std::string> sources;
  for (const auto& manifest : parseManifests(present.output).value) sources.insert(manifest.source);
  for (const auto& file : plainTemplates) EXPECT_TRUE(sources.count(kOwnSource + file)) << file;

  for (const auto& c : cases) {
    if (c.form != Index) continue;
    SCOPED_TRACE(c.template_);
    const std::string chart = chartWith(slug(c.template_), {c.template_});
    auto run = runInWorkspace(
        ws.root, {helm_, "template", "dev", chart, "-f", ws.values, "--set", c.key + "=null"});
    EXPECT_TRUE(run.error) << run.output;
    EXPECT_NE(run.errors.find("templates/" + c.template_), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("index of untyped nil"), std::string::npos) << run.errors;
  }
}

}  // namespace

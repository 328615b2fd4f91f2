// How the chart reads the values: settings of fixed form are checked, keys read in
// the index form must be present, and text stays text.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/chart_render.h"
#include "support/sandbox.h"
#include "utils/files.h"

namespace {

using Chart = ChartTest;

// Renders the platform's own templates with `overrides` as a second values file;
// `ns` is the release's namespace.
Render renderOverrides(const std::string& helm, const std::string& overrides,
                       const std::string& ns = "dev") {
  const auto& ws = chartWorkspace();
  const std::string path = ws.root + "/overrides.yaml";
  if (auto error = writeChartFile(path, overrides)) {
    Render render;
    render.run.error = error;
    return render;
  }
  return runTemplate(
      {helm, "template", "dev", ws.platformChart, "-n", ns, "-f", ws.values, "-f", path});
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
       "registryHost \"r\\n  - name: pwn\\n    hostPID: true\" is not a registry host with an "
       "optional :port and /path"},
      {"registryHost: reg.example:65536",
       "registryHost \"reg.example:65536\" is not a registry host with an optional :port and "
       "/path"},
      {"registryHost: reg/Team",
       "registryHost \"reg/Team\" is not a registry host with an optional :port and /path"},
      {"registryHost: reg/x:1",
       "registryHost \"reg/x:1\" is not a registry host with an optional :port and /path"},
      {"registryHost: '[::1'",
       "registryHost \"[::1\" is not a registry host with an optional :port and /path"},
      {"registryHost: 'reg/x`) || Host(`y'",
       "registryHost \"reg/x`) || Host(`y\" is not a registry host with an optional :port and "
       "/path"},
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

// A registry of the usual forms renders: the routes and the pull credentials
// name its host and port, the images carry the whole prefix.
TEST_P(Chart, RegistriesOfTheUsualFormsRender) {
  struct Case {
    std::string registry;  // as the values file holds it
    std::string host;      // what the routes and the credentials name
  };
  const std::vector<Case> cases = {
      {"ghcr.io/org", "ghcr.io"},
      {"registry:5000/team/x", "registry:5000"},
      {"'[::1]:5000'", "[::1]:5000"},
      {"10.0.0.7:5000/a__b/c-d", "10.0.0.7:5000"},
      {"velmoraregistry", "velmoraregistry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    const std::string registry = yamlOf(c.registry).text();
    Render render = renderOverrides(helm_, "registryHost: " + c.registry + "\ntqAuth: {image: '" +
                                               registry + "/tq-auth:latest'}\n");
    ASSERT_FALSE(render.run.error) << render.run.errors;
    EXPECT_EQ(str(ownObject(render, "IngressRoute", "registry-ingress"),
                  {"spec", "routes", "0", "match"}),
              "Host(`" + c.host + "`)");
    YamlNode config = ownObject(render, "Secret", "regcred");
    YamlNode json = yamlOf(base64Decode(str(config, {"data", ".dockerconfigjson"})));
    EXPECT_EQ(keysOf(json, {"auths"}), std::vector<std::string>{c.host});
    EXPECT_EQ(ownObject(render, "Deployment",
                        "dev-tq-auth")["spec"]["template"]["spec"]["containers"][0]["image"]
                  .text(),
              registry + "/tq-auth:latest");
  }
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
      render.run =
          runInWorkspace(ws.root, {helm_, "template", "dev", ws.platformChart, "-f", trimmed});
    }
    EXPECT_TRUE(render.run.error);
    EXPECT_NE(render.run.errors.find(c.message), std::string::npos) << render.run.errors;
  }
  for (const std::string storageClass : {"''", "null"}) {
    SCOPED_TRACE(storageClass);
    Render render = renderOverrides(
        helm_, registry + "{persistence: {storageClassName: " + storageClass + "}}}\n");
    ASSERT_FALSE(render.run.error) << render.run.errors;
    YamlNode claim = ownObject(render, "PersistentVolumeClaim", "docker-registry-pvc");
    EXPECT_EQ(at(claim, {"spec", "storageClassName"}).isNull(), storageClass == "null");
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

  YamlNode directory = ownObject(render, "Deployment", "dev-tq-openldap");
  const YamlNode container = at(directory, {"spec", "template", "spec", "containers", "0"});
  EXPECT_EQ(str(container, {"image"}), "a: b");
  EXPECT_EQ(str(container, {"env", "0", "value"}), "1234");
  EXPECT_TRUE(quoted(container, {"env", "0", "value"}));
  EXPECT_EQ(str(container, {"env", "1", "value"}), "x\n  inj: y");
  EXPECT_EQ(at(container, {"env"}).size(), 2u);

  YamlNode auth = ownObject(render, "Deployment", "dev-tq-auth");
  const YamlNode authContainer = at(auth, {"spec", "template", "spec", "containers", "0"});
  EXPECT_EQ(str(authContainer, {"image"}), "- dash");
  EXPECT_EQ(str(authContainer, {"resources", "limits", "cpu"}), "1 # x");
  YamlNode hpa = ownObject(render, "HorizontalPodAutoscaler", "dev-tq-auth");
  EXPECT_EQ(str(hpa, {"spec", "maxReplicas"}), "{a: b}");

  YamlNode config = ownObject(render, "ConfigMap", "velmora-config");
  EXPECT_TRUE(hasFields(at(config, {"data"}), {{{"TQ_ADMIN_ROLE"}, "[x]"},
                                               {{"TQ_AUTH"}, "off"},
                                               {{"TQ_LDAP_BINDDN"}, "cn=Smith\\, John"},
                                               {{"TQ_LDAP_BASEDN"}, "ou=R\\26D,dc=x"},
                                               {{"TQ_LDAP_USER_BASEDN"}, "u\r  k: v"},
                                               {{"TQ_NAMESPACE"}, "ns: a"},
                                               {{"TQ_MONGO_DATABASE"}, "velmora?authSource=x"}}));
  EXPECT_EQ(keysOf(config, {"data"}).size(), 32u);
  EXPECT_EQ(str(ownObject(render, "Secret", "velmora-credentials"), {"stringData", "TQ_MONGO_URL"}),
            "mongodb://admin:vlmdb@dev-mongodb.ns: a:27017/velmora%3FauthSource%3Dx");
  EXPECT_EQ(
      str(ownObject(render, "Middleware", "forward-auth"), {"spec", "forwardAuth", "address"}),
      "http://tq-auth-svc.ns: a:8080/tq/forward");

  YamlNode manager = ownObject(render, "Deployment", "dev-ldap-user-manager");
  const YamlNode env = at(manager, {"spec", "template", "spec", "containers", "0", "env"});
  std::map<std::string, std::string> values;
  for (const auto& entry : env.items()) values[str(entry, {"name"})] = str(entry, {"value"});
  EXPECT_EQ(values["ORGANISATION_NAME"], "null");
  EXPECT_EQ(values["LDAP_BASE_DN"], "cn=a\\tb");
  EXPECT_EQ(env.size(), 19u);

  YamlNode discovery = ownObject(render, "Deployment", "dev-tq-discovery");
  EXPECT_EQ(str(discovery, {"spec", "template", "spec", "volumes", "0", "secret", "secretName"}),
            "*star");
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
    auto run = runInWorkspace(ws.root,
                              {helm_, "template", "dev", chart, "-f", ws.values, "-f", overrides});
    EXPECT_TRUE(run.error);
    EXPECT_NE(run.errors.find("templates/" + c.template_), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("index"), std::string::npos) << run.errors;
  }
  for (const char* file : {"tq-catalog/ingress.yaml", "velmoraConf.yaml"}) {
    auto run = runInWorkspace(
        ws.root, {helm_, "template", "dev", chartWith(slug(file), {file}), "-f", ws.values});
    EXPECT_FALSE(run.error) << file << ": " << run.errors;
  }
}

// The entry point's Service follows the environment file through `create values`:
// its type and both node ports reach Traefik's Service.
TEST_P(Chart, EntryPointServiceFollowsTheEnvironmentFile) {
  struct Case {
    std::string name, env, type;
    std::vector<std::string> nodePorts;  // web, websecure
  };
  const Case cases[] = {
      {"defaults", "", "NodePort", {"30950", "30951"}},
      {"load balancer and other ports",
       "TQ_TRAEFIK_SERVICE_TYPE=LoadBalancer\nTQ_TRAEFIK_WEB_NODEPORT=31080\n"
       "TQ_TRAEFIK_WEBSECURE_NODEPORT=31443\n",
       "LoadBalancer",
       {"31080", "31443"}},
  };
  const auto& ws = chartWorkspace();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.writeFile("dev.env", c.env);
    RunResult created = sandbox.run({"create", "values", "-r", "dev", "-c", "dev.env"});
    ASSERT_EQ(created.status, 0) << created.out;
    Render render = runTemplate({helm_, "template", "dev", ws.chart, "-n", "dev", "-f",
                                 sandbox.work() + "/dev-values.yaml"});
    ASSERT_FALSE(render.run.error) << render.run.errors;
    YamlNode service;
    for (const auto& manifest : render.manifests) {
      if (manifest.source == "velmora/charts/traefik/templates/service.yaml" &&
          str(manifest.object, {"kind"}) == "Service")
        service = manifest.object;
    }
    ASSERT_TRUE(service.present());
    EXPECT_EQ(str(service, {"spec", "type"}), c.type);
    std::vector<std::string> nodePorts;
    for (const auto& port : service["spec"]["ports"].items())
      nodePorts.push_back(port["nodePort"].text());
    EXPECT_EQ(nodePorts, c.nodePorts);
  }
}

}  // namespace

// The configuration the chart shares between the services: velmora-config,
// velmora-credentials and the front-end's configuration.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chart_render.h"

namespace {

using Chart = ChartTest;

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
  auto run = runInWorkspace(ws.root, {"python3", "-c", reader, path});
  if (run.error) {
    ADD_FAILURE() << "not a JSON object of text members: " << run.errors << "\n" << text;
    return {};
  }
  return linesOf(run.output);
}

// velmora-config, velmora-credentials and front-config of release r1 in ns1.
void expectSharedConfiguration(const Render& render) {
  const YamlNode& values = releaseValues();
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
  YamlNode config = ownObject(render, "ConfigMap", "velmora-config");
  std::vector<std::string> expectedKeys;
  for (const auto& [key, value] : expected) {
    expectedKeys.push_back(key);
    SCOPED_TRACE(key);
    EXPECT_EQ(str(config, {"data", key}), value);
    EXPECT_TRUE(quoted(config, {"data", key}));
  }
  EXPECT_EQ(keysOf(config, {"data"}), expectedKeys);

  YamlNode credentials = ownObject(render, "Secret", "velmora-credentials");
  EXPECT_EQ(str(credentials, {"type"}), "Opaque");
  EXPECT_EQ(keysOf(credentials, {"stringData"}),
            (std::vector<std::string>{"TQ_LDAP_BINDPW", "TQ_MONGO_URL"}));
  EXPECT_EQ(str(credentials, {"stringData", "TQ_LDAP_BINDPW"}),
            str(values, {"tqAuth", "ldap", "binPwd"}));
  EXPECT_EQ(str(credentials, {"stringData", "TQ_MONGO_URL"}),
            "mongodb://" + str(values, {"mongodb", "auth", "rootUser"}) + ":" +
                str(values, {"mongodb", "auth", "rootPassword"}) + "@r1-mongodb.ns1:27017/velmora");

  YamlNode front = ownObject(render, "ConfigMap", "front-config");
  EXPECT_EQ(jsonMembers(str(front, {"data", "config.json"})),
            (std::vector<std::string>{"WORKSPACE_HOST=workspace", "WORKFLOW_HOST=workflow",
                                      "CATALOG_HOST=catalog", "SCHEDULER_HOST=scheduler",
                                      "PEER_HOST=peer", "DATACENTER_HOST=datacenter",
                                      "COLLABORATIVE_AREA_HOST=shared", "HOST=" + address}));
}

TEST_P(Chart, ProdReleaseSharedConfiguration) { expectSharedConfiguration(rendered(kProdRelease)); }

}  // namespace

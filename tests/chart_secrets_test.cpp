// The chart's Secrets: generated, supplied by the operator in the values, or kept
// from an earlier install.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/chart_render.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

using Chart = ChartTest;

// The OAuth2 client and the key pair.
void expectAuthClientAndKeys(const Render& render) {
  const auto& ws = chartWorkspace();
  const std::string host = str(releaseValues(), {"host"});

  YamlNode client = ownObject(render, "OAuth2Client", "velmora-client");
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

  // Without values entries the pair comes from the files placed in the chart folder.
  const std::string publicPem = readFile(ws.chart + "/secrets/tq-auth/public.pem").value;
  const std::string privatePem = readFile(ws.chart + "/secrets/tq-auth/private.pem").value;
  ASSERT_EQ(publicPem.rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
  ASSERT_EQ(privatePem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  YamlNode publicKey = ownObject(render, "Secret", "public-key-secret");
  YamlNode privateKey = ownObject(render, "Secret", "private-key-secret");
  EXPECT_EQ(str(publicKey, {"type"}), "Opaque");
  EXPECT_EQ(str(privateKey, {"type"}), "Opaque");
  EXPECT_EQ(keysOf(publicKey, {"data"}), std::vector<std::string>{"public.pem"});
  EXPECT_EQ(keysOf(privateKey, {"data"}), std::vector<std::string>{"private.pem"});
  EXPECT_EQ(base64Decode(str(publicKey, {"data", "public.pem"})), publicPem);
  EXPECT_EQ(base64Decode(str(privateKey, {"data", "private.pem"})), privatePem);
}

// Secrets generated when the values supply none: their keys and forms.
void expectGeneratedSecrets(const Render& render) {
  const std::string registryHost = str(releaseValues(), {"registryHost"});

  YamlNode hydra = ownObject(render, "Secret", "hydra-secret");
  EXPECT_EQ(str(hydra, {"type"}), "Opaque");
  EXPECT_EQ(keysOf(hydra, {"data"}),
            (std::vector<std::string>{"dsn", "secretsCookie", "secretsSystem"}));
  EXPECT_EQ(base64Decode(str(hydra, {"data", "dsn"})), "memory");
  const std::string cookie = base64Decode(str(hydra, {"data", "secretsCookie"}));
  const std::string system = base64Decode(str(hydra, {"data", "secretsSystem"}));
  EXPECT_TRUE(matches(cookie, "[A-Za-z0-9]{32}")) << cookie;
  EXPECT_TRUE(matches(system, "[A-Za-z0-9]{32}")) << system;
  EXPECT_NE(cookie, system);

  YamlNode config = ownObject(render, "Secret", "regcred");
  EXPECT_EQ(str(config, {"type"}), "kubernetes.io/dockerconfigjson");
  EXPECT_EQ(keysOf(config, {"data"}), std::vector<std::string>{".dockerconfigjson"});
  YamlNode json = yamlOf(base64Decode(str(config, {"data", ".dockerconfigjson"})));
  EXPECT_EQ(keysOf(json), std::vector<std::string>{"auths"});
  EXPECT_EQ(keysOf(json, {"auths"}), std::vector<std::string>{registryHost});
  EXPECT_EQ(keysOf(json, {"auths", registryHost}), std::vector<std::string>{"auth"});
  const std::string login = base64Decode(str(json, {"auths", registryHost, "auth"}));
  const std::vector<std::string> parts = matchGroups(login, "([^:]+):([A-Za-z0-9]{32})");
  ASSERT_EQ(parts.size(), 2u) << login;

  YamlNode users = ownObject(render, "Secret", "registry-basic-auth-secret");
  EXPECT_EQ(keysOf(users, {"data"}), std::vector<std::string>{"htpasswd"});
  const std::string line = base64Decode(str(users, {"data", "htpasswd"}));
  EXPECT_TRUE(matches(line, parts[0] + ":\\$2[aby]\\$[0-9]{2}\\$[./A-Za-z0-9]{53}")) << line;

  YamlNode manager = ownObject(render, "Secret", "ldap-user-manager-credentials");
  EXPECT_EQ(str(manager, {"type"}), "Opaque");
  EXPECT_EQ(str(manager, {"stringData", "LDAP_ADMIN_BIND_PWD"}),
            str(releaseValues(), {"ldapUserManager", "env", "LDAP_ADMIN_BIND_PWD"}));
}

TEST_P(Chart, DefaultReleaseSecrets) {
  const Render& render = rendered(kDefaults);
  expectAuthClientAndKeys(render);
  expectGeneratedSecrets(render);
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
    if (writeTestKeyPair(dir, ws.home)) return k;
    k.publicPem = readFile(dir + "/public.pem").value;
    k.privatePem = readFile(dir + "/private.pem").value;
    return k;
  }();
  return keys;
}

// A YAML block scalar holding `text`, indented by `indent` spaces.
std::string blockScalar(const std::string& text, size_t indent) {
  std::string out = "|\n";
  for (const auto& line : linesOf(text)) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// The key pair and hydra's two secrets that a render holds, decoded.
struct AuthSecrets {
  std::string publicPem, privatePem, cookie, system;
  bool operator==(const AuthSecrets&) const = default;
};

void PrintTo(const AuthSecrets& secrets, std::ostream* out) {
  *out << "{" << testing::PrintToString(secrets.publicPem) << ", "
       << testing::PrintToString(secrets.privatePem) << ", "
       << testing::PrintToString(secrets.cookie) << ", " << testing::PrintToString(secrets.system)
       << "}";
}

AuthSecrets authSecrets(const Render& render) {
  return {secretData(render, "public-key-secret", "public.pem"),
          secretData(render, "private-key-secret", "private.pem"),
          secretData(render, "hydra-secret", "secretsCookie"),
          secretData(render, "hydra-secret", "secretsSystem")};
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

  EXPECT_EQ(authSecrets(render),
            (AuthSecrets{keys.publicPem, keys.privatePem, "cookieCookieCookieCookieCookie12",
                         "systemSystemSystemSystemSystem12"}));

  const std::string registryHost = str(releaseValues(), {"registryHost"});
  YamlNode json = yamlOf(secretData(render, "regcred", ".dockerconfigjson"));
  EXPECT_EQ(base64Decode(str(json, {"auths", registryHost, "auth"})), "pusher:p4ss:w0rd");
  const std::string line = secretData(render, "registry-basic-auth-secret", "htpasswd");
  EXPECT_EQ(line.rfind("pusher:$2", 0), 0u) << line;

  // Credentials reach the services intact: quoting survives quotes and backslashes,
  // and the MongoDB address carries the user and password percent-encoded.
  YamlNode credentials = ownObject(render, "Secret", "velmora-credentials");
  EXPECT_EQ(str(credentials, {"stringData", "TQ_LDAP_BINDPW"}), "bind \"pass\\word");
  EXPECT_EQ(str(credentials, {"stringData", "TQ_MONGO_URL"}),
            "mongodb://root%40site:p%40ss%3Aw%2Frd%20%251%20%2Bx@dev-mongodb.dev:27017/velmora");

  YamlNode claim = ownObject(render, "PersistentVolumeClaim", "mongo-pvc");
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
  const std::string config = secretData(render, "regcred", ".dockerconfigjson");
  const std::string auth = base64Decode(str(yamlOf(config), {"auths", registryHost, "auth"}));
  const size_t colon = auth.find(':');
  login.user = auth.substr(0, colon);
  if (colon != std::string::npos) login.password = auth.substr(colon + 1);
  login.line = secretData(render, "registry-basic-auth-secret", "htpasswd");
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
    std::vector<std::string> argv = {helm_, "template", "dev", chart,
                                     "-f",  ws.values,  "-f",  withKept ? kept : none};
    if (!entries.empty()) {
      if (auto error = writeChartFile(supplied, "platformSecrets:\n" + entries)) {
        Render render;
        render.run.error = error;
        return render;
      }
      argv.insert(argv.end(), {"-f", supplied});
    }
    return runTemplate(argv);
  };

  // Blank entries supply nothing; entries the operator puts into the values replace
  // the kept Secrets.
  struct Supplied {
    std::string name;
    std::string entries;  // platformSecrets.authKeys and .hydra
    AuthSecrets secrets;
  };
  const std::vector<Supplied> keyAndHydraCases = {
      {"blank entries",
       "  authKeys: {publicPem: null, privatePem: ''}\n  hydra: {cookie: null, system: ''}\n",
       {"kept public", "kept private", "keptCookie", "keptSystem"}},
      {"new entries",
       "  authKeys: {publicPem: new public, privatePem: new private}\n"
       "  hydra: {cookie: suppliedCookie, system: suppliedSystem}\n",
       {"new public", "new private", "suppliedCookie", "suppliedSystem"}},
  };
  for (const auto& c : keyAndHydraCases) {
    SCOPED_TRACE(c.name);
    Render render = renderWith(true, c.entries);
    ASSERT_FALSE(render.run.error) << render.run.errors;
    EXPECT_EQ(authSecrets(render), c.secrets);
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
  auto run = runInWorkspace(ws.root, {helm_, "template", "dev", chart, "-f", ws.values});
  EXPECT_TRUE(run.error);
  EXPECT_NE(
      run.errors.find("platformSecrets.authKeys.publicPem and platformSecrets.authKeys.privatePem"),
      std::string::npos)
      << run.errors;

  run = runInWorkspace(
      ws.root, {helm_, "template", "dev", chart, "-f", ws.values, "--set", "tqAuth.enabled=false"});
  EXPECT_FALSE(run.error) << run.errors;
}

}  // namespace

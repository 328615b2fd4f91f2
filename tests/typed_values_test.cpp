// Values arrive as typed: every text variable of the values template, set in an
// environment file, reaches every object field that carries it unchanged, through
// `tq-k8s create values` and real Helm (v3 and v4) on the chart `tq-k8s` extracts.
// The fields are found by a first render where each variable holds a marker.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "internal/render.h"
#include "support/chart_render.h"
#include "support/ldap_password.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

// Settings of fixed form, refused by `create values` when not of it, and the
// release name, which comes from -r.
const std::set<std::string> kNotText = {"RELEASE",
                                        "HOST",
                                        "REGISTRY_HOST",
                                        "SCHEME",
                                        "PORT",
                                        "CLUSTER_NAME",
                                        "TQ_MONGO_PVC",
                                        "TQ_LDAP_IMAGE",
                                        "TQ_MONGO_IMAGE",
                                        "TQ_MONGO_SHELL_IMAGE",
                                        "TQ_MONGO_KUBECTL_IMAGE",
                                        "TQ_MONGO_NGINX_IMAGE",
                                        "TQ_MONGO_EXPORTER_IMAGE",
                                        "TQ_TRAEFIK_SERVICE_TYPE"};

// The template's text variables: those whose default is not a switch, and not a
// count, port or size outside quotes.
std::vector<std::string> textVariables() {
  const std::string text = readFile(TQ_SOURCE_DIR "/utils/assets/values.yaml.template").value;
  std::map<std::string, bool> typed;
  std::vector<std::string> order;
  re2::StringPiece input(text), name, fallback;
  const re2::StringPiece start = input;
  while (re2::RE2::FindAndConsume(&input, varPattern(), &name, &fallback)) {
    std::string variable(name), value(fallback.substr(1));
    const size_t at = static_cast<size_t>(name.data() - start.data()) - 2;
    const size_t lineStart = text.rfind('\n', at) + 1;
    const std::string_view line = std::string_view(text).substr(lineStart, at - lineStart);
    const bool quoted = std::count(line.begin(), line.end(), '"') % 2 == 1;
    // A switch takes only booleans, quoted or not.
    const bool typedHere =
        value == "true" || value == "false" || (!quoted && value[0] >= '0' && value[0] <= '9');
    if (!typed.count(variable)) order.push_back(variable);
    typed[variable] = typed.count(variable) ? typed[variable] && typedHere : typedHere;
  }
  std::vector<std::string> names;
  for (const auto& variable : order)
    if (!typed[variable] && !kNotText.count(variable)) names.push_back(variable);
  return names;
}

std::string markerOf(const std::string& variable) { return "mk" + variable + "mk"; }

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every scalar of a render by "<template>#<document>/<path>"; a Secret's data decoded.
using Fields = std::map<std::string, std::string>;

void flatten(const YamlNode& node, const std::string& path, bool decode, Fields& fields) {
  if (node.isMap()) {
    for (const auto& entry : node.entries())
      flatten(entry.second, path + "/" + entry.first.text(), decode, fields);
  } else if (node.isList()) {
    for (size_t i = 0; i < node.size(); ++i)
      flatten(node[i], path + "/" + std::to_string(i), decode, fields);
  } else if (node.isScalar() && !node.isNull()) {
    fields[path] = decode ? base64Decode(node.text()) : node.text();
  }
}

struct Rendered {
  std::string error;  // what went wrong, empty on success
  Fields fields;
  std::string values;    // the values file create values wrote
  std::string manifest;  // what helm template printed
};

// Renders the values of `env` with `tq-k8s create values`, then the chart with Helm.
Rendered renderValues(const std::string& helm, const std::string& tag, const std::string& env) {
  const auto& ws = chartWorkspace();
  const std::string dir = ws.root + "/typed-" + tag;
  fs::create_directories(dir);
  if (auto error = writeChartFile(dir + "/values.env", env)) return {error->text, {}, "", ""};
  auto values =
      runInWorkspace(dir, {TQ_K8S_BINARY, "create", "values", "-r", "dev", "-c", "values.env"});
  if (values.output !=
      "Rendered ./dev-values.yaml from assets/values.yaml.template using values.env\n")
    return {"create values: " + values.output + values.errors, {}, "", ""};
  auto run = runInWorkspace(
      dir, {helm, "template", "dev", ws.chart, "-n", "dev", "-f", "dev-values.yaml"});
  if (run.error) return {"helm template: " + run.errors, {}, "", ""};
  auto manifests = parseManifests(run.output);
  if (manifests.error) return {manifests.error->text, {}, "", ""};
  Rendered rendered;
  rendered.values = readFile(dir + "/dev-values.yaml").value;
  rendered.manifest = run.output;
  std::map<std::string, int> documents;
  for (const auto& manifest : manifests.value) {
    const std::string id = manifest.source + "#" + std::to_string(documents[manifest.source]++);
    const bool secret = manifest.object["kind"].text() == "Secret";
    for (const auto& entry : manifest.object.entries()) {
      const std::string key = entry.first.text();
      flatten(entry.second, id + "/" + key, secret && key == "data", rendered.fields);
    }
  }
  return rendered;
}

// An environment file setting each variable to `valueOf(variable)`, in quotes.
template <class ValueOf>
std::string environment(const std::vector<std::string>& variables, ValueOf valueOf) {
  std::string env;
  for (const auto& variable : variables) env += variable + "=\"" + valueOf(variable) + "\"\n";
  return env;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The text with each "{SSHA}" hash masked: salts are random.
std::string withoutHashes(std::string text) {
  static const re2::RE2 hash("\\{SSHA\\}[A-Za-z0-9+/]{32}");
  re2::RE2::GlobalReplace(&text, hash, "{SSHA}<hash>");
  return text;
}

struct TypedValue {
  const char* name;
  std::string value;
};

const TypedValue kValues[] = {
    {"comment sign", "abc #def"},
    {"boolean word off", "off"},
    {"boolean word yes", "yes"},
    {"octal number", "0123"},
    {"float", "1e3"},
    {"null", "null"},
    {"tilde", "~"},
    {"true", "true"},
    {"inner quote", "p\"q"},
    {"backslash", "back\\slash"},
    {"escaped DN", "ou=R\\26D,dc=velmora,dc=local"},
    {"escaped comma in a DN", "cn=Smith\\, John"},
    {"backslash-t in a DN", "cn=a\\tb,dc=velmora"},
    {"alias", "*star"},
    {"directive", "%pct"},
    {"reserved at", "@at"},
    {"mapping", "a: b"},
    {"sequence entry", "- dash"},
    {"literal block", "|pipe"},
    {"folded block", ">gt"},
    {"backticks", "`tick`"},
    {"Unicode", "Gr\u00fc\u00dfe \u6771\u4eac \u00e9t\u00e9 \U0001f511"},
    {"tag", "!x"},
    {"flow sequence", "[a]"},
    {"flow mapping", "{b}"},
    {"anchor", "&amp"},
    {"complex key", "? q"},
    {"dollar", "$dollar"},
    {"placeholder text", "${HOST}"},
    {"double space", "a  b"},
    {"colon", "x:y"},
    {"comma list", "a, b"},
    {"single quote", "it's"},
};

void PrintTo(const TypedValue& typed, std::ostream* out) { *out << typed.name; }

class TypedValues : public testing::TestWithParam<std::tuple<std::string, TypedValue>>,
                    public WithHelm {
 protected:
  void SetUp() override { findHelm(std::get<0>(GetParam())); }
};

class TypeKept : public testing::TestWithParam<std::string>, public WithHelm {
 protected:
  void SetUp() override { findHelm(GetParam()); }
};

}  // namespace

TEST_P(TypedValues, ReachEveryFieldThatCarriesThem) {
  const std::string& value = std::get<1>(GetParam()).value;
  const std::vector<std::string> variables = textVariables();
  ASSERT_GT(variables.size(), 45u);
  const Rendered markers = renderValues(helm_, "markers", environment(variables, markerOf));
  ASSERT_EQ(markers.error, "");
  const Rendered typed = renderValues(
      helm_, "value", environment(variables, [&](const std::string&) { return value; }));
  ASSERT_EQ(typed.error, "");

  // No value adds or removes an object, a key or an item.
  std::vector<std::string> markerPaths, typedPaths;
  for (const auto& entry : markers.fields) markerPaths.push_back(entry.first);
  for (const auto& entry : typed.fields) typedPaths.push_back(entry.first);
  EXPECT_EQ(typedPaths, markerPaths);

  // Every field that carries a variable holds the value as typed.
  size_t carried = 0;
  for (const auto& [path, text] : markers.fields) {
    std::string expected = text;
    for (const auto& variable : variables) expected = replaced(expected, markerOf(variable), value);
    if (expected == text) continue;
    ++carried;
    auto found = typed.fields.find(path);
    ASSERT_NE(found, typed.fields.end()) << path;
    // The database address carries its credentials percent-encoded.
    const bool address = path.size() > 13 && path.substr(path.size() - 13) == "/TQ_MONGO_URL";
    EXPECT_EQ(withoutHashes(address ? percentDecode(found->second) : found->second),
              withoutHashes(expected))
        << path;
  }
  EXPECT_GE(carried, 50u);

  // The admin user's entry holds the salted SHA-1 of the password typed.
  size_t entries = 0;
  for (const auto& [path, text] : typed.fields) {
    if (text.find("dn: uid=admin,") != 0) continue;
    ++entries;
    EXPECT_TRUE(isSshaOf(userPasswordHash(text), value)) << path << "\n" << text;
  }
  EXPECT_GE(entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Helm, TypedValues, testing::Combine(testing::Values("v3", "v4"), testing::ValuesIn(kValues)),
    [](const testing::TestParamInfo<std::tuple<std::string, TypedValue>>& test) {
      std::string name = std::get<0>(test.param) + "_";
      for (char c : std::string(std::get<1>(test.param).name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Switches, counts, ports and sizes keep their YAML type.
TEST_P(TypeKept, SwitchesCountsPortsAndSizes) {
  const Rendered rendered =
      renderValues(helm_, "kept",
                   "TQ_MONGO_ENABLED=false\nTQ_GRAFANA_ENABLED=off\nTQ_AUTH_REPLICAS_MAX=7\n"
                   "TQ_AUTH_REPLICAS_USAGE=60\nPORT=8443\nTQ_LOKI_LIMITS_CPU=500m\n");
  ASSERT_EQ(rendered.error, "");
  YamlNode values = yamlOf(rendered.values);
  for (const auto& [node, text] : std::vector<std::pair<YamlNode, std::string>>{
           {values["mongodb"]["enabled"], "false"},
           {values["grafana"]["enabled"], "off"},
           {values["tqAuth"]["hpa"]["maxReplicas"], "7"},
           {values["hostPort"], "8443"},
           {values["loki"]["singleBinary"]["resources"]["limits"]["cpu"], "500m"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(node.text(), text);
    EXPECT_TRUE(node.plain());  // unquoted: YAML gives it its type
  }
  // Switched off, MongoDB and Grafana render nothing; the numbers stay numbers.
  EXPECT_EQ(rendered.manifest.find("# Source: velmora/charts/mongodb/"), std::string::npos);
  EXPECT_EQ(rendered.manifest.find("# Source: velmora/templates/mongo.yaml"), std::string::npos);
  EXPECT_EQ(rendered.manifest.find("# Source: velmora/charts/grafana/"), std::string::npos);
  EXPECT_NE(rendered.manifest.find("\n  maxReplicas: 7\n"), std::string::npos);
  EXPECT_NE(rendered.manifest.find("\n          averageUtilization: 60\n"), std::string::npos);
  std::string hostname;
  for (const auto& [path, text] : rendered.fields)
    if (path.ends_with("/data/TQ_HOSTNAME")) hostname = text;
  EXPECT_EQ(hostname, "http://velmora.localhost:8443");
}

INSTANTIATE_TEST_SUITE_P(Helm, TypeKept, testing::Values("v3", "v4"), helmVersionName);

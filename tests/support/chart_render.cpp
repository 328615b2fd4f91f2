#include "support/chart_render.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

const std::string kOwnSource = "velmora/templates/";

const Variant kDefaults{"defaults"};
const Variant kPlatformDefaults{"platform defaults", ChartCopy::Platform};
const Variant kProdRelease{"prod release r1 in ns1",
                           ChartCopy::Full,
                           {"env=prod", "tqFront.replicas=3", "argo-workflows.enabled=true"},
                           "r1",
                           "ns1"};

std::string slug(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

Render runTemplate(const std::vector<std::string>& argv) {
  Render render;
  render.run = runInWorkspace(chartWorkspace().root, argv);
  if (!render.run.error) {
    auto parsed = parseManifests(render.run.output);
    render.manifests = std::move(parsed.value);
    render.parseError = parsed.error;
  }
  return render;
}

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
  *slot = runTemplate(argv);
  return *slot;
}

namespace {

bool isOwn(const Manifest& manifest) { return manifest.source.rfind(kOwnSource, 0) == 0; }

}  // namespace

std::vector<YamlNode> ownObjects(const Render& render, const std::string& kind,
                                 const std::string& sourcePrefix) {
  std::vector<YamlNode> found;
  for (const auto& manifest : render.manifests)
    if (isOwn(manifest) && manifest.source.rfind(kOwnSource + sourcePrefix, 0) == 0 &&
        str(manifest.object, {"kind"}) == kind)
      found.push_back(manifest.object);
  return found;
}

YamlNode ownObject(const Render& render, const std::string& kind, const std::string& name) {
  for (const auto& object : ownObjects(render, kind))
    if (str(object, {"metadata", "name"}) == name) return object;
  return {};
}

std::string secretData(const Render& render, const std::string& name, const std::string& key) {
  return base64Decode(str(ownObject(render, "Secret", name), {"data", key}));
}

std::vector<std::string> ownInventory(const Render& render) {
  std::vector<std::string> items;
  for (const auto& manifest : render.manifests)
    if (isOwn(manifest))
      items.push_back(str(manifest.object, {"kind"}) + " " +
                      str(manifest.object, {"metadata", "name"}));
  return items;
}

const YamlNode& releaseValues() {
  static const YamlNode values = [] {
    std::ifstream in(chartWorkspace().values, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return readYaml(text.str()).value;
  }();
  return values;
}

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

void WithHelm::findHelm(const std::string& version) {
  helm_ = helmBinary(version);
  if (access(helm_.c_str(), X_OK) != 0) {
    if (std::getenv("CI")) FAIL() << "no Helm at " << helm_ << " (scripts/fetch-helm)";
    GTEST_SKIP() << "no Helm at " << helm_ << " (scripts/fetch-helm)";
  }
  const auto& ws = chartWorkspace();
  ASSERT_FALSE(ws.error) << ws.error->text;
}

void ChartTest::SetUp() {
  findHelm(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(releaseValues().isMap())
      << "values file " << chartWorkspace().values << " does not parse";
}

const Render& ChartTest::rendered(const Variant& variant) {
  const Render& render = renderVariant(helm_, variant);
  EXPECT_FALSE(render.run.error) << variant.name << ": " << render.run.errors;
  EXPECT_FALSE(render.parseError) << variant.name << ": " << render.parseError->text;
  for (const auto& manifest : render.manifests)
    EXPECT_NE(manifest.source, kOwnSource + "registry/dockerconfigjson") << variant.name;
  return render;
}

std::string helmVersionName(const testing::TestParamInfo<std::string>& info) { return info.param; }

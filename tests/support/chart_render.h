#pragma once

// Renders of the platform chart by real Helm on the workspace of chart_helm.h, the
// platform's own objects in them, and the fixture that runs a chart test with each
// Helm version.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chart_helm.h"
#include "support/chart_query.h"
#include "utils/error.h"

// Which copy of the chart a variant renders. Dependencies only see their own
// sections of the values, so a variant that changes nothing but the platform's own
// settings (env, tqAuth, the service sections, secrets) renders the copy without
// dependencies: the platform's documents come out the same, in a fraction of the time.
enum class ChartCopy { Full, Platform };

// One way of rendering the chart; its name tells renders apart.
struct Variant {
  std::string name;
  ChartCopy chart = ChartCopy::Full;
  std::vector<std::string> sets = {};  // --set assignments
  std::string release = "dev";
  std::string ns = "dev";
  std::string overrides = {};  // YAML of a second values file; empty for none
};

// What one `helm template` printed, split into documents.
struct Render {
  CommandRun run;
  std::vector<Manifest> manifests;
  Status parseError;
};

// Where the platform's own templates are: "velmora/templates/".
extern const std::string kOwnSource;

// The chart with the release's values as they are.
extern const Variant kDefaults;
// The same on the copy without dependencies.
extern const Variant kPlatformDefaults;
// The settings of a production release r1 in namespace ns1, with Argo's account on
// and a front-end replica count the Deployment must ignore.
extern const Variant kProdRelease;

// A file name made of `name`: each character but letters and digits becomes '-'.
[[nodiscard]] std::string slug(const std::string& name);

// Runs a `helm template` command line in the workspace and splits what it printed.
[[nodiscard]] Render runTemplate(const std::vector<std::string>& argv);

// Renders a variant once per process and Helm binary; later calls share the result.
[[nodiscard]] const Render& renderVariant(const std::string& helm, const Variant& variant);

// The platform's own objects of a kind whose template path starts with `sourcePrefix`.
[[nodiscard]] std::vector<YamlNode> ownObjects(const Render& render, const std::string& kind,
                                               const std::string& sourcePrefix = "");

// The platform's own object of a kind and name; absent when there is none.
[[nodiscard]] YamlNode ownObject(const Render& render, const std::string& kind,
                                 const std::string& name);

// The entry `key` of the data of the platform's Secret `name`, decoded.
[[nodiscard]] std::string secretData(const Render& render, const std::string& name,
                                     const std::string& key);

// "<Kind> <name>" of every platform object, in output order.
[[nodiscard]] std::vector<std::string> ownInventory(const Render& render);

// The values file `tq-k8s create values` rendered for the workspace; absent when
// it does not parse.
[[nodiscard]] const YamlNode& releaseValues();

// A chart under the workspace holding only the given templates of the platform
// chart and its named templates (no dependencies, no key files); returns its folder.
[[nodiscard]] std::string chartWith(const std::string& name, std::vector<std::string> templates);

// A test that runs one Helm version's binary from the test Helm cache.
class WithHelm {
 protected:
  // Sets helm_; skips the test without the binary (fails it in CI) and fails it
  // when the workspace could not be prepared.
  void findHelm(const std::string& version);

  std::string helm_;
};

// A chart test; chart_test.cpp runs every one with Helm v3 and v4. The test files
// name it Chart (`using Chart = ChartTest;`), the suite's name in the test names;
// utils/manifest.h holds the product's own Chart.
class ChartTest : public testing::TestWithParam<std::string>, public WithHelm {
 protected:
  void SetUp() override;

  // Renders a variant that must succeed; fails the test otherwise.
  const Render& rendered(const Variant& variant);
};

// The name of a suite's instance for one Helm version: the version ("v3").
[[nodiscard]] std::string helmVersionName(const testing::TestParamInfo<std::string>& info);

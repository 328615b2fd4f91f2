#include "internal/version.h"

#include "tq_commit.h"
#include "utils/assets.h"
#include "utils/manifest.h"
#include "utils/output.h"
#include "utils/settings.h"

namespace {

// The version of the platform chart embedded in the executable.
std::string chartVersion() {
  auto manifest = ReadFS("assets/Chart.yaml");
  if (manifest.error) return "unknown";
  auto chart = decodeChart(manifest.value);
  return chart && !chart->Version.empty() ? chart->Version : "unknown";
}

}  // namespace

Status Show_Version() {
  const std::string lines[] = {
      std::string("tq-k8s ") + TQ_VERSION,
      std::string("commit ") + TQ_COMMIT,
      "velmora chart " + chartVersion(),
      std::string("k3s ") + settings::kK3sVersion,
      std::string("helm ") + settings::kHelmVersion,
      std::string("kind ") + settings::kKindVersion,
      std::string("kind node image ") + settings::kKindNodeImage,
      std::string("cert-manager ") + settings::kCertManagerVersion,
      std::string("argo-workflows ") + settings::kArgoWorkflowsVersion,
  };
  for (const auto& line : lines) printLine(line);
  return std::nullopt;
}

#include "internal/status.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "internal/built_images.h"
#include "internal/kube_context.h"
#include "internal/status_report.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/text.h"

namespace {

// How long one probe may take: a cluster that does not answer fails its probe
// instead of holding the run.
constexpr std::chrono::seconds kProbeTimeLimit{30};

// What the read-only program `argv` printed; absent when it failed, with why in
// `failure`. Helm runs in Helm's environment, as every other helm command does.
std::optional<std::string> probed(std::vector<std::string> argv, std::string& failure) {
  const bool helm = argv.front() == "helm";
  HostCommand command = probeCommand(std::move(argv));
  if (helm) command.env = Env::Helm;
  command.timeLimit = kProbeTimeLimit;
  command.reasonInError = true;
  auto result = host().run(command);
  if (result.error) {
    failure = result.error->text;
    return std::nullopt;
  }
  return std::move(result.value);
}

}  // namespace

StatusInputs probeStatus(const Release& release) {
  const ReleaseSettings& settings = release.settings();
  const std::string& context = release.context();
  const StatusCommands commands =
      statusCommands(settings.clusterName, context, release.name(), release.ns());

  StatusInputs in;
  in.clusterName = settings.clusterName;
  // A cluster elsewhere is no kind cluster of this host: kind and docker know nothing of it.
  if (release.onKindCluster()) {
    in.kindClusters = probed(commands.kindClusters, in.failures.kindClusters);
    in.nodeState = probed(commands.nodeState, in.failures.nodeState);
  }
  in.context = context;
  in.contextKnown = hasKubeContext(context).value;
  in.release = release.name();
  in.ns = release.ns();
  in.helmStatus = probed(commands.helmStatus, in.failures.helmStatus);
  in.helmList = probed(commands.helmList, in.failures.helmList);
  in.workloads = probed(commands.workloads, in.failures.workloads);
  in.pods = probed(commands.pods, in.failures.pods);
  in.addresses = {release.address()};
  // The kind cluster runs the images the builds recorded.
  if (release.onKindCluster()) {
    auto built = readBuiltImages(release);
    if (built.error) in.failures.builtImages = built.error->text;
    in.builtImages = std::move(built.value);
  }
  return in;
}

Status Show_Status(const Release& release, const std::string& output) {
  const StatusInputs in = probeStatus(release);
  // A plan shows the probes; what they would print is not known.
  if (host().plans()) return std::nullopt;
  auto report = readStatus(in);
  if (report.error) return report.error;
  printText(output == "json" ? statusJson(report.value) : statusText(report.value));
  if (report.value.ready) return std::nullopt;
  return fail(std::string(kNotReady));
}

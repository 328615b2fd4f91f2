#include "internal/status.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "internal/kube_context.h"
#include "internal/status_report.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/text.h"

namespace {

// How long one probe may take: a cluster that does not answer fails its probe
// instead of holding the run.
constexpr std::chrono::seconds kProbeTimeLimit{30};

// What the read-only program `argv` printed; absent when it failed. Helm runs
// in Helm's environment, as every other helm command does.
std::optional<std::string> probed(std::vector<std::string> argv) {
  const bool helm = argv.front() == "helm";
  HostCommand command = probeCommand(std::move(argv));
  if (helm) command.env = Env::Helm;
  command.timeLimit = kProbeTimeLimit;
  auto result = host().run(command);
  if (result.error) return std::nullopt;
  return std::move(result.value);
}

}  // namespace

std::string platformAddress(const ReleaseSettings& settings) {
  std::string address = settings.scheme + "://" + settings.host;
  const std::string defaultPort = settings.scheme == "https" ? "443" : "80";
  if (!settings.hostPort.empty() && settings.hostPort != defaultPort)
    address += ":" + settings.hostPort;
  return address;
}

Status Show_Status(const std::string& folder, const std::string& release, const std::string& ns,
                   const std::string& output) {
  auto read = readReleaseSettings(folder, release);
  if (read.error) return read.error;
  const ReleaseSettings& settings = read.value;
  const std::string context = "kind-" + settings.clusterName;
  const StatusCommands commands = statusCommands(settings.clusterName, context, release, ns);

  StatusInputs in;
  in.clusterName = settings.clusterName;
  in.kindClusters = probed(commands.kindClusters);
  in.nodeState = probed(commands.nodeState);
  in.context = context;
  in.contextKnown = hasKubeContext(context).value;
  in.release = release;
  in.ns = ns;
  in.helmStatus = probed(commands.helmStatus);
  in.helmList = probed(commands.helmList);
  in.workloads = probed(commands.workloads);
  in.pods = probed(commands.pods);
  in.addresses = {platformAddress(settings)};

  // A plan shows the probes; what they would print is not known.
  if (host().plans()) return std::nullopt;
  auto report = readStatus(in);
  if (report.error) return report.error;
  printText(output == "json" ? statusJson(report.value) : statusText(report.value));
  if (report.value.ready) return std::nullopt;
  return fail(std::string(kNotReady));
}

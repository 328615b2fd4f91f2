#include "internal/cluster.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "internal/kube_config.h"
#include "internal/setting_forms.h"
#include "utils/host.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/settings.h"
#include "utils/shell.h"
#include "utils/text.h"
#include "utils/yaml_scalar.h"

namespace {

// The node port of the ingress entry point the host port reaches: the secure
// one for "https", the plain one otherwise, as the values file names it (by
// default 30951 and 30950). Refuses one that is not a port number.
Result<std::string> containerPortFor(const ReleaseSettings& values) {
  const bool secure = values.scheme == "https";
  std::string port = secure ? values.websecureNodePort : values.webNodePort;
  if (port.empty()) port = secure ? "30951" : "30950";
  if (!isPortNumber(port))
    return {"", fail("traefik node port " + quote(port) + " is not a port number")};
  return {port, std::nullopt};
}

// kind's configuration: one control-plane node labelled for ingress, with one
// TCP mapping from the container port to the host port. The name is a YAML
// string scalar; the ports, checked port numbers, stand as YAML integers.
std::string clusterConfig(const std::string& name, const std::string& containerPort,
                          const std::string& hostPort) {
  return "kind: Cluster\napiVersion: kind.x-k8s.io/v1alpha4\nname: " +
         yamlScalar(name, ScalarPlace::Block) +
         "\nnodes:\n  - role: control-plane\n    image: " + settings::kKindNodeImage +
         "\n    kubeadmConfigPatches:\n      - |\n        kind: InitConfiguration\n"
         "        nodeRegistration:\n          kubeletExtraArgs:\n"
         "            node-labels: \"ingress-ready=true\"\n"
         "    extraPortMappings:\n      - containerPort: " +
         containerPort + "\n        hostPort: " + hostPort + "\n        protocol: TCP\n";
}

// Runs kind with the configuration on its standard input and the program's own
// output streams; prints the error's text when kind fails.
Status runKindCreate(const std::string& name, const std::string& config) {
  HostCommand kind =
      programCommand({"kind", "create", "cluster", "--name", name, "--wait", "0", "--config=-"});
  kind.input = config;
  kind.output = Stdout::Terminal;
  kind.waitingFor = "kind cluster " + name;
  Status error = Exec(kind);
  if (error) printLine(error->text);
  return error;
}

// `text` as a TOML basic string: quotes, backslashes and control characters escaped.
std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code < 0x20 || code == 0x7f) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// containerd's registry host file for "localhost:5000": pulls go to the registry
// Service's node port on the node itself, reached by the node's name on the kind
// network (containerd resolves names through Docker's DNS, not the cluster's).
std::string registryHosts(const std::string& node) {
  return "server = \"http://localhost:5000\"\n\n[host." +
         tomlString("http://" + node + ":" + settings::kRegistryNodePort) +
         "]\n  capabilities = [\"pull\", \"resolve\"]\n";
}

// Writes the registry host file into the node's containerd registry folder, which
// containerd reads at each pull: its main configuration stays as kind made it.
// The file goes on standard input; no line of it can end the here-document.
CommandLine registryMirrorCommand(const std::string& clusterName) {
  const std::string node = clusterName + "-control-plane";
  CommandLine line("docker exec -i ");
  line.word(clusterName)
      .raw("-control-plane")
      .raw(
          " sh -c 'mkdir -p /etc/containerd/certs.d/localhost:5000 && cat > "
          "/etc/containerd/certs.d/localhost:5000/hosts.toml' <<'EOF'\n" +
          registryHosts(node) + "EOF");
  return line;
}

}  // namespace

Status Create_Cluster(const std::string& folder, const std::string& release) {
  auto read = readReleaseSettings(folder, release, {Need::ClusterName, Need::HostPort});
  if (read.error) return read.error;
  const ReleaseSettings& values = read.value;
  const std::string& name = values.clusterName;
  const auto containerPort = containerPortFor(values);
  if (containerPort.error) return containerPort.error;

  (void)Exec(shellCommand(CommandLine("sudo fuser -k -TERM ").word(values.hostPort).raw("/tcp")));
  std::string config = clusterConfig(values.clusterName, containerPort.value, values.hostPort);
  if (auto error = runKindCreate(values.clusterName, config)) return error;
  (void)Exec(shellCommand(registryMirrorCommand(values.clusterName)));
  printLine("[WARNING] New cluster should be merged into your current config !");

  // kind has written the cluster's entry into the kube config and selected it; the
  // rewrite keeps every other entry, the file as the run found it kept as its backup.
  HostCommand merge =
      shellCommand(CommandLine("KUBECONFIG=" + kubeConfigFile().file + " " + kKubeConfigMerge));
  merge.output = Stdout::Capture;
  merge.secretOutput = kKubeConfigLogged;
  auto merged = host().run(merge);
  if (merged.error) return merged.error;
  if (auto error = writeKubeConfig(merged.value)) return error;
  const CommandLine steps[] = {
      CommandLine("kubectl config get-contexts"),
      CommandLine("kubectl config use-context kind-").word(name),
      CommandLine("docker start ").word(name).raw("-control-plane"),
  };
  for (const auto& step : steps) {
    if (auto error = Exec(shellCommand(step))) return error;
  }
  return std::nullopt;
}

Status Delete_Cluster(const std::string& folder, const std::string& release) {
  auto read = readReleaseSettings(folder, release, {Need::ClusterName});
  if (read.error) return read.error;
  const std::string& name = read.value.clusterName;
  HostCommand list = probeCommand({"kind", "get", "clusters"});
  list.planned = name + "\n";
  auto clusters = host().run(list);
  if (clusters.error) return fail("kind get clusters: " + clusters.error->text);
  const auto names = splitLines(clusters.value);
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    printLine("nothing to remove: no cluster " + printedName(name));
    return std::nullopt;
  }
  return Exec(shellCommand(CommandLine("kind delete cluster --name ").word(name)));
}

Result<std::string> clusterDeclaration(const std::string& folder, const std::string& release) {
  auto read = readReleaseSettings(folder, release, {Need::ClusterName, Need::HostPort});
  if (read.error) return {"", read.error};
  const auto containerPort = containerPortFor(read.value);
  if (containerPort.error) return {"", containerPort.error};
  const std::string& name = read.value.clusterName;
  return {clusterConfig(name, containerPort.value, read.value.hostPort) +
              registryHosts(name + "-control-plane"),
          std::nullopt};
}

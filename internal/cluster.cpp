#include "internal/cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string_view>

#include "internal/kube_config.h"
#include "internal/registry.h"
#include "internal/setting_forms.h"
#include "utils/host.h"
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

// Where kind publishes the host port: the values file's listenAddress, 127.0.0.1
// when it names none. Refuses one that is not an IPv4 or IPv6 address.
Result<std::string> listenAddressFor(const Release& release) {
  std::string address = release.settings().listenAddress;
  if (address.empty()) address = "127.0.0.1";
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, address.c_str(), bytes) != 1 &&
      inet_pton(AF_INET6, address.c_str(), bytes) != 1)
    return {"", fail(release.valuesFile() + ": listenAddress: " + quotedBeginning(address) +
                     " is not an IP address (127.0.0.1 keeps the platform on this host, 0.0.0.0 "
                     "opens it)")};
  return {address, std::nullopt};
}

// kind's configuration: one control-plane node labelled for ingress, with one
// TCP mapping from the container port to the host port on the listen address.
// The name is a YAML string scalar; the ports, checked port numbers, stand as
// YAML integers, the checked address as a quoted string.
std::string clusterConfig(const std::string& name, const std::string& containerPort,
                          const std::string& hostPort, const std::string& listenAddress) {
  return "kind: Cluster\napiVersion: kind.x-k8s.io/v1alpha4\nname: " +
         yamlScalar(name, ScalarPlace::Block) +
         "\nnodes:\n  - role: control-plane\n    image: " + settings::kKindNodeImage +
         "\n    kubeadmConfigPatches:\n      - |\n        kind: InitConfiguration\n"
         "        nodeRegistration:\n          kubeletExtraArgs:\n"
         "            node-labels: \"ingress-ready=true\"\n"
         "    extraPortMappings:\n      - containerPort: " +
         containerPort + "\n        hostPort: " + hostPort + "\n        listenAddress: \"" +
         listenAddress + "\"\n        protocol: TCP\n";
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

// containerd's registry host file for "localhost:5000": pulls go to the registry
// Service's node port on the node itself, reached by the node's name on the kind
// network (containerd resolves names through Docker's DNS, not the cluster's).
std::string registryHosts(const std::string& node) {
  return containerdHostsFile("http://localhost:5000",
                             "http://" + node + ":" + settings::kRegistryNodePort);
}

Status writeRegistryMirror(const std::string& clusterName) {
  return Exec(shellCommand(registryMirrorCommand(clusterName)));
}

Status mergeClusterKubeConfig() {
  HostCommand merge =
      shellCommand(CommandLine("KUBECONFIG=" + kubeConfigFile().file + " " + kKubeConfigMerge));
  merge.output = Stdout::Capture;
  merge.secretOutput = kKubeConfigLogged;
  auto merged = host().run(merge);
  if (merged.error) return merged.error;
  return writeKubeConfig(merged.value);
}

Status Create_Cluster(const Release& release) {
  const ReleaseSettings& values = release.settings();
  const std::string& name = values.clusterName;
  const auto containerPort = containerPortFor(values);
  if (containerPort.error) return containerPort.error;
  const auto listenAddress = listenAddressFor(release);
  if (listenAddress.error) return listenAddress.error;
  if (auto error = registryPort(release).error) return error;
  if (auto error = startRegistry(release)) return error;

  (void)Exec(shellCommand(CommandLine("sudo fuser -k -TERM ").word(values.hostPort).raw("/tcp")));
  std::string config =
      clusterConfig(values.clusterName, containerPort.value, values.hostPort, listenAddress.value);
  if (auto error = runKindCreate(values.clusterName, config)) return error;
  (void)writeRegistryMirror(values.clusterName);
  printLine("[WARNING] New cluster should be merged into your current config !");

  // kind has written the cluster's entry into the kube config and selected it.
  if (auto error = mergeClusterKubeConfig()) return error;
  const CommandLine steps[] = {
      CommandLine("kubectl config get-contexts"),
      CommandLine("kubectl config use-context kind-").word(name),
      CommandLine("docker start ").word(name).raw("-control-plane"),
  };
  for (const auto& step : steps) {
    if (auto error = Exec(shellCommand(step))) return error;
  }
  return joinRegistry(release);
}

Status Delete_Cluster(const Release& release) {
  const std::string& name = release.settings().clusterName;
  HostCommand list = probeCommand({"kind", "get", "clusters"});
  list.planned = name + "\n";
  auto clusters = host().run(list);
  if (clusters.error) return fail("kind get clusters: " + clusters.error->text);
  const auto names = splitLines(clusters.value);
  Status deleted;
  if (std::find(names.begin(), names.end(), name) == names.end())
    printLine("nothing to remove: no cluster " + printedName(name));
  else
    deleted = Exec(shellCommand(CommandLine("kind delete cluster --name ").word(name)));
  sayRegistryKept(release);
  return deleted;
}

Result<NodeDeclaration> nodeDeclaration(const Release& release) {
  const auto containerPort = containerPortFor(release.settings());
  if (containerPort.error) return {{}, containerPort.error};
  const auto listenAddress = listenAddressFor(release);
  if (listenAddress.error) return {{}, listenAddress.error};
  return {{settings::kKindNodeImage,
           {{containerPort.value + "/tcp", listenAddress.value, release.settings().hostPort}}},
          std::nullopt};
}

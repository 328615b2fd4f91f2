#include "internal/cluster.h"

#include "utils/exec.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/process.h"
#include "utils/settings.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

bool isPlainYamlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// `value` as a YAML scalar: as it is when it is made only of A-Za-z0-9._- (so
// ordinary values and the empty value keep their bytes), otherwise double-quoted.
// `quote` escapes quotes, backslashes and every non-printable code point (line
// breaks such as CR, U+0085, U+2028 and U+2029 among them) only in forms that
// YAML's double-quoted style reads the same way.
std::string yamlScalar(const std::string& value) {
  for (char c : value) {
    if (!isPlainYamlChar(c)) return quote(value);
  }
  return value;
}

// The node port of the ingress entry point the host port reaches.
std::string containerPortFor(const std::string& scheme) {
  return scheme == "https" ? "30951" : "30950";
}

// kind's configuration: one control-plane node labelled for ingress, with one
// TCP mapping from the container port to the host port, each value a YAML scalar.
std::string clusterConfig(const std::string& name, const std::string& containerPort,
                          const std::string& hostPort) {
  return "kind: Cluster\napiVersion: kind.x-k8s.io/v1alpha4\nname: " + yamlScalar(name) +
         "\nnodes:\n  - role: control-plane\n    image: kindest/node:v1.35.0\n"
         "    kubeadmConfigPatches:\n      - |\n        kind: InitConfiguration\n"
         "        nodeRegistration:\n          kubeletExtraArgs:\n"
         "            node-labels: \"ingress-ready=true\"\n"
         "    extraPortMappings:\n      - containerPort: " +
         containerPort + "\n        hostPort: " + yamlScalar(hostPort) +
         "\n        protocol: TCP\n";
}

// Runs kind with the configuration on its standard input and the program's own
// output streams; prints the error's text when kind fails.
Status runKindCreate(const std::string& name, const std::string& config) {
  ProcessSpec kind;
  kind.argv = {"kind", "create", "cluster", "--name", name, "--wait", "0", "--config=-"};
  kind.input = Input::Text;
  kind.inputText = config;
  Status error = runProcess(kind).error;
  if (error) printLine(error->text);
  return error;
}

// Replaces the node's containerd configuration with a mirror for localhost:5000.
std::string registryMirrorCommand(const std::string& nameWord) {
  return "docker exec -it " + nameWord +
         "-control-plane bash -c 'mkdir -p /etc/containerd && cat <<EOF "
         ">/etc/containerd/config.toml\n"
         "[plugins.\"io.containerd.grpc.v1.cri\".registry.mirrors.\"localhost:5000\"]\n"
         "  endpoint = [\"" +
         std::string(settings::kRegistryMirror) + "\"]\nEOF\ncontainerd config restart'";
}

}  // namespace

Status Create_Cluster(const std::string& folder, const std::string& release) {
  auto read = readReleaseSettings(folder, release, {"clusterName", "hostPort"});
  if (read.error) return read.error;
  const ReleaseSettings& values = read.value;
  const std::string name = shellWord(values.clusterName);

  (void)Exec({"sudo fuser -k -TERM " + values.hostPort + "/tcp"});
  std::string config =
      clusterConfig(values.clusterName, containerPortFor(values.scheme), values.hostPort);
  if (auto error = runKindCreate(values.clusterName, config)) return error;
  (void)Exec({registryMirrorCommand(name)});
  printLine("[WARNING] New cluster should be merged into your current config !");

  // "~" stays outside the quotes so that bash expands it. The merged config holds
  // the client keys: it goes through a private temporary file (mktemp: mode 0600,
  // a fresh name) that bash removes on every way out.
  const std::string steps[] = {
      "merged=$(mktemp) || exit; trap 'rm -f \"$merged\"' EXIT; "
      "KUBECONFIG=~/.kube/config:/tmp/kind-" +
          name +
          ".kubeconfig kubectl config view --flatten --merge --minify > \"$merged\" && "
          "cp -f \"$merged\" ~/.kube/config",
      "kubectl config get-contexts",
      "kubectl config use-context kind-" + name,
      "docker start " + name + "-control-plane",
  };
  for (const auto& step : steps) {
    if (auto error = Exec({step})) return error;
  }
  return std::nullopt;
}

Status Delete_Cluster(const std::string& folder, const std::string& release) {
  auto read = readReleaseSettings(folder, release, {"clusterName"});
  if (read.error) return read.error;
  return Exec({"kind delete cluster --name " + shellWord(read.value.clusterName)});
}

#include "utils/ingress_ports.h"

#include <yaml-cpp/yaml.h>

#include "utils/files.h"

namespace {

// The entry `key` of the mapping `node`; an undefined node when there is none.
YAML::Node entryOf(const YAML::Node& node, const char* key) {
  return node && node.IsMap() ? node[key] : YAML::Node(YAML::NodeType::Undefined);
}

// The scalar at traefik.ports.<entryPoint>.nodePort of `root`, or "".
std::string nodePortOf(const YAML::Node& root, const char* entryPoint) {
  const YAML::Node port =
      entryOf(entryOf(entryOf(entryOf(root, "traefik"), "ports"), entryPoint), "nodePort");
  return port && port.IsScalar() ? port.Scalar() : "";
}

}  // namespace

IngressNodePorts readIngressNodePorts(const std::string& path) {
  const auto content = readFile(path);
  if (content.error) return {};
  try {
    const YAML::Node root = YAML::Load(content.value);
    return {nodePortOf(root, "web"), nodePortOf(root, "websecure")};
  } catch (const YAML::Exception&) {
    return {};
  }
}

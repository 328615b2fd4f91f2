#include "internal/kube_context.h"

#include <yaml-cpp/yaml.h>

#include "utils/host.h"
#include "utils/text.h"

namespace {

// The scalar at `node`, or "" when it is missing or no scalar.
std::string scalarOf(const YAML::Node& node) {
  return node && node.IsScalar() ? node.Scalar() : std::string();
}

// The body of the entry called `name` in a kube config list (`contexts`,
// `clusters`): its "context" or "cluster" mapping; an empty node when none.
YAML::Node namedEntry(const YAML::Node& list, const std::string& name) {
  if (name.empty() || !list || !list.IsSequence()) return YAML::Node();
  for (const YAML::Node& entry : list) {
    if (!entry.IsMap() || scalarOf(entry["name"]) != name) continue;
    for (const char* body : {"context", "cluster"}) {
      if (entry[body] && entry[body].IsMap()) return entry[body];
    }
  }
  return YAML::Node();
}

}  // namespace

Result<KubeContext> readKubeContext(const std::string& name) {
  // The whole configuration, credentials redacted.
  HostCommand kubectl = programCommand({"kubectl", "config", "view", "-o", "json"});
  kubectl.input = "";
  kubectl.output = Stdout::Capture;
  auto view = host().run(kubectl);
  if (host().plans()) return {{name, "<its server>"}, std::nullopt};
  if (view.error) return {{}, fail("kubectl config view: " + view.error->text)};
  KubeContext context;
  try {
    const YAML::Node config = YAML::Load(view.value);
    if (!config.IsMap()) return {{}, fail("kubectl config view printed no kube config")};
    context.name = name;
    const YAML::Node named = namedEntry(config["contexts"], name);
    if (!named.IsMap())
      return {{}, fail("no context " + printedName(name) + " in the kube config")};
    const YAML::Node cluster = namedEntry(config["clusters"], scalarOf(named["cluster"]));
    context.server = scalarOf(cluster["server"]);
  } catch (const YAML::Exception&) {
    return {{}, fail("kubectl config view printed no kube config")};
  }
  return {std::move(context), std::nullopt};
}

std::string releaseContext(const ReleaseSettings& settings) {
  return settings.kubeContext.empty() ? "kind-" + settings.clusterName : settings.kubeContext;
}

Result<bool> hasKubeContext(const std::string& name) {
  HostCommand list = probeCommand({"kubectl", "config", "get-contexts", "-o", "name"});
  list.planned = name + "\n";
  auto names = host().run(list);
  if (names.error) return {false, fail("kubectl config get-contexts: " + names.error->text)};
  for (const std::string& line : splitLines(names.value))
    if (trimSpace(line) == name) return {true, std::nullopt};
  return {false, std::nullopt};
}

#include "internal/kube_context.h"

#include "utils/host.h"
#include "utils/text.h"
#include "utils/values_yaml.h"

namespace {

// The body of the entry called `name` in a kube config list (`contexts`,
// `clusters`): its "context" or "cluster" mapping; an absent node when none.
YamlNode namedEntry(const YamlNode& list, const std::string& name) {
  if (name.empty()) return {};
  for (const YamlNode& entry : list.items()) {
    if (!entry.isMap() || entry["name"].text() != name) continue;
    for (const char* body : {"context", "cluster"}) {
      if (entry[body].isMap()) return entry[body];
    }
  }
  return {};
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
  const auto config = readYaml(view.value);
  if (config.error || !config.value.isMap())
    return {{}, fail("kubectl config view printed no kube config")};
  KubeContext context;
  context.name = name;
  const YamlNode named = namedEntry(config.value["contexts"], name);
  if (!named.isMap()) return {{}, fail("no context " + printedName(name) + " in the kube config")};
  const YamlNode cluster = namedEntry(config.value["clusters"], named["cluster"].text());
  context.server = cluster["server"].text();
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

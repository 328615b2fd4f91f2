#include "internal/kube_context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <yaml-cpp/yaml.h>

#include "utils/host.h"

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

// The host part of a server address: after "scheme://", before the path, the
// port and any user part; without the brackets of an IPv6 address.
std::string_view serverHost(std::string_view server) {
  if (size_t scheme = server.find("://"); scheme != std::string_view::npos)
    server.remove_prefix(scheme + 3);
  server = server.substr(0, server.find_first_of("/?#"));
  if (size_t user = server.rfind('@'); user != std::string_view::npos)
    server.remove_prefix(user + 1);
  if (server.starts_with('[')) return server.substr(1, server.find(']') - 1);
  return server.substr(0, server.find(':'));
}

}  // namespace

Result<KubeContext> readCurrentKubeContext() {
  // The whole configuration, credentials redacted. Without --minify, kubectl
  // shows a configuration without a current context (an empty name) instead of
  // failing as it does for one it cannot read.
  HostCommand kubectl = programCommand({"kubectl", "config", "view", "-o", "json"});
  kubectl.input = "";
  kubectl.output = Stdout::Capture;
  auto view = host().run(kubectl);
  if (host().plans()) return {{"<current context>", "<its server>"}, std::nullopt};
  if (view.error) return {{}, fail("kubectl config view: " + view.error->text)};
  KubeContext context;
  try {
    const YAML::Node config = YAML::Load(view.value);
    if (!config.IsMap()) return {{}, fail("kubectl config view printed no kube config")};
    context.name = scalarOf(config["current-context"]);
    const YAML::Node current = namedEntry(config["contexts"], context.name);
    const YAML::Node cluster = namedEntry(config["clusters"], scalarOf(current["cluster"]));
    context.server = scalarOf(cluster["server"]);
  } catch (const YAML::Exception&) {
    return {{}, fail("kubectl config view printed no kube config")};
  }
  if (context.name.empty()) return {{}, fail("no current kube context")};
  return {std::move(context), std::nullopt};
}

std::string releaseContext(const ReleaseSettings& settings) {
  return settings.kubeContext.empty() ? "kind-" + settings.clusterName : settings.kubeContext;
}

bool isLoopbackServer(std::string_view server) {
  std::string host(serverHost(server));
  if (host.ends_with('.')) host.pop_back();
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isOnThisHost(const KubeContext& context, const std::string& clusterName) {
  return context.name == "kind-" + clusterName || isLoopbackServer(context.server);
}

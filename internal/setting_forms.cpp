#include "internal/setting_forms.h"

#include <string_view>

#include "internal/names.h"
#include "utils/text.h"

namespace {

struct Setting {
  const char* name;
  bool (*valid)(std::string_view);
  const char* form;
};

// The charts write an image as "<repository>:<tag>": the repository carries no tag.
constexpr const char* kImageRepositoryForm =
    "an image repository ([registry/]repository/path, without tag or digest)";

const Setting kSettings[] = {
    {"HOST", isHostName, "a host name"},
    {"REGISTRY_HOST", isRegistryReference,
     "a registry (a host name, an IPv4 or bracketed IPv6 address, an optional :port, then "
     "optionally /repository/path)"},
    {"SCHEME", [](std::string_view s) { return s == "http" || s == "https"; }, "http or https"},
    {"PORT", isPortNumber, "a port number (1 to 65535)"},
    {"CLUSTER_NAME", isClusterName,
     "a cluster name (lower-case letters, digits, \".\" and \"-\", beginning with a letter or "
     "digit)"},
    {"TQ_MONGO_PVC", isObjectName,
     "a Kubernetes object name (lower-case letters, digits, \"-\" and \".\")"},
    {"TQ_LDAP_IMAGE", isImageRepository, kImageRepositoryForm},
    {"TQ_MONGO_IMAGE", isImageRepository, kImageRepositoryForm},
    {"TQ_MONGO_SHELL_IMAGE", isImageRepository, kImageRepositoryForm},
    {"TQ_MONGO_KUBECTL_IMAGE", isImageRepository, kImageRepositoryForm},
    {"TQ_MONGO_NGINX_IMAGE", isImageRepository, kImageRepositoryForm},
    {"TQ_MONGO_EXPORTER_IMAGE", isImageRepository, kImageRepositoryForm},
    {"TQ_TRAEFIK_SERVICE_TYPE",
     [](std::string_view s) { return s == "NodePort" || s == "LoadBalancer"; },
     "NodePort or LoadBalancer"},
    {"TQ_TRAEFIK_WEB_NODEPORT", isPortNumber, "a port number (1 to 65535)"},
    {"TQ_TRAEFIK_WEBSECURE_NODEPORT", isPortNumber, "a port number (1 to 65535)"},
    {"TQ_LOKI_CHUNKS_CACHE_MEMORY", isMegabyteCount, "a number of megabytes (1 to 999999)"},
    {"TQ_LOKI_RESULTS_CACHE_MEMORY", isMegabyteCount, "a number of megabytes (1 to 999999)"},
};

}  // namespace

Status checkSettingForms(const EnvTable& envs, const ValueOrigins& origins) {
  for (const Setting& setting : kSettings) {
    auto found = envs.find(setting.name);
    if (found == envs.end() || found->second.empty() || setting.valid(found->second)) continue;
    return valueError(origins, setting.name,
                      quote(found->second) + " is not " + std::string(setting.form));
  }
  return std::nullopt;
}

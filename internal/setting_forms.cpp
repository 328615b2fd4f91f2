#include "internal/setting_forms.h"

#include <string_view>

#include "internal/hosts.h"
#include "utils/text.h"

bool isPortNumber(std::string_view port) {
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

namespace {

bool isRegistryHost(std::string_view host) {
  size_t colon = host.find(':');
  if (colon == std::string_view::npos) return isValidHostName(host);
  return isValidHostName(host.substr(0, colon)) && isPortNumber(host.substr(colon + 1));
}

// A Kubernetes object name (a DNS-1123 subdomain): labels of lower-case letters,
// digits and hyphens, beginning and ending with a letter or digit, joined by dots.
bool isObjectName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (size_t start = 0, dot;; start = dot + 1) {
    dot = name.find('.', start);
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || !lowerOrDigit(label.front()) || !lowerOrDigit(label.back())) return false;
    for (char c : label) {
      if (!lowerOrDigit(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
  }
}

bool isImageName(std::string_view name) {
  auto letterOrDigit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (name.empty() || !letterOrDigit(name[0])) return false;
  for (char c : name) {
    if (!letterOrDigit(c) && std::string_view("._-/:").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

bool isClusterName(std::string_view name) {
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || !lowerOrDigit(name[0])) return false;
  for (char c : name) {
    if (!lowerOrDigit(c) && c != '.' && c != '-') return false;
  }
  return true;
}

struct Setting {
  const char* name;
  bool (*valid)(std::string_view);
  const char* form;
};

// What an image name may hold, as the refusal says it.
constexpr const char* kImageNameForm =
    "an image name (letters, digits, \".\", \"_\", \"-\", \"/\" and \":\")";

const Setting kSettings[] = {
    {"HOST", isValidHostName, "a host name"},
    {"REGISTRY_HOST", isRegistryHost, "a host name with an optional :port"},
    {"SCHEME", [](std::string_view s) { return s == "http" || s == "https"; }, "http or https"},
    {"PORT", isPortNumber, "a port number (1 to 65535)"},
    {"CLUSTER_NAME", isClusterName,
     "a cluster name (lower-case letters, digits, \".\" and \"-\", beginning with a letter or "
     "digit)"},
    {"TQ_MONGO_PVC", isObjectName,
     "a Kubernetes object name (lower-case letters, digits, \"-\" and \".\")"},
    {"TQ_LDAP_IMAGE", isImageName, kImageNameForm},
    {"TQ_MONGO_IMAGE", isImageName, kImageNameForm},
    {"TQ_MONGO_SHELL_IMAGE", isImageName, kImageNameForm},
    {"TQ_MONGO_KUBECTL_IMAGE", isImageName, kImageNameForm},
    {"TQ_MONGO_NGINX_IMAGE", isImageName, kImageNameForm},
    {"TQ_MONGO_EXPORTER_IMAGE", isImageName, kImageNameForm},
    {"TQ_TRAEFIK_SERVICE_TYPE",
     [](std::string_view s) { return s == "NodePort" || s == "LoadBalancer"; },
     "NodePort or LoadBalancer"},
    {"TQ_TRAEFIK_WEB_NODEPORT", isPortNumber, "a port number (1 to 65535)"},
    {"TQ_TRAEFIK_WEBSECURE_NODEPORT", isPortNumber, "a port number (1 to 65535)"},
};

}  // namespace

Status checkSettingForms(const EnvTable& envs) {
  for (const Setting& setting : kSettings) {
    auto found = envs.find(setting.name);
    if (found == envs.end() || found->second.empty() || setting.valid(found->second)) continue;
    return Error{std::string(setting.name) + ": " + quote(found->second) + " is not " +
                 setting.form};
  }
  return std::nullopt;
}

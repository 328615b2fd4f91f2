#include "internal/release.h"

#include <utility>

#include "internal/values.h"
#include "utils/host.h"
#include "utils/text.h"

namespace {

// The kube configuration's read of one field of the kube context `context` (`jsonPath`).
std::vector<std::string> kubeConfigRead(const std::string& context, const std::string& jsonPath) {
  return {"kubectl", "config",   "view",
          "--raw",   "--minify", "--context",
          context,   "-o",       "jsonpath={" + jsonPath + "}"};
}

BuildCredentials readBuildCredentials(const std::string& context) {
  struct Field {
    const char* name;
    const char* jsonPath;
    bool secret;
  };
  constexpr Field kFields[] = {
      {"KUBE_CA", ".clusters[0].cluster.certificate-authority-data", false},
      {"KUBE_CERT", ".users[0].user.client-certificate-data", false},
      {"KUBE_DATA", ".users[0].user.client-key-data", true},
  };
  BuildCredentials credentials;
  for (const Field& field : kFields) {
    HostCommand read = probeCommand(kubeConfigRead(context, field.jsonPath));
    if (field.secret) read.secretOutput = "the client key";
    std::string value = host().run(read).value;
    // As a command substitution gives it: without its last line feeds.
    while (value.ends_with('\n')) value.pop_back();
    if (field.secret && !value.empty()) credentials.secrets.push_back(value);
    credentials.settings.push_back(std::string(field.name) + "=" + std::move(value));
  }
  return credentials;
}

// The refusal of the needed `need` that the values file at `path` lacks or gets wrong.
Status checkNeed(Need need, const std::string& path, const ReleaseSettings& settings) {
  if (need == Need::ValuesFile || !settings.kubeContext.empty()) return std::nullopt;
  const bool port = need == Need::HostPort;
  const std::string& value = port ? settings.hostPort : settings.clusterName;
  const std::string key = port ? "hostPort" : "clusterName";
  if (value.empty()) return fail(path + ": " + key + " is missing or empty");
  if (port && !isPortNumber(value))
    return fail(path + ": hostPort: " + quotedBeginning(value) +
                " is not a port number (1 to 65535)");
  return std::nullopt;
}

bool needs(Needs needed, Need need) { return (needed & needsOf({need})) != 0; }

}  // namespace

Release::Release(std::string folder, std::string name, std::string ns, ReleaseSettings settings,
                 bool valuesFileFound)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      ns_(std::move(ns)),
      valuesFile_(valuesFilePath(folder_, name_)),
      context_(settings.kubeContext.empty() ? "kind-" + settings.clusterName
                                            : settings.kubeContext),
      settings_(std::move(settings)),
      valuesFileFound_(valuesFileFound) {}

std::string Release::address() const {
  std::string address = settings_.scheme + "://" + settings_.host;
  const std::string defaultPort = settings_.scheme == "https" ? "443" : "80";
  if (!settings_.hostPort.empty() && settings_.hostPort != defaultPort)
    address += ":" + settings_.hostPort;
  return address;
}

const BuildCredentials& Release::credentials() const {
  std::call_once(credentials_->once, [&] { credentials_->value = readBuildCredentials(context_); });
  return credentials_->value;
}

Result<Release> loadRelease(const std::string& folder, const std::string& name,
                            const std::string& ns, Needs needed) {
  const std::string path = valuesFilePath(folder, name);
  auto read = readReleaseSettings(path);
  const bool found = read.value.has_value();
  Result<Release> loaded{
      Release(folder, name, ns, found ? *read.value : defaultReleaseSettings(), found), read.error};
  if (loaded.error) return loaded;
  if (needs(needed, Need::ValuesFile) && !found) {
    loaded.error = fail("no values file " + printedName(path) + ": make it with " +
                        createValuesCommand(folder, name));
    return loaded;
  }
  for (Need need : {Need::ClusterName, Need::HostPort}) {
    if (needs(needed, need) && !loaded.error)
      loaded.error = checkNeed(need, path, loaded.value.settings());
  }
  return loaded;
}

Status refuseElsewhere(const Release& release, const std::string& what,
                       const std::string& instead) {
  if (release.onKindCluster()) return std::nullopt;
  return fail(what + " is for the kind cluster of this host, and the release " +
              printedName(release.name()) + " runs on the kube context " +
              printedName(release.context()) + " (kubeContext in " +
              printedName(release.valuesFile()) + "): " + instead);
}

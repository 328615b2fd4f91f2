#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/lookup.h"

// The cluster's credentials the builds get: KUBE_CA, KUBE_CERT and KUBE_DATA
// (the client key, a secret) as settings of the build command.
struct BuildCredentials {
  std::vector<std::string> settings;
  std::vector<std::string> secrets;
};

// The release of one run, read and checked once at dispatch and handed to every
// entry: where its values file is, what it says, and the cluster it runs on.
class Release {
 public:
  Release() = default;
  Release(std::string folder, std::string name, std::string ns, ReleaseSettings settings,
          bool valuesFileFound);

  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  const std::string& ns() const { return ns_; }
  // "<folder>/<name>-values.yaml".
  const std::string& valuesFile() const { return valuesFile_; }
  // False when there is none: the settings are the built-in defaults.
  bool valuesFileFound() const { return valuesFileFound_; }
  const ReleaseSettings& settings() const { return settings_; }

  // The kube context every helm and kubectl command names: the values file's
  // kubeContext, else the kind cluster's "kind-<clusterName>".
  const std::string& context() const { return context_; }
  // True when the release runs on the kind cluster of this host (no kubeContext).
  bool onKindCluster() const { return settings_.kubeContext.empty(); }
  // The kind cluster's node container: "<clusterName>-control-plane".
  std::string node() const { return settings_.clusterName + "-control-plane"; }
  // Where the platform answers: "<scheme>://<host>", with ":<hostPort>" unless it
  // is the scheme's default port (80 for http, 443 for https) or empty.
  std::string address() const;

  // The credentials of the release's context, read from the kube configuration on
  // first use (after a cluster the run creates exists) and kept for the run; a
  // field kubectl cannot give is empty.
  const BuildCredentials& credentials() const;

 private:
  // The credentials, read by the first caller; copies of the release share them.
  struct ReadOnce {
    std::once_flag once;
    BuildCredentials value;
  };

  std::string folder_, name_, ns_, valuesFile_, context_;
  ReleaseSettings settings_;
  bool valuesFileFound_ = false;
  std::shared_ptr<ReadOnce> credentials_ = std::make_shared<ReadOnce>();
};

// A setting a command cannot do without. ClusterName and HostPort are the kind
// cluster's: a release elsewhere (its kubeContext set) does without them.
enum class Need { ValuesFile, ClusterName, HostPort };

// A set of needs, one bit per Need.
using Needs = unsigned;

constexpr Needs needsOf(std::initializer_list<Need> needs) {
  Needs mask = 0;
  for (Need need : needs) mask |= 1u << static_cast<unsigned>(need);
  return mask;
}

// Reads the values file of the release `name` in `folder` (readReleaseSettings,
// the built-in defaults when there is none) and checks what `needed` names.
// Refuses a missing values file where it is needed ("no values file
// ./dev-values.yaml: make it with tq-k8s create values -r dev"), and, naming the
// file, what readReleaseSettings refuses, a needed setting that is missing or
// empty, and a host port that is not a number from 1 to 65535. With a refusal the
// release holds its folder, name and namespace, and the built-in defaults.
[[nodiscard]] Result<Release> loadRelease(const std::string& folder, const std::string& name,
                                          const std::string& ns, Needs needed);

// The refusal of `what` (a command such as "start", or "-build") for a release on
// a cluster elsewhere, which it would change on this host instead, ending with
// `instead`, what to do: absent for the kind cluster.
[[nodiscard]] Status refuseElsewhere(const Release& release, const std::string& what,
                                     const std::string& instead);

#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/lookup.h"

// A context of the kube configuration kubectl and helm use.
struct KubeContext {
  std::string name;
  std::string server;  // the API server address of the context's cluster
};

// Asks kubectl (which honours KUBECONFIG) for the context `name` and its
// server; an error when kubectl fails (its own reason goes to standard error)
// or the kube configuration has no such context.
[[nodiscard]] Result<KubeContext> readKubeContext(const std::string& name);

// Whether the kube configuration has the context `name` (kubectl's list of
// contexts); a plan takes it to have. An error when kubectl fails.
[[nodiscard]] Result<bool> hasKubeContext(const std::string& name);

// The kube context the release's commands name: the values file's kubeContext,
// else the kind cluster's "kind-<clusterName>".
std::string releaseContext(const ReleaseSettings& settings);

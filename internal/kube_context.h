#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/lookup.h"

// The current context of the kube configuration kubectl and helm use.
struct KubeContext {
  std::string name;
  std::string server;  // the API server address of the context's cluster
};

// Asks kubectl (which honours KUBECONFIG) for the current context and its
// server; an error when kubectl fails (its own reason goes to standard error)
// or no current context is set.
[[nodiscard]] Result<KubeContext> readCurrentKubeContext();

// The kube context the release's commands name: the values file's kubeContext,
// else the kind cluster's "kind-<clusterName>".
std::string releaseContext(const ReleaseSettings& settings);

// True when the host part of the server address `server` is a loopback
// address: 127.0.0.0/8, ::1 (also IPv4-mapped) or the name localhost.
bool isLoopbackServer(std::string_view server);

// True when `context` is the kind cluster `clusterName`'s ("kind-<clusterName>")
// or its server is a loopback address: a cluster on this host.
bool isOnThisHost(const KubeContext& context, const std::string& clusterName);

#pragma once

#include <string>
#include <vector>

#include "internal/release.h"
#include "utils/error.h"

// Creates the release's kind cluster from its values file (cluster name, scheme,
// host port published on listenAddress, 127.0.0.1 by default) on the pinned node
// image, the registry beside it first (startRegistry), sets its registry mirror,
// rewrites the kube config kind merged its entry into (the previous file kept as
// its backup), selects its context, starts its node and joins the registry to it
// (joinRegistry). Returns the refusal of a listen address that is no IP address
// or of the registry's port, or the first stopping error.
[[nodiscard]] Status Create_Cluster(const Release& release);

// Deletes the kind cluster the release's values file names when kind lists it,
// else says "nothing to remove: no cluster <name>"; says that the registry beside
// it stays with its images (sayRegistryKept). Returns kind's error.
[[nodiscard]] Status Delete_Cluster(const Release& release);

// One port the node publishes: "<port>/tcp" as docker names it, on the host's
// address and port.
struct PortMapping {
  std::string containerPort, hostIp, hostPort;
};

// What only a new kind cluster can change: the node image and the ports the
// node publishes beside kind's own API server port.
struct NodeDeclaration {
  std::string image;
  std::vector<PortMapping> ports;
};

// The node the release's values file declares; returns the refusal of an ingress
// node port that is not a port number.
[[nodiscard]] Result<NodeDeclaration> nodeDeclaration(const Release& release);

// The registry host file the node `node` holds at
// /etc/containerd/certs.d/localhost:5000/hosts.toml.
[[nodiscard]] std::string registryHosts(const std::string& node);

// Writes that file into the node of the kind cluster `clusterName`; returns docker's error.
[[nodiscard]] Status writeRegistryMirror(const std::string& clusterName);

// Rewrites the kube config with kind's entry merged in, every other entry kept
// and the file as the run found it kept as its backup; returns the merge's or
// the write's error.
[[nodiscard]] Status mergeClusterKubeConfig();

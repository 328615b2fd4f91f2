#pragma once

#include <string>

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

// What the release's cluster is made from: kind's configuration (node image and
// port mappings and their listen address included) and the node's registry host
// file for localhost:5000, one text; returns the refusal of an ingress node port
// that is not a port number or of a listen address that is no IP address.
[[nodiscard]] Result<std::string> clusterDeclaration(const Release& release);

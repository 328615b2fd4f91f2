#pragma once

#include <string>

#include "internal/release.h"
#include "utils/error.h"

// Creates the release's kind cluster from its values file (cluster name, scheme,
// host port) on the pinned node image, sets its registry mirror, rewrites the kube
// config kind merged its entry into (the previous file kept as its backup),
// selects its context and starts its node. Returns the first stopping error.
[[nodiscard]] Status Create_Cluster(const Release& release);

// Deletes the kind cluster the release's values file names when kind lists it,
// else says "nothing to remove: no cluster <name>"; returns kind's error.
[[nodiscard]] Status Delete_Cluster(const Release& release);

// What the release's cluster is made from: kind's configuration (node image and
// port mappings included) and the node's registry host file, one text; returns
// the refusal of an ingress node port that is not a port number.
[[nodiscard]] Result<std::string> clusterDeclaration(const Release& release);

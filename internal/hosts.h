#pragma once

#include <string>

#include "utils/error.h"

// Maps `host` to 127.0.0.1 in /etc/hosts: takes the host name off every line
// that names it (a line left naming no host goes; comments and other names stay),
// then appends "127.0.0.1 <host>", the previous content kept in /etc/hosts.bak.
// Returns the edit's error. For an invalid host name it prints why and leaves
// the file as it is.
[[nodiscard]] Status mapHostToLocal(const std::string& host);

// Maps `host` as mapHostToLocal does for the kind cluster on this host (no
// kubeContext in the values file); for a cluster elsewhere prints that the
// file is left unchanged.
[[nodiscard]] Status mapHostForLocalCluster(const std::string& host,
                                            const std::string& kubeContext);

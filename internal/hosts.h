#pragma once

#include <string>

// Maps `host` to 127.0.0.1 in /etc/hosts: removes the lines that end in exactly
// that host (keeping the previous content in /etc/hosts.bak), then appends an
// empty line and "127.0.0.1 <host>". Failures of either edit are ignored. For
// an invalid host name it prints why and leaves the file as it is.
void mapHostToLocal(const std::string& host);

// Maps `host` to 127.0.0.1 as mapHostToLocal does, but only when the current
// kube context is on this host (the kind cluster `clusterName` or a loopback
// server); otherwise, or when the context cannot be read, prints why the file
// is left unchanged.
void mapHostForLocalCluster(const std::string& host, const std::string& clusterName);

#pragma once

#include <string>
#include <string_view>

// True for a host name of RFC 1123 labels: letters, digits and hyphens, 1 to 63
// characters each, no hyphen at either end, joined by dots, 253 characters at most.
bool isValidHostName(std::string_view host);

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

#pragma once

#include <string>

// The node ports of the ingress proxy's plain and secure entry points that a
// values file names (traefik.ports.web.nodePort, traefik.ports.websecure.nodePort).
struct IngressNodePorts {
  std::string web;
  std::string websecure;
};

// Reads the node ports from the values file at `path`; a port the file does not
// name as a scalar (or a file that cannot be read or parsed) gives the empty text.
IngressNodePorts readIngressNodePorts(const std::string& path);

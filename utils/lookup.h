#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

// One value found by Extract.
struct Field {
  std::string value;
  bool found = false;
};

// The text of the top-level key `key` of the values-file text `content`, read
// as Helm 3 and 4 read it (readValuesYaml): the one YAML document's mapping (an
// empty file is an empty one), the last of duplicate keys winning, merge keys
// applied. Null gives the empty text, found. Refuses what readValuesYaml
// refuses, and a value that is no text: a mapping, a list, an unquoted scalar
// Helm reads as a boolean or as a number it would print otherwise (`yes`,
// `0x10`, `1e3`, `08080`), a tag other than !!str, or a text holding a NUL; a
// decimal number without a leading zero, below 100000, stands as written.
[[nodiscard]] Result<Field> Extract(std::string_view content, std::string_view key);

// The top-level settings of a release's values file, the node ports of the
// ingress proxy's plain and secure entry points it names
// (traefik.ports.web.nodePort, traefik.ports.websecure.nodePort; empty when not
// named), and which of its passwords are the values template's built-in ones.
struct ReleaseSettings {
  std::string clusterName;
  std::string scheme;
  std::string hostPort;
  std::string host;
  std::string webNodePort{};
  std::string websecureNodePort{};
  std::string kubeContext{};  // the kube context of a cluster elsewhere; empty for the kind cluster
  std::string waitTimeout{};  // how long a release command waits for it; empty: the default
  std::string registryPort{};   // host port of the registry beside the kind cluster
  std::string listenAddress{};  // where kind publishes the host port
  // The password settings that hold the values template's built-in defaults,
  // by their paths ("mongodb.auth.rootPassword").
  std::vector<std::string> builtInPasswords{};
};

// "<folder>/<release>-values.yaml", joined as the texts stand.
std::string valuesFilePath(const std::string& folder, const std::string& release);

// The settings of the values file at `path`, each what Extract gives, a missing
// key giving the empty text (the node ports are read the same way below
// traefik.ports); nothing when there is no such file (ENOENT, ENOTDIR). Refuses
// a file that is there but cannot be read, naming it and the reason ("read
// ./dev-values.yaml: Is a directory", "open ./dev-values.yaml: not a regular
// file", one over 16 MiB), and, naming the file, what Extract refuses.
[[nodiscard]] Result<std::optional<ReleaseSettings>> readReleaseSettings(const std::string& path);

// The settings of a release without a values file: velmora, http, 80, the default host.
ReleaseSettings defaultReleaseSettings();

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "utils/error.h"

// One value found by Extract.
struct Field {
  std::string value;
  bool found = false;
};

// The text of the top-level key `key` of the values-file text `content`, read
// as Helm reads it: the one YAML document's mapping (an empty file is an empty
// one), the last of duplicate keys winning. Null gives the empty text, found.
// Refuses content Helm would not read as one mapping (a syntax error, several
// documents, a list or a scalar at the top, a merge key) and a value that is
// no text: a mapping, a list, or an unquoted scalar Helm reads as a boolean or
// as a number it would print otherwise (`yes`, `0x10`, `1e3`, `08080`); a
// decimal number without a leading zero, below 100000, stands as written.
[[nodiscard]] Result<Field> Extract(std::string_view content, std::string_view key);

// The four top-level settings of a release's values file, and the node ports of
// the ingress proxy's plain and secure entry points it names
// (traefik.ports.web.nodePort, traefik.ports.websecure.nodePort; empty when not named).
struct ReleaseSettings {
  std::string clusterName;
  std::string scheme;
  std::string hostPort;
  std::string host;
  std::string webNodePort{};
  std::string websecureNodePort{};
};

// A setting a command cannot do without.
enum class Need { ClusterName, HostPort };

// "<folder>/<release>-values.yaml", joined as the texts stand.
std::string valuesFilePath(const std::string& folder, const std::string& release);

// Reads the release's values file, once per run (a second call takes the
// settings of the first): when it cannot be read every setting takes its
// built-in default (velmora, http, 80, the default host); when it can, each takes
// what Extract gives, a missing key giving the empty text (the node ports are read
// the same way below traefik.ports). Refuses, naming the
// file, what Extract refuses, a `needed` key ("clusterName", "hostPort") that is
// missing or empty, and a host port that is not a number from 1 to 65535.
[[nodiscard]] Result<ReleaseSettings> readReleaseSettings(const std::string& folder,
                                                        const std::string& release,
                                                        std::initializer_list<Need> needed = {});

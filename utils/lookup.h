#pragma once

#include <string>
#include <string_view>

// One value found by Extract.
struct Field {
  std::string value;
  bool found = false;
};

// Finds the first "<key>: " in `content` outside comment lines (plain,
// case-sensitive, blind to nesting) and returns the rest of that line as YAML
// reads a simple value: without a trailing comment (white space, then "#"),
// trimmed of white space, without one pair of enclosing quotes.
Field Extract(std::string_view content, std::string_view key);

// The four top-level settings of a release's values file.
struct ReleaseSettings {
  std::string clusterName;
  std::string scheme;
  std::string hostPort;
  std::string host;
};

// "<folder>/<release>-values.yaml", joined as the texts stand.
std::string valuesFilePath(const std::string& folder, const std::string& release);

// Reads the release's values file: when it cannot be read every setting takes its
// built-in default (velmora, http, 80, the default host); when it can, each takes
// what Extract gives, a missing key giving the empty text.
ReleaseSettings readReleaseSettings(const std::string& folder, const std::string& release);

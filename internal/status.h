#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/lookup.h"

// The error Show_Status returns for a release that is not ready: its report
// already ends on these words, so the run ends 1 without repeating them.
inline constexpr std::string_view kNotReady = "not ready";

// Where the platform answers: "<scheme>://<host>", with ":<hostPort>" unless it
// is the scheme's default port (80 for http, 443 for https) or empty.
std::string platformAddress(const ReleaseSettings& settings);

// Reads the release's values file, asks kind, docker, kubectl and helm about the
// cluster, its kube context "kind-<clusterName>" and the release `release` in
// `ns` (each a read-only probe), and prints the report: as text, or as one JSON
// document when `output` is "json". Returns kNotReady when anything is not ready,
// the values file's refusal, or the error of a tool's output that is not its JSON.
// A plan shows the probes and prints no report.
[[nodiscard]] Status Show_Status(const std::string& folder, const std::string& release,
                                 const std::string& ns, const std::string& output);

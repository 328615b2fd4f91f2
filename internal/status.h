#pragma once

#include <string>
#include <string_view>

#include "internal/release.h"
#include "internal/status_report.h"
#include "utils/error.h"

// The error Show_Status returns for a release that is not ready: its report
// already ends on these words, so the run ends 1 without repeating them.
inline constexpr std::string_view kNotReady = "not ready";

// Runs status's read-only probes for the release (kind and docker only for its
// kind cluster) and returns what they printed, and why each that failed did.
StatusInputs probeStatus(const Release& release);

// Asks kind and docker about the release's kind cluster (not for a release
// elsewhere), kubectl and helm about its kube context and the release in its
// namespace (each a read-only probe), and prints the report: as text, or as one
// JSON document when `output` is "json". Returns kNotReady when anything is not
// ready, or the error of a tool's output that is not its JSON. A plan shows the
// probes and prints no report.
[[nodiscard]] Status Show_Status(const Release& release, const std::string& output);

#pragma once

#include <string_view>

#include "utils/settings.h"

// A cluster-wide add-on installed beside the release: its release name and
// namespace, its chart as `<repository>/<chart>`, the pinned chart version and
// the settings its install passes.
struct AddOn {
  std::string_view release;
  std::string_view ns;
  std::string_view chart;
  std::string_view version;
  std::string_view settings;

  // The chart's own name, as `helm list` prints it before "-<version>".
  std::string_view chartName() const { return chart.substr(chart.find('/') + 1); }
};

// The add-ons, in the order they are installed. cert-manager brings its own CRDs;
// argo-workflows the minimal CRDs its chart carries: its default full ones come
// from a hook Job that downloads them at install time.
inline constexpr AddOn kAddOns[] = {
    {"cert-manager", "cert-manager", "jetstack/cert-manager", settings::kCertManagerVersion,
     " --set crds.enabled=true"},
    {"argo-workflows", "argo", "argo/argo-workflows", settings::kArgoWorkflowsVersion,
     " --set crds.full=false"},
};

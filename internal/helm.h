#pragma once

#include <string>

#include "utils/error.h"

// Makes and fills the chart folder, fetches the chart's dependencies, installs
// the add-ons, installs or upgrades the release with its values file and maps
// its host in /etc/hosts. Returns the first stopping error.
[[nodiscard]] Status Create_Helm(const std::string& folder, const std::string& release,
                                 const std::string& ns);

// Upgrades the release from a fresh chart folder; returns the upgrade's error.
[[nodiscard]] Status Upgrade_Helm(const std::string& folder, const std::string& release,
                                  const std::string& ns);

// Uninstalls the release and deletes its namespace in the background; always succeeds.
[[nodiscard]] Status Delete_Helm(const std::string& release, const std::string& ns);

// Installs helm with its publisher's install script and shows its version.
[[nodiscard]] Status Install_Helm();

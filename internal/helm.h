#pragma once

#include <string>

#include "utils/error.h"

// Makes and fills the chart folder (its dependencies come unpacked with it),
// installs the add-ons, installs or upgrades the release with its values file and
// maps its host in /etc/hosts. Returns the first stopping error (a values file that
// is a FIFO or a device, refused before anything runs; the chart folder's creation,
// the extraction, the auth key pair, the release command).
[[nodiscard]] Status Create_Helm(const std::string& folder, const std::string& release,
                                 const std::string& ns);

// Upgrades the release from a fresh chart folder; returns the refusal of a values
// file that is a FIFO or a device, or the error of the folder's creation, of the
// extraction, of the auth key pair or of the upgrade.
[[nodiscard]] Status Upgrade_Helm(const std::string& folder, const std::string& release,
                                  const std::string& ns);

// Uninstalls the release and, when the namespace is a valid namespace name,
// deletes it in the background (otherwise says so); always succeeds.
[[nodiscard]] Status Delete_Helm(const std::string& release, const std::string& ns);

// Installs helm with its publisher's install script and shows its version;
// returns the script's error.
[[nodiscard]] Status Install_Helm();

// Registers the add-ons' chart repositories and installs the add-ons, ignoring
// every failure.
void installAddOns();

// Installs or upgrades the release from a fresh chart folder with its values
// file; returns the values file's refusal or the folder's, the extraction's, the
// auth key pair's or helm's error.
[[nodiscard]] Status deployRelease(const std::string& folder, const std::string& release,
                                   const std::string& ns);

#pragma once

#include <string>

#include "internal/release.h"
#include "utils/error.h"

// Makes and fills the chart folder (its dependencies come unpacked with it),
// installs the add-ons, installs or upgrades the release with its values file
// (waiting for it), maps its host in /etc/hosts and checks it is ready
// (waitedFor). Returns the first stopping error (a waitTimeout that is no
// duration, the chart folder's creation, the extraction, the auth key pair, an
// add-on, the release command, waitedFor).
[[nodiscard]] Status Create_Helm(const Release& release);

// Upgrades the release from a fresh chart folder, waiting for it; returns the
// refusal of a waitTimeout that is no duration, the error of the folder's
// creation, of the extraction, of the auth key pair, or waitedFor's.
[[nodiscard]] Status Upgrade_Helm(const Release& release);

// On the release's kube context, when the kube configuration has it: uninstalls
// the release when helm lists it and deletes the namespace when it is there,
// saying "nothing to remove: no release <release>" (no context, no namespace)
// for what is not there. Returns the failure of a probe, of the uninstall or of
// the deletion.
[[nodiscard]] Status Delete_Helm(const Release& release);

// After the release's helm command, which returned `helm`: reads the release
// with status's probes and readStatus. Success when helm succeeded and the
// release is deployed with every workload ready; else "release dev in dev not
// ready: helm: <helm's error>; <notReadyText>" (" after helm's wait of 10m" when
// helm succeeded), or helm's error alone when its state cannot be read or shows
// nothing not ready. A plan shows the probes and returns `helm`.
[[nodiscard]] Status waitedFor(const Release& release, Status helm);

// Installs the pinned Helm release for `arch` from its published archive, checked
// against its published checksum before anything is installed; returns the
// download's, the install's error, or "helm does not run after its install: ..."
// when helm then fails to show its version.
[[nodiscard]] Status Install_Helm(const std::string& arch);

// Registers the add-ons' chart repositories (their failures ignored: the install
// that needs one says so), then installs or upgrades the cluster-wide add-ons on
// `context` at their pinned versions, waiting for each; a second run finds them
// installed. cert-manager brings its own CRDs. Stops at the first add-on that
// fails: "add-on cert-manager not installed: exit status 1: <helm's last error line>".
[[nodiscard]] Status installAddOns(const std::string& context);

// Installs or upgrades the release from a fresh chart folder with its values
// file on the release's kube context, helm waiting for it up to the values
// file's waitTimeout; returns the refusal of a waitTimeout that is no duration,
// the folder's, the extraction's, the auth key pair's or helm's error (with
// helm's reason). waitedFor then tells whether the release is ready.
[[nodiscard]] Status deployRelease(const Release& release);

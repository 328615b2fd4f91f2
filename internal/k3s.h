#pragma once

#include "utils/error.h"

// Downloads the k3s install script and only then uninstalls k3s, removes its
// files and reinstalls it; copies its kube config into the user's. Returns the
// download's or the install's error, the service status's, or the last chmod's.
[[nodiscard]] Status Install_K3S();

// Copies the k3s kube config into ~/.kube/config; returns the last chmod's error.
[[nodiscard]] Status Create_K3S();

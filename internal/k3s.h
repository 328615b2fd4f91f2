#pragma once

#include "utils/error.h"

// Downloads the k3s install script and only then uninstalls k3s, removes its
// files and reinstalls it without Traefik and ServiceLB; merges its kube config
// into the user's. Returns the download's or the install's error, the service
// status's, or the last chmod's.
[[nodiscard]] Status Install_K3S();

// Merges k3s's cluster, user and context, named "k3s" and selected, into the
// user's kube config (made 0700 / 0600, the file as the run found it kept as its
// backup); returns the rewrite's error, or that of the final chmod of the kube config.
[[nodiscard]] Status Create_K3S();

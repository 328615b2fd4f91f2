#pragma once

#include "utils/error.h"

// Reinstalls k3s from scratch and copies its kube config into the user's.
[[nodiscard]] Status Install_K3S();

// Copies the k3s kube config into ~/.kube/config; returns the last chmod's error.
[[nodiscard]] Status Create_K3S();

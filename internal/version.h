#pragma once

#include "utils/error.h"

// Prints tq-k8s's own version, the embedded chart's and the pinned versions of
// what it installs and deploys, one "<name> <version>" line each; always succeeds.
[[nodiscard]] Status Show_Version();

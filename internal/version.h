#pragma once

#include "utils/error.h"

// Prints tq-k8s's own version, the commit it was built from ("unknown" outside a
// git clone), the embedded chart's version and the pinned versions of what it
// installs and deploys, one "<name> <version>" line each; always succeeds.
[[nodiscard]] Status Show_Version();

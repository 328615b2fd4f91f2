#pragma once

#include <string>

#include "utils/error.h"

// Renders "<folder>/<release>-values.yaml" from the values template with the
// environment file `confFile` (none when empty); returns generateConfig's error.
[[nodiscard]] Status Create_Values(const std::string& folder, const std::string& release,
                                   const std::string& confFile);

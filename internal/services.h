#pragma once

#include <string>

#include "utils/error.h"

// Clones or pulls every service repository and builds it with make, the
// cluster's address and credentials exported. Returns the first failing
// clone's or build's error.
[[nodiscard]] Status buildService(const std::string& folder, const std::string& release,
                                  const std::string& branch, const std::string& target);

// buildService when `build` is on; success at once when it is off.
[[nodiscard]] Status Create_Service(const std::string& folder, const std::string& release,
                                    const std::string& branch, const std::string& target,
                                    bool build);

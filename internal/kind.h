#pragma once

#include <string>

#include "utils/error.h"

// Installs kind for `arch`: the release `version` into /usr/local/bin/kind, or
// with the toolchain at "latest" when the version is empty. Returns the error of
// the release download or of its checksum check.
[[nodiscard]] Status Install_Kind(const std::string& arch, const std::string& version);

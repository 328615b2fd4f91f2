#pragma once

#include <string>

#include "utils/error.h"

// Installs kind for `arch`: the release `version` into /usr/local/bin/kind, or
// with the toolchain at "latest" when the version is empty. Returns the error of
// the first step that fails: the download or its checksum check (the error
// names the file: "kind-linux-amd64 not downloaded, or not the file its
// published checksum names: exit status 1"), making it
// executable, moving it into place, or the toolchain's install.
[[nodiscard]] Status Install_Kind(const std::string& arch, const std::string& version);

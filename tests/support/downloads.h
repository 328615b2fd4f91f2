#pragma once

#include <map>
#include <string>

#include "support/sandbox.h"

// Makes the sandbox's curl save the content `files` holds for the address it is
// given wherever its -o option points ("-o FILE" or "-fLo FILE"), and exit 0. An
// address missing from `files` saves nothing and exits 22, as curl -f does on
// an HTTP error.
void fakeDownloads(Sandbox& sandbox, const std::map<std::string, std::string>& files);

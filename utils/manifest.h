#pragma once

#include <map>
#include <string>

// The platform chart's dependencies from the asset tree's Chart.yaml: name to
// repository address. Empty when the manifest cannot be read or decoded.
std::map<std::string, std::string> ExtractRepo();

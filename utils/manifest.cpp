#include "utils/manifest.h"

std::map<std::string, std::string> ExtractRepo() { return {}; }

#include "internal/extract.h"

Status ExtractTrees(const std::string&, const std::string&) { return std::nullopt; }

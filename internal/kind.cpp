#include "internal/kind.h"

Status Install_Kind(const std::string&, const std::string&) { return std::nullopt; }

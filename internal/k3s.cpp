#include "internal/k3s.h"

Status Install_K3S() { return std::nullopt; }

Status Create_K3S() { return std::nullopt; }

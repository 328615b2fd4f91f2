#include "internal/helm.h"

Status Create_Helm(const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}

Status Upgrade_Helm(const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}

Status Delete_Helm(const std::string&, const std::string&) { return std::nullopt; }

Status Install_Helm() { return std::nullopt; }

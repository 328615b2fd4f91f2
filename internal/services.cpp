#include "internal/services.h"

Status buildService(const std::string&, const std::string&, const std::string&,
                    const std::string&) {
  return std::nullopt;
}

Status Create_Service(const std::string& folder, const std::string& release,
                      const std::string& branch, const std::string& target, bool build) {
  if (!build) return std::nullopt;
  return buildService(folder, release, branch, target);
}

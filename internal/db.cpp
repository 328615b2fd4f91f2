#include "internal/db.h"

Status Create_DB(const std::optional<std::string>&, const std::string&, const std::string&,
                 const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}

Status Upgrade_DB(const std::optional<std::string>&, const std::string&, const std::string&,
                  const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}

Status Delete_DB(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&) {
  return std::nullopt;
}

Result<std::string> getMongoPod(const std::string&) { return {}; }

std::vector<std::string> getFileNames(const std::string&) { return {}; }

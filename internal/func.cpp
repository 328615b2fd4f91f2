#include "internal/func.h"

Status Start(const std::string&, const std::string&, const std::string&, const std::string&, bool,
             const std::string&) {
  return std::nullopt;
}

Status Stop(const std::string&, const std::string&, const std::string&) { return std::nullopt; }

Status Install_Func(const std::string&, const std::string&) { return std::nullopt; }

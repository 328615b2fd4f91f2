#include "internal/values.h"

Status Create_Values(const std::string&, const std::string&, const std::string&) {
  return std::nullopt;
}

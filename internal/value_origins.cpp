/*
 * Builds a setting's error text, prefixed with its position if one is recorded.
 */
#include "internal/value_origins.h"

Error valueError(const ValueOrigins& origins, std::string_view name, const std::string& reason) {
  std::string text;
  // The map's default comparator takes only std::string keys, hence the copy.
  if (auto line = origins.lines.find(std::string(name)); line != origins.lines.end())
    text = origins.file + ":" + std::to_string(line->second) + ": ";
  return Error{text.append(name).append(": ").append(reason)};
}

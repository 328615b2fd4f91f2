#pragma once

#include <map>
#include <string>
#include <string_view>

#include "utils/error.h"

// Where the values being rendered came from: the environment file's name as
// printed and the line that set each of its names. A value from elsewhere (the
// release name) has no line.
struct ValueOrigins {
  std::string file;
  std::map<std::string, size_t> lines;
};

// The error about the value of variable `name`: "<name>: <reason>", after
// "<file>:<line>: " when the environment file set it.
Error valueError(const ValueOrigins& origins, std::string_view name, const std::string& reason);

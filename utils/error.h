#pragma once

#include <optional>
#include <string>
#include <utility>

// A failure carried as a value: the text the user sees after "ERROR ".
struct Error {
  std::string text;
};

// Absent on success.
using Status = std::optional<Error>;

inline Status fail(std::string text) { return Error{std::move(text)}; }

// A value together with the error that ended its production; the value may be
// partial when the error is set (an environment file read up to a bad line).
template <class T>
struct Result {
  T value{};
  Status error;
};

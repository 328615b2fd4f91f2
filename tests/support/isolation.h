#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/sandbox.h"

// How a child process ended and what it reported.
struct ChildEnd {
  int status = 0;  // as waitpid gives it
  std::string report;
};

// Runs `body` in a forked child, so that it may change its limits, filters,
// identity or signal handling without touching the test's, and returns what
// `body` reported; the report is empty when the child did not return from it.
ChildEnd inChild(const std::function<std::string()>& body);

// Runs `scenario` in a child that sees the sandbox's working folder as a fresh
// tmpfs of `size` (such as "64m") in a mount namespace of its own, and returns
// its report. Without the rights to make one, returns nothing and the reason
// in `why`.
std::optional<std::string> onSmallDisk(const Sandbox& sandbox, const std::string& size,
                                       const std::function<std::string()>& scenario,
                                       std::string& why);

// Fills the file system that holds `folder` by writing zeros to `folder`/filler
// until no room is left.
void fillDisk(const std::string& folder);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

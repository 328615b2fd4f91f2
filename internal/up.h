#pragma once

#include <string>

#include "utils/error.h"

// What one `up` is asked for: the release's files and the build's options.
struct UpRequest {
  std::string folder, release, ns, branch, target, jobs;
  bool build = false;
};

// Brings the release's cluster, add-ons, service builds (with `build`), release
// and host mapping to what its files declare, changing only what differs from
// what the cluster and the tools answer (the record of earlier runs helps, never
// wins). Prints one line per step saying what it found and what it does, then
// "up: <changed> of <steps> steps changed, <seconds> s". A plan takes each
// probe's answer from the record. Returns the values file's or the build
// options' refusal before anything runs, else the first failing step's error
// after its name: "cluster velmora: exit status 1".
[[nodiscard]] Status Up(const UpRequest& request);

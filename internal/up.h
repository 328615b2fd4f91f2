#pragma once

#include <string>

#include "internal/release.h"
#include "internal/services.h"
#include "utils/error.h"

// Brings the release's cluster, add-ons, service builds (with the request's
// build), release and host mapping to what its files declare (for a release on a
// cluster elsewhere only its add-ons and the release, touching nothing on this host), changing only
// what differs from what the cluster and the tools answer (the record of earlier runs helps, never
// wins). Prints one line per step saying what it found and what it does, then
// "up: <changed> of <steps> steps changed, <seconds> s". A plan takes each
// probe's answer from the record. Returns the build options' refusal before
// anything runs, else the first failing step's error after its name: "cluster
// velmora: exit status 1".
[[nodiscard]] Status Up(const Release& release, const BuildRequest& build);

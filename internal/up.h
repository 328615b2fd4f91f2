#pragma once

#include <string>

#include "internal/release.h"
#include "internal/services.h"
#include "utils/error.h"

// Brings the release's cluster, add-ons, service builds (with the request's
// build), release and host mapping to what its files declare (for a release on a
// cluster elsewhere only its add-ons and the release, touching nothing on this
// host), changing only what differs from what the tools answer; their probes run
// side by side, each with a time limit. The record of earlier runs saves probes
// it cannot make (the built commits, the deployed values), never decides a
// deletion: up deletes nothing, and a node of another image or other ports than
// declared stops the run, saying how to apply the declaration, as a registry
// container of another image or ports does. The registry beside the kind cluster
// is completed in place, and its tags say which builds are there. Holds the
// release's locks (internal/run_lock.h). Prints one line per step saying what it
// found and what it does, then "up: <changed> of <steps> steps changed, <seconds>
// s". A plan takes each probe's answer from the record and says so. Returns the
// build options' refusal or the lock's before anything runs, else the first
// failing step's error after its name: "cluster velmora: exit status 1",
// "add-ons: not deployed at their pins after the install: cert-manager status failed".
[[nodiscard]] Status Up(const Release& release, const BuildRequest& build);

// Records what up would after finding the release as it is: for start, which has
// just made it, so that the next up changes nothing. Runs up's probes, records
// what matches the files and prints nothing but a record it cannot write.
void recordObserved(const Release& release, const BuildRequest& build);

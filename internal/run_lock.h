#pragma once

#include "internal/release.h"
#include "utils/error.h"

// Runs that change one working folder (its ./velmora-chart) or one cluster take
// turns: each holds a lock for the rest of the run (flock(2) on a file of mode
// 0600 under the state folder "lock", which the kernel releases when the process
// ends, however it ends), and a second run is refused at once, naming the
// holder's process. A plan takes no lock: it changes nothing. Without a state
// folder (no absolute HOME) there is no lock to take.

// Holds the working folder's lock; returns "the working folder <path> is in use
// by another run: pid <pid> (<its command line>); try again once it has ended",
// or the lock file's error.
[[nodiscard]] Status lockWorkingFolder();

// Holds the working folder's lock and the lock of the release's cluster (the kind
// cluster's name, or the kube context of a cluster elsewhere); returns the first
// refusal or error.
[[nodiscard]] Status lockRelease(const Release& release);

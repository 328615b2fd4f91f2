#pragma once

#include <string>

#include "internal/release.h"
#include "internal/services.h"
#include "utils/error.h"

// The sequences number their steps on standard error: "[2/6] create cluster
// velmora" as one begins, then "[2/6] done in 14.2 s" or "[2/6] failed after 3.1
// s: <error>"; a dry run prints no step lines.

// Tears the release and its cluster down, refreshes the kube config from k3s,
// creates the cluster, builds the services when the request's build is on
// and deploys the release, records what it made as up would (recordObserved),
// then prints on standard error "started <release> in <seconds> s: <address>
// (tq-k8s status -r <release> shows its state)". Returns the release's lock's
// refusal (internal/run_lock.h) before anything runs, else the error of the
// step that stopped it, after the step's command: "create cluster: exit status 1".
[[nodiscard]] Status Start(const Release& release, const BuildRequest& build);

// Removes the release and deletes the cluster; succeeds whatever they return (on
// a host with nothing deployed both fail as expected) once it holds the
// release's locks, whose refusal it returns before anything runs.
[[nodiscard]] Status Stop(const Release& release);

// Installs k3s, kind and helm whatever each returns; returns the first error,
// after its step's command: "install kind: exit status 22".
[[nodiscard]] Status Install_Func(const std::string& arch, const std::string& version);

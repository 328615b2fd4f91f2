#pragma once

// The state of a release read from what kind, docker, helm and kubectl printed,
// and its two listings. Nothing here starts a process.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"

// Why each probe that failed failed: its error and the tool's last error line
// ("exit status 1: Error: kubernetes cluster unreachable: ..."); empty for one
// that ran well, was not run, or failed without a word.
struct ProbeFailures {
  std::string kindClusters, nodeState, helmStatus, helmList, workloads, pods;
  std::string builtImages{};  // the read of the built images' file
};

// What the tools printed; each optional text is absent when its command failed
// or was not run. statusCommands gives the commands.
struct StatusInputs {
  std::string clusterName;                  // the values file's clusterName
  std::optional<std::string> kindClusters;  // one cluster name a line
  std::optional<std::string> nodeState;     // the node container's state: "running", "exited" …
  std::string context;                      // the kube context the commands use
  bool contextKnown = false;                // the kube configuration holds that context
  std::string release, ns;
  std::optional<std::string> helmStatus;  // the release as JSON
  std::optional<std::string> helmList;    // every release of every namespace as JSON
  std::optional<std::string> workloads;   // a List of the namespace's workloads as JSON
  std::optional<std::string> pods;        // a List of the namespace's pods as JSON
  std::vector<std::string> addresses;     // where the platform answers
  ProbeFailures failures{};
  // The kind cluster's built images by values section (readBuiltImages); absent
  // for a release elsewhere.
  std::optional<std::map<std::string, std::string>> builtImages{};
};

// The argument list of each command whose output StatusInputs carries.
struct StatusCommands {
  std::vector<std::string> kindClusters, nodeState, helmStatus, helmList, workloads, pods;
};

// The commands for the cluster `clusterName`, the kube context `context` and the
// release `release` in the namespace `ns`.
StatusCommands statusCommands(const std::string& clusterName, const std::string& context,
                              const std::string& release, const std::string& ns);

struct ClusterState {
  std::string name;
  std::optional<bool> exists;        // absent: kind could not list its clusters
  std::optional<std::string> state;  // the node container's state; absent: not known
  bool counts = false;               // the context is this cluster's: it must run
};

struct ReleaseState {
  std::string name, ns;
  std::optional<bool> found;  // absent: helm could not tell
  std::string status;         // deployed, failed, pending-install …
  int64_t revision = 0;       // 0: not known
  std::string chart;          // <name>-<version>; "" when not known
  std::string lastDeployed;   // as helm prints it; "" when not known
};

// Why one container (or, with no container, the pod itself) is not ready.
struct PodIssue {
  std::string pod;
  std::string container;  // "" for the pod as a whole: scheduling, eviction, readiness
  std::string reason, message;
  struct Termination {
    std::string reason, message;
    int64_t exitCode = 0;
  };
  std::optional<Termination> lastTermination{};  // a restarting container's last end
  std::string image{};                           // the container's image; "" for the pod
};

struct WorkloadState {
  std::string kind, name;  // Deployment, StatefulSet or DaemonSet
  int64_t readyReplicas = 0, desiredReplicas = 0;
  bool rolledOut = true;  // no pod of an older template is left (Deployments)
  bool ready = false;
  std::vector<PodIssue> issues{};  // for a workload not ready: its pods not ready
  std::string image{};             // a Deployment's first container's image
};

// The image a service's Deployment runs, and the one built for it, if any.
struct ServiceImage {
  std::string service, image;  // tq-auth, localhost:5001/tq-auth:<commit>
  std::optional<std::string> built;
};

struct AddOnState {
  std::string name, ns;
  bool installed = false;
  std::string status, chart;
};

struct StatusReport {
  ClusterState cluster;
  std::string context;
  bool contextKnown = false;
  ReleaseState release;
  std::optional<std::vector<WorkloadState>> workloads;  // absent: kubectl failed
  bool podsKnown = false;                               // the pods could be read
  std::optional<std::vector<AddOnState>> addOns;        // absent: helm list failed
  std::vector<std::string> addresses;
  bool ready = false;        // everything above is as a successful start leaves it
  ProbeFailures failures{};  // the inputs' own
  // Each tq-* Deployment's image beside its built one, in the workloads' order;
  // absent for a release elsewhere or when the workloads are not known.
  std::optional<std::vector<ServiceImage>> images{};
};

// Reads the tools' outputs. An error names the command whose output is not the
// JSON it prints ("helm status dev -n dev … printed no release: <reason>").
[[nodiscard]] Result<StatusReport> readStatus(const StatusInputs& inputs);

// The add-ons, in kAddOns's order, from what `helm list` (statusCommands'
// helmList on `context`) printed; an error names that command, as readStatus's.
[[nodiscard]] Result<std::vector<AddOnState>> readAddOns(const std::string& context,
                                                         const std::string& helmList);

// True when the release is deployed and each of its workloads is ready: what a
// release command waits for (the cluster and the add-ons have their own steps).
bool releaseReady(const StatusReport& report);

// What keeps the release from being ready, in the listing's words, one clause
// each, joined by "; ": the release's status, each workload not ready with its
// pods' issues; then, for an image a pod cannot pull, how to serve it.
std::string notReadyText(const StatusReport& report);

// The report for people, one item a line (each service's image as "image tq-auth:
// <image> (built)", "(not the built <image>)" or "(no build)"), every text from the cluster printed
// so that it cannot forge a line or a terminal escape; ends with a line break.
std::string statusText(const StatusReport& report);

// The report as one JSON document on one line, ending with a line break: valid
// UTF-8 (an invalid byte read as U+FFFD), every character that does not print as
// itself escaped.
std::string statusJson(const StatusReport& report);

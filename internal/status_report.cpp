/*
 * Turns the captured output of kind, docker, helm and kubectl into one StatusReport and decides
 * whether it counts as ready. readStatus reads the release from helm status first, lets the helm
 * listing add to it, groups the pods' issues by owning workload, and then reads the workloads,
 * which take their issues out of that map. Readiness is worked out last, from the finished report.
 * An absent input leaves its part of the report at its default, while output of the wrong shape
 * ends the reading with an error that names the command, beside the report filled so far.
 */
#include "internal/status_report.h"

#include <charconv>
#include <initializer_list>
#include <map>
#include <utility>

#include "internal/add_ons.h"
#include "internal/built_images.h"
#include "utils/text.h"
#include "utils/values_yaml.h"

namespace {

std::string commandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) {
    if (!text.empty()) text += " ";
    text += printedName(word);
  }
  return text;
}

// "<command> printed no <what>: <reason>".
Error shapeError(const std::vector<std::string>& command, const std::string& what,
                 const std::string& reason) {
  return Error{commandText(command) + " printed no " + what + ": " + reason};
}

// The node at `path` below `node`; an absent node when a step is missing or no object.
YamlNode field(const YamlNode& node, std::initializer_list<const char*> path) {
  YamlNode at = node;
  // A missing step needs no check, since a key looked up in an absent node gives an absent node
  // again. An empty path gives `node` itself.
  for (const char* key : path) at = at[key];
  return at;
}

std::string textOf(const YamlNode& node, std::initializer_list<const char*> path) {
  return field(node, path).text();
}

// The integer at `path`: `fallback` when it is missing or null, absent when it is no integer.
std::optional<int64_t> countOf(const YamlNode& node, std::initializer_list<const char*> path,
                               int64_t fallback = 0) {
  const YamlNode at = field(node, path);
  // Tested before the scalar check so that a missing count is a value and not an error: Kubernetes
  // leaves readyReplicas out of a status while it is zero.
  if (at.isNull()) return fallback;
  if (!at.isScalar()) return std::nullopt;
  const std::string text = at.text();
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "3x" parses as 3 with `end` at
  // the x; comparing `end` refuses it. Empty text and a number beyond 64 bits set `error`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The elements of the array at `path`; none when it is missing or no array.
std::vector<YamlNode> arrayAt(const YamlNode& node, std::initializer_list<const char*> path) {
  return field(node, path).items();
}

// The elements of `items`, each an object; a null node has none.
Result<std::vector<YamlNode>> objectsIn(const YamlNode& items) {
  // A null `items` passes as an empty list. That case comes from listObjects, because arrayObjects
  // has already insisted on a list.
  if (!items.isNull() && !items.isList()) return {{}, Error{"it holds no array of items"}};
  std::vector<YamlNode> objects = items.items();
  for (const YamlNode& item : objects) {
    // One element of another type rejects the whole list, so the readers further down can look up
    // fields in an item without testing it first.
    if (!item.isMap()) return {{}, Error{"an item is not a JSON object"}};
  }
  return {std::move(objects), std::nullopt};
}

// The objects of the JSON array `text`, as helm lists releases.
Result<std::vector<YamlNode>> arrayObjects(const std::string& text) {
  Result<YamlNode> document = readYaml(text);
  if (document.error) return {{}, document.error};
  if (!document.value.isList()) return {{}, Error{"the output is not a JSON array"}};
  return objectsIn(document.value);
}

// The items of the List `text`, as kubectl prints what it gets.
Result<std::vector<YamlNode>> listObjects(const std::string& text) {
  Result<YamlNode> document = readYaml(text);
  if (document.error) return {{}, document.error};
  if (!document.value.isMap()) return {{}, Error{"the output is not a JSON object"}};
  return objectsIn(field(document.value, {"items"}));
}

// The first condition of that type decides. A pod without the condition, or with status "Unknown",
// gives false for both "True" and "False", so a false answer for "True" does not mean that the
// condition is "False".
bool conditionIs(const YamlNode& pod, const std::string& type, const std::string& status) {
  for (const YamlNode& condition : arrayAt(pod, {"status", "conditions"})) {
    if (textOf(condition, {"type"}) == type) return textOf(condition, {"status"}) == status;
  }
  return false;
}

// Meant for a type that conditionIs has just found in the same pod, as in issuesOf; without such a
// condition the result is an issue with no pod name. The container stays "" because the issue
// concerns the pod as a whole.
PodIssue conditionIssue(const YamlNode& pod, const std::string& type) {
  for (const YamlNode& condition : arrayAt(pod, {"status", "conditions"})) {
    if (textOf(condition, {"type"}) == type)
      return {textOf(pod, {"metadata", "name"}), "", textOf(condition, {"reason"}),
              textOf(condition, {"message"}), std::nullopt};
  }
  return {};
}

PodIssue::Termination terminationOf(const YamlNode& terminated) {
  return {textOf(terminated, {"reason"}), textOf(terminated, {"message"}),
          countOf(terminated, {"exitCode"}).value_or(0)};
}

// Why the pod is not ready: its own reason (an eviction), each waiting or failed
// container's, else its scheduling or its readiness condition, else its phase.
std::vector<PodIssue> issuesOf(const YamlNode& pod) {
  const std::string name = textOf(pod, {"metadata", "name"});
  // A reason on the pod itself, such as "Evicted", settles the matter: the containers' states are
  // then not looked at.
  if (std::string reason = textOf(pod, {"status", "reason"}); !reason.empty())
    return {{name, "", reason, textOf(pod, {"status", "message"}), std::nullopt}};
  std::vector<PodIssue> issues;
  // Init containers come first because they run first, so the issues follow the order in which the
  // pod starts.
  for (const char* list : {"initContainerStatuses", "containerStatuses"}) {
    for (const YamlNode& container : arrayAt(pod, {"status", list})) {
      PodIssue issue{name, textOf(container, {"name"}), "", "", std::nullopt};
      issue.image = textOf(container, {"image"});
      const YamlNode waiting = field(container, {"state", "waiting"});
      const YamlNode terminated = field(container, {"state", "terminated"});
      const YamlNode last = field(container, {"lastState", "terminated"});
      // A crash-looping container is waiting, with a reason such as CrashLoopBackOff, and its exit
      // code is found under lastState. That is why the last termination is added to the waiting
      // reason here.
      if (waiting.isMap()) {
        issue.reason = textOf(waiting, {"reason"});
        issue.message = textOf(waiting, {"message"});
        if (last.isMap()) issue.lastTermination = terminationOf(last);
      } else if (terminated.isMap() && countOf(terminated, {"exitCode"}).value_or(1) != 0) {
        // The issue gets a fixed reason; the container's own one, such as "OOMKilled", is kept in
        // lastTermination with the exit code.
        issue.reason = "Terminated";
        issue.lastTermination = terminationOf(terminated);
      } else {
        // A running container, even one that is not ready yet, and one that ended with exit code
        // 0, such as a finished init container, give no issue. If no container gives one, the
        // pod's conditions below explain it.
        continue;
      }
      issues.push_back(std::move(issue));
    }
  }
  if (!issues.empty()) return issues;
  // Scheduling is asked before readiness because it is the earlier cause: a pod without a node
  // cannot become ready.
  if (conditionIs(pod, "PodScheduled", "False")) return {conditionIssue(pod, "PodScheduled")};
  if (conditionIs(pod, "Ready", "False")) return {conditionIssue(pod, "Ready")};
  // With neither condition "False", the phase, for example "Pending", serves as the reason. So a
  // pod passed to this function yields at least one issue.
  return {{name, "", textOf(pod, {"status", "phase"}), "", std::nullopt}};
}

using WorkloadKey = std::pair<std::string, std::string>;  // kind, name

// The workload that controls `pod`: a ReplicaSet's name is its Deployment's, a
// dash and a template hash that holds no dash.
WorkloadKey ownerOf(const YamlNode& pod) {
  for (const YamlNode& owner : arrayAt(pod, {"metadata", "ownerReferences"})) {
    // A pod may list several owners, but Kubernetes allows one controller among them. The boolean
    // is compared as text.
    if (textOf(owner, {"controller"}) != "true") continue;
    std::string kind = textOf(owner, {"kind"}), name = textOf(owner, {"name"});
    if (kind != "ReplicaSet") return {kind, name};
    // The last dash is the one to cut at, since the Deployment's name may hold dashes:
    // "dev-tq-auth-7c9f" gives "dev-tq-auth".
    const size_t dash = name.rfind('-');
    return {"Deployment", dash == std::string::npos ? std::string() : name.substr(0, dash)};
  }
  // A pod without a controller is filed under an empty kind and name, which no workload asks for,
  // because workloadOf gives a state for three named kinds.
  return {};
}

// The issues of every pod not ready, by the workload that controls it.
std::map<WorkloadKey, std::vector<PodIssue>> podIssues(const std::vector<YamlNode>& pods) {
  std::map<WorkloadKey, std::vector<PodIssue>> issues;
  for (const YamlNode& pod : pods) {
    // A pod that succeeded has ended and will not be ready again, so it is no issue. A pod whose
    // Ready condition is missing or "Unknown" goes on to issuesOf.
    if (conditionIs(pod, "Ready", "True") || textOf(pod, {"status", "phase"}) == "Succeeded")
      continue;
    // Pods with the same controller share one entry, so a Deployment with two failing pods
    // collects the issues of both, in the order of the listing.
    std::vector<PodIssue>& into = issues[ownerOf(pod)];
    for (PodIssue& issue : issuesOf(pod)) into.push_back(std::move(issue));
  }
  return issues;
}

// The replica counts of a Deployment, StatefulSet or DaemonSet; absent for
// another kind, an error for a count that is no integer.
Result<std::optional<WorkloadState>> workloadOf(const YamlNode& item) {
  WorkloadState workload{textOf(item, {"kind"}), textOf(item, {"metadata", "name"})};
  std::optional<int64_t> desired, ready;
  if (workload.kind == "Deployment") {
    const auto containers = arrayAt(item, {"spec", "template", "spec", "containers"});
    if (!containers.empty()) workload.image = textOf(containers.front(), {"image"});
    // Kubernetes takes one replica when the spec names none, hence the fallback of 1. An explicit
    // 0 stays 0, and such a workload is ready with no pods.
    desired = countOf(item, {"spec", "replicas"}, 1);
    ready = countOf(item, {"status", "readyReplicas"});
    auto updated = countOf(item, {"status", "updatedReplicas"});
    auto total = countOf(item, {"status", "replicas"});
    auto generation = countOf(item, {"metadata", "generation"});
    auto observed = countOf(item, {"status", "observedGeneration"});
    if (!desired || !updated || !total || !generation || !observed)
      return {{}, Error{"a count of Deployment " + printedName(workload.name) + " is no integer"}};
    // With 3 desired, 3 updated and 4 in total, one pod of the older template is still there and
    // the rollout is not over. The generation test matters just after a change: until the
    // controller has observed the new spec, the other counts describe the previous one.
    workload.rolledOut = *updated >= *desired && *total <= *updated && *observed >= *generation;
  } else if (workload.kind == "StatefulSet") {
    desired = countOf(item, {"spec", "replicas"}, 1);
    ready = countOf(item, {"status", "readyReplicas"});
  } else if (workload.kind == "DaemonSet") {
    // A DaemonSet has no replica count in its spec; the number of nodes that should run it takes
    // that place. With no matching node both counts are 0 and it is ready.
    desired = countOf(item, {"status", "desiredNumberScheduled"});
    ready = countOf(item, {"status", "numberReady"});
  } else {
    return {};
  }
  if (!desired || !ready)
    return {
        {},
        Error{"a count of " + workload.kind + " " + printedName(workload.name) + " is no integer"}};
  workload.desiredReplicas = *desired;
  workload.readyReplicas = *ready;
  // Enough ready pods do not suffice for a Deployment, since some may be of the older template.
  // For the other two kinds rolledOut keeps its default of true and the counts decide.
  workload.ready = *ready >= *desired && workload.rolledOut;
  return {std::move(workload), std::nullopt};
}

// The release from `helm status -o json`.
Status readRelease(const std::string& text, ReleaseState& release) {
  Result<YamlNode> document = readYaml(text);
  if (document.error) return document.error;
  if (!document.value.isMap() || !field(document.value, {"info"}).isMap())
    return Error{"the output is no JSON object with an info object"};
  // A missing version reads as 0, the value for a revision not known. `release` is first written
  // after this check, so a refused document leaves it untouched.
  std::optional<int64_t> revision = countOf(document.value, {"version"});
  if (!revision) return Error{"its version is no integer"};
  release.found = true;
  release.status = textOf(document.value, {"info", "status"});
  release.revision = *revision;
  release.lastDeployed = textOf(document.value, {"info", "last_deployed"});
  // Helm strips the chart from this output; an older one printed it.
  const std::string chart = textOf(document.value, {"chart", "metadata", "name"});
  // Without a chart name the field stays empty for mergeListed to fill.
  if (!chart.empty())
    release.chart = chart + "-" + textOf(document.value, {"chart", "metadata", "version"});
  return std::nullopt;
}

// The release's chart from `helm list -o json`, and the rest when helm status
// failed: then the listing alone tells whether the release is there.
void mergeListed(const std::vector<YamlNode>& listed, ReleaseState& release) {
  // Taken before the loop, which sets `found` itself. It decides whether the listing supplies the
  // chart alone or also the status, the revision and the time.
  const bool statusRead = release.found == true;
  for (const YamlNode& entry : listed) {
    // The listing covers all namespaces, and a release name may occur in several, so both must
    // match.
    if (textOf(entry, {"name"}) != release.name || textOf(entry, {"namespace"}) != release.ns)
      continue;
    release.found = true;
    release.chart = textOf(entry, {"chart"});
    if (statusRead) return;
    release.status = textOf(entry, {"status"});
    // helm list prints the revision as a string, which countOf reads like a number; text that is
    // no integer becomes 0, not known.
    release.revision = countOf(entry, {"revision"}).value_or(0);
    release.lastDeployed = textOf(entry, {"updated"});
    return;
  }
  // If helm status was read, its answer stands even when the listing lacks the release. Otherwise
  // a listing without it turns "not known" into "not there".
  if (!statusRead) release.found = false;
}

// The result has one entry for each add-on of kAddOns, in that order, whether or not it is listed;
// one without a match in both name and namespace stays marked as not installed.
std::vector<AddOnState> addOnsOf(const std::vector<YamlNode>& listed) {
  std::vector<AddOnState> addOns;
  for (const AddOn& pinned : kAddOns) {
    const std::string name(pinned.release), ns(pinned.ns);
    AddOnState addOn{name, ns, false, "", ""};
    for (const YamlNode& entry : listed) {
      if (textOf(entry, {"name"}) != name || textOf(entry, {"namespace"}) != ns) continue;
      addOn = {name, ns, true, textOf(entry, {"status"}), textOf(entry, {"chart"})};
    }
    addOns.push_back(std::move(addOn));
  }
  return addOns;
}

// The Deployments, StatefulSets and DaemonSets of the List `text`, each not
// ready with the issues of its pods.
Result<std::vector<WorkloadState>> workloadsOf(
    const std::string& text, std::map<WorkloadKey, std::vector<PodIssue>>& issues) {
  auto items = listObjects(text);
  if (items.error) return {{}, items.error};
  std::vector<WorkloadState> workloads;
  for (const YamlNode& item : items.value) {
    auto workload = workloadOf(item);
    if (workload.error) return {{}, workload.error};
    if (!workload.value) continue;
    // The issues are moved out of the map, which works because a kind and name occur once in a
    // namespace. A workload without recorded pod issues gets an empty list.
    if (!workload.value->ready)
      workload.value->issues = std::move(issues[{workload.value->kind, workload.value->name}]);
    workloads.push_back(std::move(*workload.value));
  }
  return {std::move(workloads), std::nullopt};
}

// The image of each Deployment "<release>-tq-<service>" that runs a built image,
// beside the image built for it.
std::vector<ServiceImage> serviceImages(const std::vector<WorkloadState>& workloads,
                                        const std::string& release,
                                        const std::map<std::string, std::string>& built) {
  std::vector<ServiceImage> images;
  // The dash is part of the prefix so that release "dev" does not match "devel-tq-auth". From
  // "dev-tq-auth" it leaves the service "tq-auth".
  const std::string prefix = release + "-";
  for (const WorkloadState& workload : workloads) {
    if (workload.kind != "Deployment" || !workload.name.starts_with(prefix)) continue;
    const std::string service = workload.name.substr(prefix.size());
    const std::string_view section = serviceSection(service);
    // A Deployment whose service has no section is left out of the list, whereas one that has a
    // section but no built image is listed with `built` absent.
    if (section.empty()) continue;
    ServiceImage image{service, workload.image, std::nullopt};
    if (auto at = built.find(std::string(section)); at != built.end()) image.built = at->second;
    images.push_back(std::move(image));
  }
  return images;
}

// Compares whole trimmed lines, so "dev" is not found in a listing that holds just "dev-2".
bool clusterExists(const std::string& listing, const std::string& name) {
  size_t begin = 0;
  // A last line without a line break ends at the end of the text; `begin` then becomes size + 1,
  // which stops the loop. At `begin` equal to size, an empty last line is compared once.
  while (begin <= listing.size()) {
    size_t end = listing.find('\n', begin);
    if (end == std::string::npos) end = listing.size();
    if (trimSpace(std::string_view(listing).substr(begin, end - begin)) == name) return true;
    begin = end + 1;
  }
  return false;
}

}  // namespace

bool releaseReady(const StatusReport& report) {
  if (report.release.found != true || report.release.status != "deployed") return false;
  // An absent list means that the workloads are not known, which is not ready; an empty list
  // passes, as nothing in it is unready.
  if (!report.workloads) return false;
  for (const WorkloadState& workload : *report.workloads) {
    if (!workload.ready) return false;
  }
  return true;
}

namespace {

// Stricter than releaseReady: it also asks for a known context, for deployed add-ons and, if the
// context belongs to the kind cluster, for a running node. Whatever could not be read counts as
// not ready. The images play no part.
bool everythingReady(const StatusReport& report) {
  const ClusterState& cluster = report.cluster;
  if (cluster.counts && (cluster.exists != true || cluster.state != "running")) return false;
  if (!report.contextKnown || report.release.found != true) return false;
  if (report.release.status != "deployed" || !report.workloads || !report.addOns) return false;
  for (const WorkloadState& workload : *report.workloads) {
    if (!workload.ready) return false;
  }
  for (const AddOnState& addOn : *report.addOns) {
    if (!addOn.installed || addOn.status != "deployed") return false;
  }
  return true;
}

}  // namespace

StatusCommands statusCommands(const std::string& clusterName, const std::string& context,
                              const std::string& release, const std::string& ns) {
  // The lists fill the members of StatusCommands by position, and all have the same type, so a
  // changed order would compile and pair commands with the wrong outputs. The state flags of helm
  // list make it show pending and uninstalling releases too, which its default leaves out.
  return {
      {"kind", "get", "clusters"},
      {"docker", "inspect", "-f", "{{.State.Status}}", clusterName + "-control-plane"},
      {"helm", "status", release, "-n", ns, "--kube-context", context, "-o", "json"},
      {"helm", "list", "-A", "--deployed", "--failed", "--pending", "--uninstalling",
       "--kube-context", context, "-o", "json"},
      {"kubectl", "get", "deployments,statefulsets,daemonsets", "-n", ns, "--context", context,
       "-o", "json"},
      {"kubectl", "get", "pods", "-n", ns, "--context", context, "-o", "json"},
  };
}

Result<StatusReport> readStatus(const StatusInputs& in) {
  // Nothing is run with these; they give the error texts below the command that belongs to the
  // output.
  const StatusCommands commands = statusCommands(in.clusterName, in.context, in.release, in.ns);
  StatusReport report;
  ClusterState& cluster = report.cluster;
  cluster.name = in.clusterName;
  // kind names its context after the cluster: for the cluster "dev" it is "kind-dev". With another
  // context the cluster's state is still reported but does not affect readiness.
  cluster.counts = in.context == "kind-" + in.clusterName;
  if (in.kindClusters) cluster.exists = clusterExists(*in.kindClusters, in.clusterName);
  // docker ends its output with a line break, which would defeat the comparison with "running".
  if (in.nodeState) cluster.state = trimSpace(*in.nodeState);
  report.context = in.context;
  report.contextKnown = in.contextKnown;
  report.addresses = in.addresses;
  report.failures = in.failures;
  report.release.name = in.release;
  report.release.ns = in.ns;

  if (in.helmStatus) {
    if (Status error = readRelease(*in.helmStatus, report.release))
      return {std::move(report), shapeError(commands.helmStatus, "release", error->text)};
  }
  if (in.helmList) {
    auto listed = arrayObjects(*in.helmList);
    if (listed.error)
      return {std::move(report), shapeError(commands.helmList, "releases", listed.error->text)};
    // Has to follow readRelease, whose result in `found` tells the merge how much to take over.
    mergeListed(listed.value, report.release);
    report.addOns = addOnsOf(listed.value);
  }
  // Filled before the workloads are read, because workloadsOf takes the issues from it. Without
  // the pods' output it stays empty, and podsKnown tells that case from pods without issues.
  std::map<WorkloadKey, std::vector<PodIssue>> issues;
  if (in.pods) {
    auto pods = listObjects(*in.pods);
    if (pods.error)
      return {std::move(report), shapeError(commands.pods, "List of pods", pods.error->text)};
    issues = podIssues(pods.value);
    report.podsKnown = true;
  }
  if (in.workloads) {
    auto workloads = workloadsOf(*in.workloads, issues);
    if (workloads.error)
      return {std::move(report),
              shapeError(commands.workloads, "List of workloads", workloads.error->text)};
    report.workloads = std::move(workloads.value);
    // Stays absent unless both the workloads and the built images are known, since each entry
    // compares the two.
    if (in.builtImages)
      report.images = serviceImages(*report.workloads, in.release, *in.builtImages);
  }
  // Comes last because it reads the parts set above. The error returns leave `ready` false.
  report.ready = everythingReady(report);
  return {std::move(report), std::nullopt};
}

Result<std::vector<AddOnState>> readAddOns(const std::string& context,
                                           const std::string& helmList) {
  auto listed = arrayObjects(helmList);
  // The helm list command depends on the context alone, so empty strings do for the other
  // arguments when the error names it.
  if (listed.error)
    return {
        {},
        shapeError(statusCommands("", context, "", "").helmList, "releases", listed.error->text)};
  return {addOnsOf(listed.value), std::nullopt};
}

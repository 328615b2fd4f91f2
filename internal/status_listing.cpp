// The two listings of a StatusReport: lines for people and JSON for scripts.

#include <algorithm>
#include <cstdint>

#include "internal/add_on_state.h"
#include "internal/status_report.h"
#include "utils/text.h"

namespace {

// The texts that are not empty, joined by ": ".
std::string joined(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    // The separator depends on what is already written, not on the position: {"", "x"} gives "x"
    // and two empty parts give an empty text.
    if (!part.empty()) text += (text.empty() ? "" : ": ") + part;
  }
  return text;
}

// Changes the ASCII letters A to Z only and does not depend on the locale; other bytes, those of
// UTF-8 sequences included, stay as they are.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// "<tool> failed: <why>" when the probe said why, else `unknown`.
std::string failedProbe(const std::string& tool, const std::string& why,
                        const std::string& unknown) {
  // `unknown` comes back unchanged, so a caller words it to fit the same place in the line as
  // "<tool> failed: ...".
  return why.empty() ? unknown : tool + " failed: " + printedName(why);
}

// Goes from the least known to the most: not asked, existence unknown, not found, found without a
// state, and last the state itself. Each early return guards the optional that a later line
// dereferences.
std::string clusterLine(const ClusterState& cluster, const ProbeFailures& failures) {
  // A release elsewhere runs on no kind cluster of this host: kind and docker were not asked.
  if (!cluster.counts) return "cluster: not on this host (the release's kube context is elsewhere)";
  std::string line = "cluster " + printedName(cluster.name) + ": ";
  // An absent `exists` means that the probe gave no answer; false, tested next, means that it
  // answered and the cluster is not there. The two must stay apart in the report.
  if (!cluster.exists)
    return line + failedProbe("kind get clusters", failures.kindClusters,
                              "not known (kind get clusters failed)");
  if (!*cluster.exists) return line + "not found";
  // The tool's name carries the word "found" here, so the line reads "found, docker inspect
  // failed: <why>" and still tells that the cluster exists.
  if (!cluster.state)
    return line + failedProbe("found, docker inspect", failures.nodeState,
                              "found, its node's state not known");
  return line + printedName(*cluster.state);
}

std::string releaseLine(const ReleaseState& release, const ProbeFailures& failures) {
  std::string line =
      "release " + printedName(release.name) + " in " + printedName(release.ns) + ": ";
  // A failure of helm list is named before one of helm status. In that branch the reason is not
  // empty, so the empty fallback text is not used.
  if (!release.found)
    return line + (failures.helmList.empty()
                       ? failedProbe("helm status", failures.helmStatus, "not known (helm failed)")
                       : failedProbe("helm list", failures.helmList, ""));
  if (!*release.found) return line + "not found";
  line += release.status.empty() ? "status not known" : printedName(release.status);
  if (release.revision > 0) line += ", revision " + std::to_string(release.revision);
  if (!release.chart.empty()) line += ", chart " + printedName(release.chart);
  if (!release.lastDeployed.empty()) line += ", deployed " + printedName(release.lastDeployed);
  return line;
}

std::string issueLine(const PodIssue& issue) {
  std::string line = printedName(issue.pod);
  if (!issue.container.empty()) line += " (" + printedName(issue.container) + ")";
  line += ": " + joined({printedName(issue.reason), printedName(issue.message)});
  // With neither reason nor message, joined() has nothing to add and the line would end at the
  // colon; "not ready" fills that place.
  if (issue.reason.empty() && issue.message.empty()) line += "not ready";
  // The previous exit shows why a container keeps restarting, which the current reason alone may
  // not. The exit code is written even without a reason: "; last exit: Error, exit code 1:
  // <message>", or "; last exit: exit code 1".
  if (const auto& last = issue.lastTermination) {
    const std::string code = "exit code " + std::to_string(last->exitCode);
    line += "; last exit: " +
            joined({last->reason.empty() ? code : printedName(last->reason) + ", " + code,
                    printedName(last->message)});
  }
  return line;
}

// "deployment tq-front 0/1 ready", with ", rollout not finished" while one is.
std::string workloadLine(const WorkloadState& workload) {
  std::string line = printedName(lowered(workload.kind)) + " " + printedName(workload.name) + " " +
                     std::to_string(workload.readyReplicas) + "/" +
                     std::to_string(workload.desiredReplicas) + " ready";
  // The counts do not settle this: a workload may show 3/3 ready while its rollout is still under
  // way, so `rolledOut` is reported on its own.
  if (!workload.rolledOut) line += ", rollout not finished";
  return line;
}

// Writes a summary line, then a line for each workload, and below those that are not ready what is
// known of their pods. When the workloads could not be read, one line says so in place of a count
// of 0 of 0.
void addWorkloads(std::string& text, const StatusReport& report) {
  const std::string ns = printedName(report.release.ns);
  if (!report.workloads) {
    text +=
        "workloads in " + ns + ": " +
        failedProbe("kubectl get", report.failures.workloads, "not known (kubectl get failed)") +
        "\n";
    return;
  }
  size_t ready = 0;
  for (const WorkloadState& workload : *report.workloads) ready += workload.ready ? 1 : 0;
  text += "workloads in " + ns + ": " + std::to_string(ready) + " of " +
          std::to_string(report.workloads->size()) + " ready\n";
  for (const WorkloadState& workload : *report.workloads) {
    text += "  " + workloadLine(workload) + "\n";
    // Issues of a ready workload are not listed in the text; jsonWorkload writes them regardless
    // of readiness.
    if (workload.ready) continue;
    // Both texts follow "its pods" directly, so one begins with ": " and the other with a space.
    // Without this line an empty list of issues would look as if the pods had been examined.
    if (!report.podsKnown)
      text += "    its pods" +
              failedProbe(": kubectl get pods", report.failures.pods,
                          " not known (kubectl get pods failed)") +
              "\n";
    for (const PodIssue& issue : workload.issues) text += "    " + issueLine(issue) + "\n";
  }
}

// "image tq-auth: <image> (built)", "(not the built <image>)" or "(no build)".
void addImages(std::string& text, const StatusReport& report) {
  // Absent images give no line at all, while an absent list of workloads or add-ons is reported as
  // not known.
  if (!report.images) return;
  for (const ServiceImage& each : *report.images) {
    text += "image " + printedName(each.service) + ": " + printedName(each.image) + " (";
    // Tested first because without the built images' file a missing `built` proves nothing and
    // must not be shown as "no build".
    if (!report.failures.builtImages.empty())
      text += "built images not known: " + printedName(report.failures.builtImages);
    else if (!each.built)
      text += "no build";
    else if (*each.built == each.image)
      text += "built";
    else
      text += "not the built " + printedName(*each.built);
    text += ")\n";
  }
}

// An absent list means that helm list gave no answer, which differs from an add-on that was looked
// for and is not installed.
void addAddOns(std::string& text, const StatusReport& report) {
  if (!report.addOns) {
    text += "add-ons: " +
            failedProbe("helm list", report.failures.helmList, "not known (helm list failed)") +
            "\n";
    return;
  }
  for (const AddOnState& addOn : *report.addOns) {
    text += "add-on " + printedName(addOn.name) + " in " + printedName(addOn.ns) + ": ";
    if (!addOn.installed) {
      text += "not installed\n";
      continue;
    }
    text += printedName(addOn.status);
    if (!addOn.chart.empty()) text += ", chart " + printedName(addOn.chart);
    // An empty way out means there is nothing to advise for this status, and the line then ends
    // after the chart.
    if (const std::string way = helmWayOut(addOn.name, addOn.ns, addOn.status); !way.empty())
      text += "; once no helm command holds it: " + way;
    text += "\n";
  }
}

std::string jsonBool(bool value) { return value ? "true" : "false"; }

// Writes null for "not known", so that a script can tell it from false. The dereferenced value is
// a plain bool and picks the overload above, so this does not call itself.
std::string jsonBool(std::optional<bool> value) { return value ? jsonBool(*value) : "null"; }

// One object from its members: pairs of a key and a value already in JSON.
std::string jsonObject(std::initializer_list<std::pair<const char*, std::string>> members) {
  // Values are inserted unescaped: a caller passes text through jsonText first, while numbers,
  // null and nested objects go in as they are. {"a", "1"} and {"b", "null"} give {"a":1,"b":null}.
  // A length of 1 means that only the brace is written, so no comma is due.
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ",";
    out.append(jsonText(key)).append(":").append(value);
  }
  return out + "}";
}

// `convert` must return finished JSON for one item. No items give [], which callers keep apart
// from the null they write for a list that is not known.
template <class T, class Convert>
std::string jsonArray(const std::vector<T>& items, Convert convert) {
  std::string out = "[";
  for (const T& item : items) {
    if (out.size() > 1) out += ",";
    out += convert(item);
  }
  return out + "]";
}

// A container without an earlier exit has null for lastTermination. The issue's image is not part
// of the object; only notReadyText uses it.
std::string jsonIssue(const PodIssue& issue) {
  std::string last = "null";
  if (const auto& end = issue.lastTermination)
    last = jsonObject({{"reason", jsonText(end->reason)},
                       {"message", jsonText(end->message)},
                       {"exitCode", std::to_string(end->exitCode)}});
  return jsonObject({{"pod", jsonText(issue.pod)},
                     {"container", jsonText(issue.container)},
                     {"reason", jsonText(issue.reason)},
                     {"message", jsonText(issue.message)},
                     {"lastTermination", last}});
}

std::string jsonWorkload(const WorkloadState& workload) {
  return jsonObject({{"kind", jsonText(workload.kind)},
                     {"name", jsonText(workload.name)},
                     {"readyReplicas", std::to_string(workload.readyReplicas)},
                     {"desiredReplicas", std::to_string(workload.desiredReplicas)},
                     {"rolledOut", jsonBool(workload.rolledOut)},
                     {"ready", jsonBool(workload.ready)},
                     {"issues", jsonArray(workload.issues, jsonIssue)}});
}

// The probes that failed with why, by the StatusInputs member each fills; empty
// when none did.
std::vector<std::pair<const char*, std::string>> failedProbes(const ProbeFailures& failures) {
  std::vector<std::pair<const char*, std::string>> failed;
  // The first pair spells out the type that the other braced pairs take. It holds references, so
  // the reasons are not copied while the list is walked.
  for (const auto& [key, why] :
       {std::pair<const char*, const std::string&>{"kindClusters", failures.kindClusters},
        {"nodeState", failures.nodeState},
        {"helmStatus", failures.helmStatus},
        {"helmList", failures.helmList},
        {"workloads", failures.workloads},
        {"pods", failures.pods},
        {"builtImages", failures.builtImages}}) {
    // The reason is turned into JSON here, so statusJson appends it without quoting it again.
    if (!why.empty()) failed.emplace_back(key, jsonText(why));
  }
  return failed;
}

// An absent `built` compares unequal to any image, so isBuilt is then false and `built` is null.
// That the file could not be read shows only under "failures".
std::string jsonImage(const ServiceImage& image) {
  return jsonObject({{"service", jsonText(image.service)},
                     {"image", jsonText(image.image)},
                     {"built", image.built ? jsonText(*image.built) : "null"},
                     {"isBuilt", jsonBool(image.built == image.image)}});
}

std::string jsonAddOn(const AddOnState& addOn) {
  return jsonObject({{"name", jsonText(addOn.name)},
                     {"namespace", jsonText(addOn.ns)},
                     {"installed", jsonBool(addOn.installed)},
                     {"status", jsonText(addOn.status)},
                     {"chart", jsonText(addOn.chart)}});
}

}  // namespace

// Puts the parts in a fixed order, with the verdict as the last line. Show_Status returns
// kNotReady on the strength of that line, so the two wordings belong together.
std::string statusText(const StatusReport& report) {
  std::string text = clusterLine(report.cluster, report.failures) + "\n";
  text += "context " + printedName(report.context) +
          (report.contextKnown ? "" : ": not in the kube configuration") + "\n";
  text += releaseLine(report.release, report.failures) + "\n";
  addWorkloads(text, report);
  addImages(text, report);
  addAddOns(text, report);
  for (const std::string& address : report.addresses)
    text += "address " + printedName(address) + "\n";
  return text + (report.ready ? "ready\n" : "not ready\n");
}

// Writes the same report as statusText for scripts: one object on one line. What a probe could not
// tell is null rather than left out, so these keys are there in every run; only "failures" comes
// and goes.
std::string statusJson(const StatusReport& report) {
  const ClusterState& cluster = report.cluster;
  const ReleaseState& release = report.release;
  const std::string clusterJson =
      jsonObject({{"name", jsonText(cluster.name)},
                  {"exists", jsonBool(cluster.exists)},
                  {"state", cluster.state ? jsonText(*cluster.state) : "null"},
                  {"counts", jsonBool(cluster.counts)}});
  // A revision that is not above 0 becomes null, in step with releaseLine, which leaves it out.
  const std::string releaseJson =
      jsonObject({{"name", jsonText(release.name)},
                  {"namespace", jsonText(release.ns)},
                  {"found", jsonBool(release.found)},
                  {"status", jsonText(release.status)},
                  {"revision", release.revision > 0 ? std::to_string(release.revision) : "null"},
                  {"chart", jsonText(release.chart)},
                  {"lastDeployed", jsonText(release.lastDeployed)}});
  std::string json = jsonObject(
      {{"ready", jsonBool(report.ready)},
       {"cluster", clusterJson},
       {"context",
        jsonObject({{"name", jsonText(report.context)}, {"known", jsonBool(report.contextKnown)}})},
       {"release", releaseJson},
       {"workloads", report.workloads ? jsonArray(*report.workloads, jsonWorkload) : "null"},
       {"podsKnown", jsonBool(report.podsKnown)},
       {"addOns", report.addOns ? jsonArray(*report.addOns, jsonAddOn) : "null"},
       {"addresses", jsonArray(report.addresses, jsonText)},
       {"images", report.images ? jsonArray(*report.images, jsonImage) : "null"}});
  // Only a run with a failed probe has "failures": {"helmList": "exit status 1: ..."}.
  const auto failed = failedProbes(report.failures);
  if (!failed.empty()) {
    // jsonObject takes a list of members fixed in the source, so this one of varying length is
    // added by hand: the closing brace is taken off, the new member written, and "}}" closes both
    // objects.
    json.pop_back();
    json += ",\"failures\":{";
    for (size_t i = 0; i < failed.size(); ++i)
      json.append(i ? "," : "")
          .append(jsonText(failed[i].first))
          .append(":")
          .append(failed[i].second);
    json += "}}";
  }
  return json + "\n";
}

// Gathers the reasons in one line, joined by "; ": the release, then the workloads, then images
// that could not be pulled. The cluster and the add-ons add no clause, and the text is empty when
// no clause applies.
std::string notReadyText(const StatusReport& report) {
  std::vector<std::string> clauses, images;
  const ReleaseState& release = report.release;
  // Comparing the optional with true catches both an absent answer and a release that was not
  // found. A release that is found but has a status such as "failed" is named too.
  if (release.found != true || release.status != "deployed")
    clauses.push_back(releaseLine(release, report.failures));
  if (!report.workloads)
    clauses.push_back("workloads: " + failedProbe("kubectl get", report.failures.workloads,
                                                  "not known (kubectl get failed)"));
  // An absent list becomes an empty one, so the loop is skipped; the clause above has already
  // reported it.
  for (const WorkloadState& workload : report.workloads.value_or(std::vector<WorkloadState>{})) {
    if (workload.ready) continue;
    std::string clause = workloadLine(workload);
    for (const PodIssue& issue : workload.issues) {
      // Comparing addresses finds the first issue, which opens the parenthesis; later ones follow
      // a comma. This works only while `issue` is a reference into the vector.
      clause += (&issue == &workload.issues.front() ? " (" : ", ") + issueLine(issue);
      const bool pull = issue.reason == "ErrImagePull" || issue.reason == "ImagePullBackOff";
      // An image is kept once, in order of appearance: three pods that fail to pull the same image
      // lead to one piece of advice, not three.
      if (pull && !issue.image.empty() &&
          std::find(images.begin(), images.end(), issue.image) == images.end())
        images.push_back(issue.image);
    }
    if (!workload.issues.empty()) clause += ")";
    clauses.push_back(clause);
  }
  for (const std::string& image : images)
    clauses.push_back("no registry serves the image " + printedName(image) +
                      ": build it into the kind cluster's registry with -build, or render the "
                      "values with a REGISTRY_HOST that serves it");
  std::string text;
  for (const std::string& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
  return text;
}

// The two listings of a StatusReport: lines for people and JSON for scripts.

#include <cstdint>

#include "internal/status_report.h"
#include "utils/text.h"

namespace {

// The texts that are not empty, joined by ": ".
std::string joined(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!part.empty()) text += (text.empty() ? "" : ": ") + part;
  }
  return text;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string clusterLine(const ClusterState& cluster) {
  std::string line = "cluster " + printedName(cluster.name) + ": ";
  if (!cluster.exists) return line + "not known (kind get clusters failed)";
  if (!*cluster.exists) return line + "not found";
  if (!cluster.state) return line + "found, its node's state not known";
  return line + printedName(*cluster.state);
}

std::string releaseLine(const ReleaseState& release) {
  std::string line =
      "release " + printedName(release.name) + " in " + printedName(release.ns) + ": ";
  if (!release.found) return line + "not known (helm failed)";
  if (!*release.found) return line + "not found";
  line += release.status.empty() ? "status not known" : printedName(release.status);
  if (release.revision > 0) line += ", revision " + std::to_string(release.revision);
  if (!release.chart.empty()) line += ", chart " + printedName(release.chart);
  if (!release.lastDeployed.empty()) line += ", deployed " + printedName(release.lastDeployed);
  return line;
}

std::string issueLine(const PodIssue& issue) {
  std::string line = "    " + printedName(issue.pod);
  if (!issue.container.empty()) line += " (" + printedName(issue.container) + ")";
  line += ": " + joined({printedName(issue.reason), printedName(issue.message)});
  if (issue.reason.empty() && issue.message.empty()) line += "not ready";
  if (const auto& last = issue.lastTermination) {
    const std::string code = "exit code " + std::to_string(last->exitCode);
    line += "; last exit: " +
            joined({last->reason.empty() ? code : printedName(last->reason) + ", " + code,
                    printedName(last->message)});
  }
  return line;
}

void addWorkloads(std::string& text, const StatusReport& report) {
  const std::string ns = printedName(report.release.ns);
  if (!report.workloads) {
    text += "workloads in " + ns + ": not known (kubectl get failed)\n";
    return;
  }
  size_t ready = 0;
  for (const WorkloadState& workload : *report.workloads) ready += workload.ready ? 1 : 0;
  text += "workloads in " + ns + ": " + std::to_string(ready) + " of " +
          std::to_string(report.workloads->size()) + " ready\n";
  for (const WorkloadState& workload : *report.workloads) {
    text += "  " + printedName(lowered(workload.kind)) + " " + printedName(workload.name) + " " +
            std::to_string(workload.readyReplicas) + "/" +
            std::to_string(workload.desiredReplicas) + " ready";
    if (!workload.rolledOut) text += ", rollout not finished";
    text += "\n";
    if (workload.ready) continue;
    if (!report.podsKnown) text += "    its pods not known (kubectl get pods failed)\n";
    for (const PodIssue& issue : workload.issues) text += issueLine(issue) + "\n";
  }
}

void addAddOns(std::string& text, const StatusReport& report) {
  if (!report.addOns) {
    text += "add-ons: not known (helm list failed)\n";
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
    text += "\n";
  }
}

void appendHex4(std::string& out, uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// `text` as a JSON string: quotes, backslashes and every character that does not
// print as itself escaped, an invalid UTF-8 byte as U+FFFD.
std::string jsonText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t length;
    const char32_t rune = decodeRune(text, length);
    const std::string_view raw = text.substr(0, length);
    text.remove_prefix(length);
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (rune == kInvalidRune) {
      appendHex4(out, 0xFFFD);
    } else if (isPrintableRune(rune)) {
      out += raw;
    } else if (rune < 0x10000) {
      appendHex4(out, rune);
    } else {
      appendHex4(out, 0xD800 + ((rune - 0x10000) >> 10));
      appendHex4(out, 0xDC00 + ((rune - 0x10000) & 0x3FF));
    }
  }
  return out + "\"";
}

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string jsonBool(std::optional<bool> value) { return value ? jsonBool(*value) : "null"; }

// One object from its members: pairs of a key and a value already in JSON.
std::string jsonObject(std::initializer_list<std::pair<const char*, std::string>> members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ",";
    out.append(jsonText(key)).append(":").append(value);
  }
  return out + "}";
}

template <class T, class Convert>
std::string jsonArray(const std::vector<T>& items, Convert convert) {
  std::string out = "[";
  for (const T& item : items) {
    if (out.size() > 1) out += ",";
    out += convert(item);
  }
  return out + "]";
}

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

std::string jsonAddOn(const AddOnState& addOn) {
  return jsonObject({{"name", jsonText(addOn.name)},
                     {"namespace", jsonText(addOn.ns)},
                     {"installed", jsonBool(addOn.installed)},
                     {"status", jsonText(addOn.status)},
                     {"chart", jsonText(addOn.chart)}});
}

}  // namespace

std::string statusText(const StatusReport& report) {
  std::string text = clusterLine(report.cluster) + "\n";
  text += "context " + printedName(report.context) +
          (report.contextKnown ? "" : ": not in the kube configuration") + "\n";
  text += releaseLine(report.release) + "\n";
  addWorkloads(text, report);
  addAddOns(text, report);
  for (const std::string& address : report.addresses)
    text += "address " + printedName(address) + "\n";
  return text + (report.ready ? "ready\n" : "not ready\n");
}

std::string statusJson(const StatusReport& report) {
  const ClusterState& cluster = report.cluster;
  const ReleaseState& release = report.release;
  const std::string clusterJson =
      jsonObject({{"name", jsonText(cluster.name)},
                  {"exists", jsonBool(cluster.exists)},
                  {"state", cluster.state ? jsonText(*cluster.state) : "null"},
                  {"counts", jsonBool(cluster.counts)}});
  const std::string releaseJson =
      jsonObject({{"name", jsonText(release.name)},
                  {"namespace", jsonText(release.ns)},
                  {"found", jsonBool(release.found)},
                  {"status", jsonText(release.status)},
                  {"revision", release.revision > 0 ? std::to_string(release.revision) : "null"},
                  {"chart", jsonText(release.chart)},
                  {"lastDeployed", jsonText(release.lastDeployed)}});
  return jsonObject(
             {{"ready", jsonBool(report.ready)},
              {"cluster", clusterJson},
              {"context", jsonObject({{"name", jsonText(report.context)},
                                      {"known", jsonBool(report.contextKnown)}})},
              {"release", releaseJson},
              {"workloads", report.workloads ? jsonArray(*report.workloads, jsonWorkload) : "null"},
              {"podsKnown", jsonBool(report.podsKnown)},
              {"addOns", report.addOns ? jsonArray(*report.addOns, jsonAddOn) : "null"},
              {"addresses", jsonArray(report.addresses, jsonText)}}) +
         "\n";
}

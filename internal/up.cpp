#include "internal/up.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "internal/add_ons.h"
#include "internal/cluster.h"
#include "internal/helm.h"
#include "internal/hosts.h"
#include "internal/services.h"
#include "utils/assets.h"
#include "utils/files.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/settings.h"
#include "utils/text.h"
#include "utils/up_state.h"
#include "utils/values_yaml.h"

namespace {

// One run: the release, the build request, the record, the counts.
struct Run {
  const Release& release;
  const BuildRequest& build;
  UpRecord record;
  int steps = 0;
  int changed = 0;
};

// Prints a step's finding, counting it, and when it changes something.
void found(Run& run, const std::string& line, bool changes) {
  ++run.steps;
  if (changes) ++run.changed;
  printLine(line);
}

// The record's value of `key`, empty when it has none.
std::string recorded(const Run& run, const std::string& key) {
  auto at = run.record.find(key);
  return at == run.record.end() ? "" : at->second;
}

Status save(Run& run) { return writeUpRecord(run.release.name(), run.record); }

// A quiet read of the host; a plan answers with `planned`, what the record implies.
Result<std::string> probe(std::vector<std::string> argv, std::string planned) {
  HostCommand command = probeCommand(std::move(argv));
  command.planned = std::move(planned);
  return host().run(command);
}

// `error` after the name of the step that returned it.
Status inStep(const std::string& step, Status error) {
  if (error) error->text = step + ": " + error->text;
  return error;
}

bool hasLine(const std::string& text, const std::string& line) {
  for (const auto& each : splitLines(text))
    if (trimSpace(each) == line) return true;
  return false;
}

// The JSON `text` parsed, or an absent node for text that is none.
YamlNode parsedJson(const std::string& text) { return readYaml(text).value; }

std::string textAt(const YamlNode& node, const char* key) { return node[key].text(); }

// The digest of the embedded chart: every asset's name and content in table order.
std::string chartDigest() {
  std::string all;
  for (uint32_t i = 0; i < asset_index::nodeCount; ++i) {
    const AssetNode& node = asset_index::nodes[i];
    all += assetName(node);
    all += '\0';
    all += sha256Hex(assetContent(node));
  }
  return sha256Hex(all);
}

void forgetBuildsAndRelease(Run& run) {
  for (auto at = run.record.begin(); at != run.record.end();) {
    if (at->first.starts_with("build.") || at->first.starts_with("release."))
      at = run.record.erase(at);
    else
      ++at;
  }
}

// Kind's list of clusters, then the node's state: a missing cluster is created,
// one of another configuration than the recorded one recreated, a stopped node
// started. A new cluster holds no image and no release: their records go.
Status upCluster(Run& run) {
  const std::string& name = run.release.settings().clusterName;
  auto declared = clusterDeclaration(run.release);
  if (declared.error) return declared.error;
  const std::string digest = sha256Hex(declared.value);
  const std::string known = recorded(run, "cluster");
  auto listed = probe({"kind", "get", "clusters"}, known.empty() ? "" : name + "\n");
  if (listed.error) return fail("kind get clusters: " + listed.error->text);
  const bool present = hasLine(listed.value, name);
  if (!present || (!known.empty() && known != digest)) {
    found(run,
          "cluster " + name + ": " +
              (present ? "configuration changed, recreating" : "missing, creating"),
          true);
    if (present) {
      if (auto error = Delete_Cluster(run.release)) return error;
    }
    if (auto error = Create_Cluster(run.release)) return error;
    forgetBuildsAndRelease(run);
    run.record["cluster"] = digest;
    return save(run);
  }
  const std::string node = run.release.node();
  auto state = probe({"docker", "inspect", "-f", "{{.State.Status}}", node}, "running\n");
  const std::string status = state.error ? "" : trimSpace(state.value);
  if (status != "running") {
    found(run,
          "cluster " + name + ": node " + (status.empty() ? "not found" : status) + ", starting",
          true);
    if (auto error = Exec(programCommand({"docker", "start", node}))) return error;
  } else {
    found(run,
          "cluster " + name + (known.empty() ? ": no configuration recorded, kept" : ": unchanged"),
          false);
  }
  if (!known.empty()) return std::nullopt;
  run.record["cluster"] = digest;
  return save(run);
}

// What `helm list -A -o json` would print with every add-on at its pin.
std::string pinnedListing() {
  std::string json = "[";
  for (const AddOn& addOn : kAddOns) {
    if (json.size() > 1) json += ",";
    json += "{\"name\":\"" + std::string(addOn.release) + "\",\"namespace\":\"" +
            std::string(addOn.ns) + "\",\"chart\":\"" + std::string(addOn.chartName()) + "-" +
            std::string(addOn.version) + "\"}";
  }
  return json + "]";
}

// Installs the add-ons when one is missing or at another chart version than its pin.
Status upAddOns(Run& run) {
  const std::string pins = sha256Hex(pinnedListing());
  auto listed = probe({"helm", "list", "-A", "-o", "json", "--kube-context", run.release.context()},
                      recorded(run, "add-ons") == pins ? pinnedListing() : "[]");
  if (listed.error) return fail("helm list: " + listed.error->text);
  const YamlNode releases = parsedJson(listed.value);
  std::string differing;
  for (const AddOn& addOn : kAddOns) {
    std::string chart;
    if (releases.isList()) {
      for (const auto& release : releases.items()) {
        if (textAt(release, "name") == addOn.release && textAt(release, "namespace") == addOn.ns)
          chart = textAt(release, "chart");
      }
    }
    const std::string prefix = std::string(addOn.chartName()) + "-";
    std::string why;
    if (chart.empty())
      why = " missing";
    else if (chart != prefix + std::string(addOn.version))
      why = " at " + (chart.starts_with(prefix) ? chart.substr(prefix.size()) : chart) +
            " (pinned " + std::string(addOn.version) + ")";
    if (!why.empty())
      differing += (differing.empty() ? " " : ", ") + std::string(addOn.release) + why;
  }
  if (differing.empty()) {
    found(run, "add-ons: unchanged", false);
  } else {
    found(run, "add-ons:" + differing + ", installing", true);
    if (auto error = installAddOns(run.release.context())) return error;
  }
  if (recorded(run, "add-ons") == pins) return std::nullopt;
  run.record["add-ons"] = pins;
  return save(run);
}

// The commit `branch` points at in the repository's forge, empty when unknown.
std::string remoteCommit(const Run& run, const std::string& repo) {
  const std::string& branch = run.build.branch;
  const std::string known = recorded(run, "build." + repo + ".commit");
  auto listed = probe({"git", "ls-remote", std::string(settings::kForge) + "/core/" + repo + ".git",
                       "refs/heads/" + branch},
                      known.empty() ? "" : known + "\trefs/heads/" + branch + "\n");
  if (listed.error) return "";
  std::istringstream words(listed.value);
  std::string commit;
  words >> commit;
  return commit;
}

void recordBuild(Run& run, const std::string& repo, const std::string& commit,
                 const std::string& options) {
  run.record["build." + repo + ".commit"] = commit;
  run.record["build." + repo + ".options"] = options;
}

// Rebuilds each repository whose branch points at another commit than at its
// last recorded build, or whose branch or targets changed; records each success.
// With -j above 1 the findings come first, then the builds, that many at once.
Status upBuilds(Run& run) {
  const std::string options = sha256Hex(run.build.branch + '\0' + run.build.target);
  const size_t jobs = buildsAtOnce(run.build.jobs);
  const bool parallel = jobs > 1 && !host().plans();
  std::vector<std::string_view> stale;
  std::vector<std::string> commits;
  for (std::string_view name : serviceRepositories()) {
    const std::string repo(name);
    const std::string commit = remoteCommit(run, repo);
    const std::string built = recorded(run, "build." + repo + ".commit");
    std::string why;
    if (built.empty())
      why = "no build recorded, building";
    else if (commit.empty())
      why = "commit of " + run.build.branch + " unknown, rebuilding";
    else if (recorded(run, "build." + repo + ".options") != options)
      why = "branch or target changed, rebuilding";
    else if (commit != built)
      why = "new commit " + commit.substr(0, 7) + ", rebuilding";
    if (why.empty()) {
      found(run, repo + ": unchanged (" + commit.substr(0, 7) + ")", false);
      continue;
    }
    found(run, repo + ": " + why, true);
    if (parallel) {
      stale.push_back(name);
      commits.push_back(commit);
      continue;
    }
    if (auto error = inStep("build " + repo,
                            buildRepository(repo, run.release, run.build.branch, run.build.target)))
      return error;
    if (commit.empty()) continue;
    recordBuild(run, repo, commit, options);
    if (auto error = save(run)) return error;
  }
  if (stale.empty()) return std::nullopt;
  BuildOutcome outcome;
  Status failure =
      buildRepositories(stale, run.release, run.build.branch, run.build.target, jobs, outcome);
  bool recordedAny = false;
  for (size_t i = 0; i < stale.size(); ++i) {
    if (!outcome.built[i] || commits[i].empty()) continue;
    recordBuild(run, std::string(stale[i]), commits[i], options);
    recordedAny = true;
  }
  if (recordedAny) {
    if (auto error = save(run)) return failure ? failure : error;
  }
  // A parallel build's failure names its repository already.
  if (failure) return fail("build " + failure->text);
  return failure;
}

// The release's revision and status as `helm status` gives them; empty when missing.
struct Deployed {
  std::string revision, status;
};

Deployed deployed(const Run& run) {
  const std::string known = recorded(run, "release.revision");
  auto status =
      probe({"helm", "status", run.release.name(), "--namespace=" + run.release.ns(), "-o", "json",
             "--kube-context", run.release.context()},
            known.empty() ? "" : "{\"version\":" + known + ",\"info\":{\"status\":\"deployed\"}}");
  if (status.error) return {};
  const YamlNode release = parsedJson(status.value);
  return {textAt(release, "version"), release.isMap() ? textAt(release["info"], "status") : ""};
}

// Installs the release when the cluster has none, upgrades it when its values
// file, the chart or its revision differ from the last recorded deploy.
Status upRelease(Run& run) {
  const std::string& release = run.release.name();
  auto values = readFile(run.release.valuesFile());
  if (values.error) return values.error;
  const std::string valuesDigest = sha256Hex(values.value);
  const std::string chart = chartDigest();
  const Deployed now = deployed(run);
  const std::string known = recorded(run, "release.revision");
  std::string why;
  if (now.revision.empty())
    why = "missing, installing";
  else if (now.status != "deployed")
    why = "status " + (now.status.empty() ? "unknown" : now.status) + ", upgrading";
  else if (known.empty())
    why = "no deploy recorded, upgrading";
  else if (known != now.revision)
    why = "revision " + now.revision + " in the cluster, " + known + " recorded, upgrading";
  else if (recorded(run, "release.values") != valuesDigest)
    why = "values changed, upgrading";
  else if (recorded(run, "release.chart") != chart)
    why = "chart changed, upgrading";
  if (why.empty()) {
    found(run, "release " + release + ": unchanged (revision " + now.revision + ")", false);
    return std::nullopt;
  }
  found(run, "release " + release + ": " + why, true);
  if (auto error = deployRelease(run.release)) return error;
  const Deployed after = deployed(run);
  run.record["release.revision"] = after.revision.empty() ? "0" : after.revision;
  run.record["release.values"] = valuesDigest;
  run.record["release.chart"] = chart;
  return save(run);
}

// Whether a line of the hosts file maps `name` to 127.0.0.1.
bool mapsToLoopback(const std::string& hosts, const std::string& name) {
  for (const auto& line : splitLines(hosts)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, word;
    if (!(words >> address) || address != "127.0.0.1") continue;
    while (words >> word)
      if (word == name) return true;
  }
  return false;
}

Status upHosts(Run& run) {
  const std::string& name = run.release.settings().host;
  auto hosts = probe({"cat", "/etc/hosts"},
                     recorded(run, "hosts") == name ? "127.0.0.1 " + name + "\n" : "");
  if (!hosts.error && mapsToLoopback(hosts.value, name)) {
    found(run, "host " + name + ": mapped", false);
  } else {
    found(run, "host " + name + ": not mapped, mapping", true);
    if (auto error = mapHostToLocal(name)) return error;
  }
  if (recorded(run, "hosts") == name) return std::nullopt;
  run.record["hosts"] = name;
  return save(run);
}

}  // namespace

Status Up(const Release& release, const BuildRequest& build) {
  const auto started = std::chrono::steady_clock::now();
  if (build.build) {
    if (auto error = checkBuildOptions(build.branch, build.target, build.jobs)) return error;
  }
  Run run{release, build, readUpRecord(release.name())};
  // A cluster elsewhere is not this host's: only its add-ons and the release are brought there.
  const std::string clusterStep = "cluster " + release.settings().clusterName;
  if (release.onKindCluster()) {
    if (auto error = inStep(clusterStep, upCluster(run))) return error;
  }
  if (auto error = inStep("add-ons", upAddOns(run))) return error;
  if (build.build) {
    if (auto error = upBuilds(run)) return error;
  }
  if (auto error = inStep("release " + release.name(), upRelease(run))) return error;
  if (release.onKindCluster()) {
    if (auto error = upHosts(run)) return error;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", seconds);
  printLine("up: " + std::to_string(run.changed) + " of " + std::to_string(run.steps) +
            " steps changed, " + took);
  return std::nullopt;
}

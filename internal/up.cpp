#include "internal/up.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/add_on_state.h"
#include "internal/add_ons.h"
#include "internal/built_images.h"
#include "internal/cluster.h"
#include "internal/helm.h"
#include "internal/hosts.h"
#include "internal/registry.h"
#include "internal/run_lock.h"
#include "internal/services.h"
#include "utils/assets.h"
#include "utils/command_line.h"
#include "utils/files.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/probe.h"
#include "utils/settings.h"
#include "utils/text.h"
#include "utils/up_state.h"
#include "utils/values_yaml.h"
#include "utils/waiting.h"

namespace {

// How long one probe may take; how long a started node's API server is waited for.
constexpr std::chrono::seconds kProbeLimit{30};
constexpr std::chrono::seconds kApiServerWait{120};

// Where the node's containerd reads the registry host file for "localhost:5000".
constexpr const char* kRegistryHostFile = "/etc/containerd/certs.d/localhost:5000/hosts.toml";

// What a run does with what differs: changes it (up), or only records what
// matches, quietly (start, which has just made everything).
enum class Mode { Apply, RecordOnly };

// One run: the release, the build request, the record, the counts.
struct Run {
  const Release& release;
  const BuildRequest& build;
  Mode mode;
  UpRecordOwner owner;
  UpRecord record;
  UpRecord saved = {};  // the record as last read or written
  int steps = 0;
  int changed = 0;
  bool clusterChanged = false;   // created or started: earlier answers of the cluster are stale
  bool registryChanged = false;  // made or started: earlier answers of its tags are stale
  bool built = false;            // a build ran (or, in a plan, would run)
  bool unwritable = false;       // the record could not be written, said once
  Result<std::string> helmList = {
      "", std::nullopt};  // the latest `helm list` of the add-ons' and release's step
};

// Prints a step's finding, counting it, and when it changes something; a run
// that only records prints nothing.
void found(Run& run, const std::string& line, bool changes) {
  if (run.mode == Mode::RecordOnly) return;
  ++run.steps;
  if (changes) ++run.changed;
  printLine(line);
}

// The record's value of `key`, empty when it has none.
std::string recorded(const Run& run, const std::string& key) {
  auto at = run.record.find(key);
  return at == run.record.end() ? "" : at->second;
}

// Writes the record; one that cannot be written costs a warning, never the run:
// the next run finds out again from the tools.
void save(Run& run) {
  if (run.record == run.saved) return;
  Status error = writeUpRecord(run.owner, run.record);
  if (!error) run.saved = run.record;
  if (!error || run.unwritable) return;
  run.unwritable = true;
  printLine("[WARNING] up keeps no record: " + error->text);
}

// A quiet read of the host with a time limit; a plan answers with `planned`.
// Its error names the command: "helm list: timed out after 30 s".
Result<std::string> probe(std::vector<std::string> argv, std::string planned) {
  const std::string name = argv[0] + " " + argv[1];
  HostCommand command = probeCommand(std::move(argv));
  command.planned = std::move(planned);
  command.timeLimit = kProbeLimit;
  auto answer = host().run(command);
  if (answer.error) answer.error->text = name + ": " + answer.error->text;
  return answer;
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

// The JSON `text` parsed, or a null node for text that is none.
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

// What the cluster's probes found: kind's list, then, when it lists the cluster,
// the node's state, then, when it runs, its registry host file.
struct ClusterSeen {
  Result<std::string> clusters;
  bool listed = false;
  std::optional<Result<std::string>> node;
  std::optional<Result<std::string>> hostFile;
};

// The ports as the record keeps them: "<port>/tcp=<address>:<port>", joined by ",".
std::string recordedPorts(const std::vector<PortMapping>& ports) {
  std::string text;
  for (const PortMapping& port : ports) {
    if (!text.empty()) text += ",";
    text += port.containerPort + "=" + port.hostIp + ":" + port.hostPort;
  }
  return text;
}

// What `docker inspect` answers with the record's node: running, its image and ports.
std::string plannedNode(const Run& run) {
  std::string ports = "{";
  std::istringstream each(recorded(run, "cluster.ports"));
  for (std::string port; std::getline(each, port, ',');) {
    const size_t equals = port.find('='), colon = port.rfind(':');
    if (equals == std::string::npos || colon == std::string::npos || colon < equals) continue;
    if (ports.size() > 1) ports += ",";
    ports += jsonText(port.substr(0, equals)) +
             ":[{\"HostIp\":" + jsonText(port.substr(equals + 1, colon - equals - 1)) +
             ",\"HostPort\":" + jsonText(port.substr(colon + 1)) + "}]";
  }
  return "{\"status\":\"running\",\"image\":" + jsonText(recorded(run, "cluster.image")) +
         ",\"ports\":" + ports + "}}";
}

Result<std::string> readNode(const Run& run) {
  return probe({"docker", "inspect", "--type", "container", "-f",
                "{\"status\":{{json .State.Status}},\"image\":{{json .Config.Image}},"
                "\"ports\":{{json .HostConfig.PortBindings}}}",
                run.release.node()},
               plannedNode(run));
}

Result<std::string> readHostFile(const Run& run) {
  const std::string declared = registryHosts(run.release.node());
  return probe({"docker", "exec", run.release.node(), "cat", kRegistryHostFile},
               recorded(run, "cluster.mirror") == sha256Hex(declared) ? declared : "");
}

ClusterSeen seeCluster(const Run& run) {
  ClusterSeen seen;
  // start has just made the cluster from its declaration, but for the host
  // file, whose write it does not check.
  if (run.mode == Mode::RecordOnly) {
    seen.hostFile = readHostFile(run);
    return seen;
  }
  const std::string& name = run.release.settings().clusterName;
  seen.clusters =
      probe({"kind", "get", "clusters"}, recorded(run, "cluster.image").empty() ? "" : name + "\n");
  seen.listed = !seen.clusters.error && hasLine(seen.clusters.value, name);
  if (!seen.listed) return seen;
  seen.node = readNode(run);
  if (seen.node->error || textAt(parsedJson(seen.node->value), "status") != "running") return seen;
  seen.hostFile = readHostFile(run);
  return seen;
}

// The digest the record keeps of the registry as declared on `port`: its image,
// its port, the node's host file for it and the ConfigMap's data.
std::string registryDigest(const Release& release, const std::string& port) {
  return sha256Hex(std::string(settings::kRegistryImage) + '\0' + port + '\0' +
                   registryHostFile(release) + '\0' + registryHosting(port));
}

bool registryRecorded(const Run& run, const std::string& port) {
  return recorded(run, "cluster.registry") == registryDigest(run.release, port);
}

// The registry container's state, image, published ports and whether it is on
// kind's network, as one JSON object.
constexpr const char* kRegistryFormat =
    "{\"status\":{{json .State.Status}},\"image\":{{json .Config.Image}},"
    "\"ports\":{{json .HostConfig.PortBindings}},"
    "\"kind\":{{if .NetworkSettings.Networks.kind}}true{{else}}false{{end}}}";

Result<std::string> readRegistry(const Run& run) {
  auto port = registryPort(run.release);
  if (port.error) return {"", port.error};
  const std::string declared =
      "{\"status\":\"running\",\"image\":" + jsonText(settings::kRegistryImage) +
      ",\"ports\":{\"5000/tcp\":[{\"HostIp\":\"127.0.0.1\",\"HostPort\":" + jsonText(port.value) +
      "}]},\"kind\":true}";
  return probe({"docker", "inspect", "--type", "container", "-f", kRegistryFormat,
                registryContainer(run.release)},
               registryRecorded(run, port.value) ? declared : "");
}

Result<std::string> readRegistryFile(const Run& run) {
  auto port = registryPort(run.release);
  if (port.error) return {"", port.error};
  return probe({"docker", "exec", run.release.node(), "cat", registryHostFilePath(port.value)},
               registryRecorded(run, port.value) ? registryHostFile(run.release) : "");
}

Result<std::string> readRegistryHosting(const Run& run) {
  auto port = registryPort(run.release);
  if (port.error) return {"", port.error};
  return probe(
      {"kubectl", "get", "configmap", "local-registry-hosting", "-n", "kube-public", "--context",
       run.release.context(), "-o", "jsonpath={.data.localRegistryHosting\\.v1}"},
      registryRecorded(run, port.value) ? registryHosting(port.value) : "");
}

// What readRegistry found: the container (no state when there is none) and
// whether it is on kind's network.
struct RegistrySeen {
  RegistryContainer container;
  bool onKind = false;
};

RegistrySeen registrySeen(const Result<std::string>& answer) {
  RegistrySeen seen;
  if (answer.error) return seen;
  const YamlNode found = parsedJson(answer.value);
  seen.container.state = textAt(found, "status");
  seen.container.image = textAt(found, "image");
  for (const auto& [port, bindings] : found["ports"].entries())
    for (const auto& binding : bindings.items())
      seen.container.published.push_back(port.text() + "=" + textAt(binding, "HostIp") + ":" +
                                         textAt(binding, "HostPort"));
  seen.onKind = textAt(found, "kind") == "true";
  return seen;
}

Result<std::string> readContexts(const Run& run) {
  const std::string& context = run.release.context();
  return probe({"kubectl", "config", "get-contexts", "-o", "name"},
               recorded(run, "cluster.context") == context ? context + "\n" : "");
}

// What `helm list` would print with the add-ons at their pins and the release at
// its revision, as far as the record has them.
std::string plannedListing(const Run& run, const std::string& pins) {
  std::string json = "[";
  if (recorded(run, "add-ons") == pins) {
    for (const AddOn& addOn : kAddOns) {
      if (json.size() > 1) json += ",";
      json += "{\"name\":\"" + std::string(addOn.release) + "\",\"namespace\":\"" +
              std::string(addOn.ns) + "\",\"chart\":\"" + std::string(addOn.chartName()) + "-" +
              std::string(addOn.version) + "\",\"status\":\"deployed\"}";
    }
  }
  const std::string revision = recorded(run, "release.revision");
  if (!revision.empty()) {
    if (json.size() > 1) json += ",";
    json += "{\"name\":" + jsonText(run.release.name()) +
            ",\"namespace\":" + jsonText(run.release.ns()) + ",\"revision\":" + jsonText(revision) +
            ",\"status\":\"deployed\"}";
  }
  return json + "]";
}

// The digest the record keeps of the add-ons' pins.
std::string addOnPins() {
  std::string all;
  for (const AddOn& addOn : kAddOns)
    all += std::string(addOn.release) + " " + std::string(addOn.ns) + " " +
           std::string(addOn.chart) + " " + std::string(addOn.version) + "\n";
  return sha256Hex(all);
}

// Every release helm knows on the context in every state but superseded: Helm 4
// has no -a, and a failed or pending release must not pass for a missing one.
Result<std::string> readHelmList(const Run& run) {
  return probe({"helm", "list", "-A", "--deployed", "--failed", "--pending", "--uninstalling", "-o",
                "json", "--kube-context", run.release.context()},
               plannedListing(run, addOnPins()));
}

// The commit `branch` points at in the repository's forge, as `git ls-remote`
// answers; for a run that only records, the commit the checkout holds.
Result<std::string> readRemoteCommit(const Run& run, const std::string& repo) {
  // What start has just built is what its checkout holds.
  if (run.mode == Mode::RecordOnly) return host().run(gitRead(repo, "rev-parse HEAD"));
  const std::string& branch = run.build.branch;
  const std::string known = recorded(run, "build." + repo + ".commit");
  return probe({"git", "ls-remote", std::string(settings::kForge) + "/core/" + repo + ".git",
                "refs/heads/" + branch},
               known.empty() ? "" : known + "\trefs/heads/" + branch + "\n");
}

// The tags the registry holds for `repo`; a plan takes the record's build of it,
// clean or with "-dirty".
Result<std::vector<std::string>> readRegistryTags(const Run& run, const std::string& repo) {
  const std::string known = recorded(run, "build." + repo + ".commit");
  std::vector<std::string> planned;
  if (!known.empty()) planned = {known, known + "-dirty"};
  return registryTags(run.release, repo, planned);
}

Result<std::string> readHosts(const Run& run) {
  const std::string& name = run.release.settings().host;
  return probe({"cat", "/etc/hosts"},
               recorded(run, "hosts") == name ? "127.0.0.1 " + name + "\n" : "");
}

// The probes of one run, started together: they depend on nothing but the record.
struct Probes {
  // The record start leaves after it has made everything asks one probe at a time.
  explicit Probes(const Run& run)
      : start(run.mode == Mode::Apply ? ProbeStart::AtOnce : ProbeStart::WhenAsked) {
    if (run.release.onKindCluster()) {
      cluster = std::make_unique<Probe<ClusterSeen>>(
          order, [&run] { return seeCluster(run); }, start);
      if (run.mode == Mode::Apply) {
        contexts = std::make_unique<Probe<Result<std::string>>>(
            order, [&run] { return readContexts(run); }, start);
        registry = std::make_unique<Probe<Result<std::string>>>(
            order, [&run] { return readRegistry(run); }, start);
        registryFile = std::make_unique<Probe<Result<std::string>>>(
            order, [&run] { return readRegistryFile(run); }, start);
        registryHosting = std::make_unique<Probe<Result<std::string>>>(
            order, [&run] { return readRegistryHosting(run); }, start);
      }
    }
    helmList = std::make_unique<Probe<Result<std::string>>>(
        order, [&run] { return readHelmList(run); }, start);
    if (run.build.build) {
      for (std::string_view name : serviceRepositories()) {
        const std::string repo(name);
        commits.push_back(std::make_unique<Probe<Result<std::string>>>(
            order, [&run, repo] { return readRemoteCommit(run, repo); }, start));
      }
      if (run.release.onKindCluster() && run.mode == Mode::Apply) {
        for (std::string_view name : serviceRepositories()) {
          const std::string repo(name);
          tags.push_back(std::make_unique<Probe<Result<std::vector<std::string>>>>(
              order, [&run, repo] { return readRegistryTags(run, repo); }, start));
        }
      }
    }
    if (run.release.onKindCluster())
      hosts = std::make_unique<Probe<Result<std::string>>>(
          order, [&run] { return readHosts(run); }, start);
  }

  const ProbeStart start;
  ProbeOrder order;  // outlives the probes, declared first
  std::unique_ptr<Probe<ClusterSeen>> cluster;
  std::unique_ptr<Probe<Result<std::string>>> contexts, registry, registryFile, registryHosting,
      helmList, hosts;
  std::vector<std::unique_ptr<Probe<Result<std::string>>>> commits;
  std::vector<std::unique_ptr<Probe<Result<std::vector<std::string>>>>> tags;
};

void forgetWhatANewClusterLacks(Run& run) {
  for (auto at = run.record.begin(); at != run.record.end();) {
    if (at->first.starts_with("build.") || at->first.starts_with("release.") ||
        at->first == "add-ons")
      at = run.record.erase(at);
    else
      ++at;
  }
}

// " -r <release>", with " -f <folder>" and " -n <namespace>" unless they are the defaults.
std::string releaseOptions(const Release& release, bool withNamespace) {
  std::string options = " -r " + shownWord(release.name());
  if (release.folder() != ".") options += " -f " + shownWord(release.folder());
  if (withNamespace && release.ns() != "dev") options += " -n " + shownWord(release.ns());
  return options;
}

// How the node differs from its declaration in what only a new cluster changes:
// "node image X (declared Y), port 30950/tcp on 127.0.0.1:80 (declared
// 127.0.0.1:8080)"; and, apart, the ports published on another address than
// declared (a cluster made before its listen address was declared).
struct NodeDifferences {
  std::string stopping, listenAddress;
};

NodeDifferences nodeDifferences(const YamlNode& node, const NodeDeclaration& declared) {
  std::vector<std::string> stopping, addresses;
  const std::string image = textAt(node, "image");
  if (image != declared.image)
    stopping.push_back("node image " + printedName(image) + " (declared " + declared.image + ")");
  const YamlNode ports = node["ports"];
  for (const PortMapping& port : declared.ports) {
    const std::string want = port.hostIp + ":" + port.hostPort;
    std::string seen;
    bool match = false, otherAddress = false;
    const YamlNode bindings = ports[port.containerPort];
    if (bindings.isList()) {
      for (const auto& binding : bindings.items()) {
        const std::string each = textAt(binding, "HostIp") + ":" + textAt(binding, "HostPort");
        match = match || each == want;
        otherAddress = otherAddress || textAt(binding, "HostPort") == port.hostPort;
        seen += (seen.empty() ? "" : " and ") + printedName(each);
      }
    }
    if (match) continue;
    const std::string found = "port " + port.containerPort +
                              (seen.empty() ? " not published" : " on " + seen) + " (declared " +
                              want + ")";
    (otherAddress ? addresses : stopping).push_back(found);
  }
  auto joined = [](const std::vector<std::string>& items) {
    std::string text;
    for (const auto& each : items) text += (text.empty() ? "" : ", ") + each;
    return text;
  };
  return {joined(stopping), joined(addresses)};
}

// Waits, showing it, until the API server of the release's context answers.
Status waitForApiServer(const Release& release) {
  const std::string& context = release.context();
  const WaitingStyle style = waitingStyle();
  WaitingShown shown("the API server of " + printedName(context), style, waitingInterval(style));
  const auto deadline = std::chrono::steady_clock::now() + kApiServerWait;
  for (;;) {
    auto ready = probe({"kubectl", "get", "--raw", "/readyz", "--context", context}, "ok");
    if (!ready.error) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("the API server did not answer within " + std::to_string(kApiServerWait.count()) +
                  " s: " + ready.error->text);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// How the registry beside the cluster differs from its declaration, each clause
// as the step's finding says it; what completes it.
struct RegistryWork {
  std::vector<std::string> clauses;
  bool start = false, join = false, writeFile = false, apply = false;
};

RegistryWork registryWork(const Run& run, const std::string& port, const RegistrySeen& seen,
                          const Result<std::string>& file, const Result<std::string>& hosting) {
  RegistryWork work;
  const std::string name = "registry " + printedName(registryContainer(run.release));
  // The first clause names the registry, the others say "its".
  auto own = [&] { return work.clauses.empty() ? name + "'s " : std::string("its "); };
  const std::string& state = seen.container.state;
  work.start = state != "running";
  work.join = state.empty() || !seen.onKind;
  if (state.empty())
    work.clauses.push_back(name + " missing, making it");
  else if (work.start)
    work.clauses.push_back(name + " " + printedName(state) + ", starting it");
  else if (work.join)
    work.clauses.push_back(own() + "kind network missing, joining");
  work.writeFile = file.error || file.value != registryHostFile(run.release);
  if (work.writeFile)
    work.clauses.push_back(own() + "host file " +
                           (file.error || file.value.empty() ? "missing" : "differs") +
                           ", writing");
  work.apply = hosting.error || trimSpace(hosting.value) != trimSpace(registryHosting(port));
  if (work.apply)
    work.clauses.push_back(own() + "ConfigMap local-registry-hosting " +
                           (hosting.error || hosting.value.empty() ? "missing" : "differs") +
                           ", applying");
  return work;
}

// Completes the registry in place, as `work` says.
Status completeRegistryAsFound(const Run& run, const std::string& port, const RegistryWork& work) {
  if (work.start) {
    if (auto error = startRegistry(run.release)) return error;
  }
  if (work.join) {
    if (auto error = connectRegistry(run.release)) return error;
  }
  if (work.writeFile) {
    if (auto error = writeRegistryHostFile(run.release, port)) return error;
  }
  if (work.apply) return applyRegistryHosting(run.release, port);
  return std::nullopt;
}

// Kind's list of clusters and the node: a missing cluster is created and a
// stopped node started; a node of another image or other ports than declared
// is reported with how to apply the declaration, and the run stops there, having
// changed nothing, as it does for a registry container of another image or
// ports. A missing registry host file is written, a missing kube context merged,
// the registry beside the cluster made, started, joined to kind's network, its
// host file written and its ConfigMap applied where they are missing or differ.
// The record keeps what was found or made.
Status upCluster(Run& run, Probes& probes) {
  const std::string& name = run.release.settings().clusterName;
  auto declared = nodeDeclaration(run.release);
  if (declared.error) return declared.error;
  auto port = registryPort(run.release);
  if (port.error) return port.error;
  const std::string hostFile = registryHosts(run.release.node());
  const ClusterSeen& seen = probes.cluster->answer();
  auto recordCluster = [&] {
    run.record["cluster.image"] = declared.value.image;
    run.record["cluster.ports"] = recordedPorts(declared.value.ports);
  };
  if (run.mode == Mode::RecordOnly) {
    recordCluster();
    run.record["cluster.context"] = run.release.context();
    // start has just made the registry beside it, checking each step.
    run.record["cluster.registry"] = registryDigest(run.release, port.value);
    if (!seen.hostFile->error && seen.hostFile->value == hostFile)
      run.record["cluster.mirror"] = sha256Hex(hostFile);
    return std::nullopt;
  }
  if (seen.clusters.error) return seen.clusters.error;
  if (!seen.listed) {
    found(run, "cluster " + printedName(name) + ": missing, creating", true);
    if (auto error = Create_Cluster(run.release)) return error;
    run.clusterChanged = true;
    run.registryChanged = true;
    forgetWhatANewClusterLacks(run);
    recordCluster();
    run.record["cluster.context"] = run.release.context();
    run.record["cluster.registry"] = registryDigest(run.release, port.value);
    save(run);
    if (auto error = waitForApiServer(run.release)) return error;
    // The creation wrote the host file without looking at its result: a plan has shown it.
    auto written = host().plans() ? Result<std::string>{hostFile, std::nullopt} : readHostFile(run);
    if (written.error || written.value != hostFile) {
      if (auto error = writeRegistryMirror(name)) return fail("registry host file: " + error->text);
    }
    run.record["cluster.mirror"] = sha256Hex(hostFile);
    save(run);
    return std::nullopt;
  }
  if (seen.node->error) return seen.node->error;
  const YamlNode node = parsedJson(seen.node->value);
  const NodeDifferences differences = nodeDifferences(node, declared.value);
  // Another listen address is the operator's to apply: the cluster keeps working.
  if (!differences.listenAddress.empty() && run.mode == Mode::Apply)
    printLine("[WARNING] cluster " + printedName(name) + ": " + differences.listenAddress +
              ": only a new cluster applies it: tq-k8s delete cluster" +
              releaseOptions(run.release, false) + ", then tq-k8s up" +
              releaseOptions(run.release, true));
  if (!differences.stopping.empty()) {
    found(run,
          "cluster " + printedName(name) + ": " + differences.stopping +
              ": only a new cluster changes that, and everything on it goes: tq-k8s delete "
              "cluster" +
              releaseOptions(run.release, false) + ", then tq-k8s up" +
              releaseOptions(run.release, true) + " (or tq-k8s start" +
              releaseOptions(run.release, true) + ", which rebuilds everything)",
          false);
    return fail("differs from its values file; nothing changed");
  }
  const RegistrySeen registry = registrySeen(probes.registry->answer());
  if (auto error = checkRegistryContainer(run.release, port.value, registry.container))
    return error;
  recordCluster();
  std::vector<std::string> done;
  const std::string status = textAt(node, "status");
  Result<std::string> file = seen.hostFile ? *seen.hostFile : Result<std::string>{};
  Result<std::string> registryFile = probes.registryFile->answer();
  Result<std::string> hosting = probes.registryHosting->answer();
  if (status != "running") {
    done.push_back("node " + (status.empty() ? "state unknown" : printedName(status)) +
                   ", starting");
    if (auto error = Exec(programCommand({"docker", "start", run.release.node()}))) return error;
    run.clusterChanged = true;
    if (auto error = waitForApiServer(run.release)) return error;
    file = readHostFile(run);
    registryFile = readRegistryFile(run);
    hosting = readRegistryHosting(run);
  }
  const bool fileMatches = !file.error && file.value == hostFile;
  const Result<std::string>& contexts = probes.contexts->answer();
  const bool contextKnown = !contexts.error && hasLine(contexts.value, run.release.context());
  if (!fileMatches)
    done.push_back(std::string("registry host file ") +
                   (file.error || file.value.empty() ? "missing" : "differs") + ", writing");
  if (!contextKnown)
    done.push_back("kube context " + printedName(run.release.context()) + " missing, merging");
  const RegistryWork work = registryWork(run, port.value, registry, registryFile, hosting);
  done.insert(done.end(), work.clauses.begin(), work.clauses.end());
  std::string line = "cluster " + printedName(name) + ": ";
  for (size_t i = 0; i < done.size(); ++i) line += (i ? "; " : "") + done[i];
  found(run, done.empty() ? line + "unchanged" : line, !done.empty());
  if (!fileMatches) {
    if (auto error = writeRegistryMirror(name)) return fail("registry host file: " + error->text);
  }
  run.record["cluster.mirror"] = sha256Hex(hostFile);
  if (!contextKnown) {
    if (auto error = Exec(programCommand({"kind", "export", "kubeconfig", "--name", name})))
      return fail("kube context: " + error->text);
    if (auto error = mergeClusterKubeConfig()) return fail("kube context: " + error->text);
  }
  run.record["cluster.context"] = run.release.context();
  if (!work.clauses.empty()) {
    run.record.erase("cluster.registry");
    save(run);
    run.registryChanged = work.start;
    if (auto error = completeRegistryAsFound(run, port.value, work))
      return fail("registry " + printedName(registryContainer(run.release)) + ": " + error->text);
  }
  run.record["cluster.registry"] = registryDigest(run.release, port.value);
  save(run);
  return std::nullopt;
}

// The entry of `name` in `namespace` of helm's list.
struct Listed {
  bool found = false;
  std::string chart, revision, status;
};

Listed listed(const Result<std::string>& listing, std::string_view name, std::string_view ns) {
  const YamlNode releases = parsedJson(listing.value);
  Listed entry;
  if (!releases.isList()) return entry;
  for (const auto& release : releases.items()) {
    if (textAt(release, "name") != name || textAt(release, "namespace") != ns) continue;
    entry = {true, textAt(release, "chart"), textAt(release, "revision"),
             textAt(release, "status")};
  }
  return entry;
}

// The add-ons that are not deployed at their pins: " cert-manager missing, argo-workflows at 0.40.0
// (pinned 0.45.0)".
// The add-ons that differ from their pins in `listing`, as " cert-manager missing,
// argo-workflows at 1.0.17 (pinned 1.0.18)"; empty when none does. Refuses an
// add-on another helm operation holds (pending-*), naming the way out.
Result<std::string> addOnsDiffering(const Run& run, const std::string& listing) {
  auto verdicts = judgeAddOns(run.release.context(), listing);
  if (verdicts.error) return {"", verdicts.error};
  std::string differing;
  for (size_t i = 0; i < std::size(kAddOns); ++i) {
    const AddOnVerdict& verdict = verdicts.value[i];
    if (verdict.action == AddOnAction::Refuse) return {"", fail(verdict.why)};
    if (verdict.action == AddOnAction::Keep) continue;
    differing += (differing.empty() ? " " : ", ") + std::string(kAddOns[i].release) + " " +
                 printedName(verdict.why);
  }
  return {differing, std::nullopt};
}

// helm's list for the steps after the cluster's: the early answer, unless the
// cluster step changed the cluster since.
const Result<std::string>& helmListing(Run& run, Probes& probes) {
  run.helmList = run.clusterChanged ? readHelmList(run) : probes.helmList->answer();
  return run.helmList;
}

// Installs the add-ons when one is missing, not deployed, or at another chart
// version than its pin; fails when one still is after the install.
Status upAddOns(Run& run, Probes& probes) {
  const Result<std::string>& listing = helmListing(run, probes);
  if (listing.error) return listing.error;
  const std::string pins = addOnPins();
  const auto differing = addOnsDiffering(run, listing.value);
  if (differing.error) return differing.error;
  if (differing.value.empty()) {
    found(run, "add-ons: unchanged", false);
  } else {
    if (run.mode == Mode::RecordOnly) return std::nullopt;
    found(run, "add-ons:" + differing.value + ", installing", true);
    Status installed = installAddOns(run.release.context());
    if (!installed && !host().plans()) {
      // A plan cannot tell how the install went; a real run asks helm again.
      run.helmList = readHelmList(run);
      if (run.helmList.error) return run.helmList.error;
      const auto still = addOnsDiffering(run, run.helmList.value);
      if (still.error) return still.error;
      if (!still.value.empty())
        installed = fail("not deployed at their pins after the install:" + still.value);
    }
    if (installed) {
      if (run.record.erase("add-ons")) save(run);
      return installed;
    }
  }
  if (recorded(run, "add-ons") == pins) return std::nullopt;
  run.record["add-ons"] = pins;
  save(run);
  return std::nullopt;
}

// The commit of a ls-remote answer: its first word when that is a commit's hex digits.
std::string commitOf(const Result<std::string>& listed) {
  if (listed.error) return "";
  std::istringstream words(listed.value);
  std::string commit;
  words >> commit;
  if ((commit.size() != 40 && commit.size() != 64) || !isLowerHex(commit)) return "";
  return commit;
}

void recordBuild(Run& run, const std::string& repo, const std::string& commit,
                 const std::string& options) {
  run.record["build." + repo + ".commit"] = commit;
  run.record["build." + repo + ".options"] = options;
}

// Why the registry says `repo` is to be built at `commit`: empty when it holds the
// commit's tag (clean or "-dirty") and the built images' file names that image
// for each of the repository's values sections.
std::string registryWhy(const Result<std::vector<std::string>>& tags,
                        const std::map<std::string, std::string>& images, const std::string& repo,
                        const std::string& commit, const std::string& port) {
  if (tags.error)
    return "registry's tags unknown (" + printedName(tags.error->text) + "), building";
  std::string tag;
  for (const char* suffix : {"", "-dirty"}) {
    if (tag.empty() &&
        std::find(tags.value.begin(), tags.value.end(), commit + suffix) != tags.value.end())
      tag = commit + suffix;
  }
  if (tag.empty()) return "not in the registry, building";
  const std::string image = registryHost(port) + "/" + repo + ":" + tag;
  for (std::string_view section : imageSections(repo)) {
    auto named = images.find(std::string(section));
    if (named == images.end() || named->second != image)
      return "not among the built images, building";
  }
  return "";
}

// Rebuilds each repository whose branch points at another commit than at its
// last recorded build, or whose branch or targets changed; on the kind cluster
// the registry decides instead whether the branch's commit is built: its tag
// there and its image in the built images' file. Records each success. With -j
// above 1 the findings come first, then the builds, that many at once.
Status upBuilds(Run& run, Probes& probes) {
  const std::string options = sha256Hex(run.build.branch + '\0' + run.build.target);
  const size_t jobs = buildsAtOnce(run.build.jobs);
  const bool parallel = jobs > 1 && !host().plans();
  const auto repos = serviceRepositories();
  std::vector<std::string_view> stale;
  std::vector<std::string> commits;
  // The registry knows what is built on the kind cluster.
  const bool registryKnows = run.release.onKindCluster() && run.mode == Mode::Apply;
  std::map<std::string, std::string> images;
  std::string port;
  if (registryKnows) {
    auto read = readBuiltImages(run.release);
    if (read.error) return read.error;
    images = std::move(read.value);
    auto declared = registryPort(run.release);
    if (declared.error) return declared.error;
    port = declared.value;
  }
  for (size_t i = 0; i < repos.size(); ++i) {
    const std::string repo(repos[i]);
    const std::string commit = commitOf(probes.commits[i]->answer());
    if (run.mode == Mode::RecordOnly) {
      if (!commit.empty()) recordBuild(run, repo, commit, options);
      continue;
    }
    const std::string built = recorded(run, "build." + repo + ".commit");
    std::string why;
    if (built.empty())
      why = "no build recorded, building";
    else if (commit.empty())
      why = "commit of " + printedName(run.build.branch) + " unknown, rebuilding";
    else if (recorded(run, "build." + repo + ".options") != options)
      why = "branch or target changed, rebuilding";
    else if (commit != built)
      why = "new commit " + commit.substr(0, 7) + ", rebuilding";
    const std::string kept = recorded(run, "build." + repo + ".options");
    if (registryKnows && !commit.empty() && (kept.empty() || kept == options)) {
      // A registry made or started by this run answers anew.
      const Result<std::vector<std::string>> tags =
          run.registryChanged ? readRegistryTags(run, repo) : probes.tags[i]->answer();
      const std::string fromRegistry = registryWhy(tags, images, repo, commit, port);
      if (fromRegistry.empty())
        why.clear();
      else if (why.empty())
        why = fromRegistry;
    }
    if (why.empty()) {
      found(run, repo + ": unchanged (" + commit.substr(0, 7) + ")", false);
      recordBuild(run, repo, commit, options);
      continue;
    }
    found(run, repo + ": " + why, true);
    run.built = true;
    if (parallel) {
      stale.push_back(repos[i]);
      commits.push_back(commit);
      continue;
    }
    if (auto error = inStep("build " + repo,
                            buildRepository(repo, run.release, run.build.branch, run.build.target)))
      return error;
    if (commit.empty()) continue;
    recordBuild(run, repo, commit, options);
    save(run);
  }
  save(run);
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
  if (recordedAny) save(run);
  // A parallel build's failure names its repository already.
  if (failure) return fail("build " + failure->text);
  return failure;
}

// Installs the release when the cluster has none, upgrades it when it is not
// deployed, or when its values file, the chart or its revision differ from the
// last recorded deploy; fails when it is not deployed afterwards.
// The digest the record keeps of the images the builds recorded for the kind
// cluster, which helm gets after the values file; empty when there are none.
Result<std::string> builtImagesDigest(const Release& release) {
  if (!release.onKindCluster()) return {"", std::nullopt};
  auto images = readBuiltImages(release);
  if (images.error) return {"", images.error};
  if (images.value.empty()) return {"", std::nullopt};
  std::string all;
  for (const auto& [section, image] : images.value) all += section + '\0' + image + '\n';
  return {sha256Hex(all), std::nullopt};
}

Status upRelease(Run& run) {
  const std::string& release = run.release.name();
  auto values = readFile(run.release.valuesFile());
  if (values.error) return values.error;
  const std::string valuesDigest = sha256Hex(values.value);
  auto images = builtImagesDigest(run.release);
  if (images.error) return images.error;
  // A plan's builds record nothing: the images they would record are new.
  const bool imagesChanged =
      recorded(run, "release.images") != images.value || (host().plans() && run.built);
  const std::string chart = chartDigest();
  if (run.helmList.error) return run.helmList.error;
  const Listed now = listed(run.helmList, release, run.release.ns());
  const std::string known = recorded(run, "release.revision");
  const std::string revision = printedName(now.revision);
  std::string why;
  if (!now.found)
    why = "missing, installing";
  else if (now.status != "deployed")
    why = "status " + (now.status.empty() ? "unknown" : printedName(now.status)) + ", upgrading";
  else if (run.mode == Mode::RecordOnly)
    why = "";
  else if (known.empty())
    why = "no deploy recorded, upgrading";
  else if (known != now.revision)
    why = "revision " + revision + " in the cluster, " + known + " recorded, upgrading";
  else if (recorded(run, "release.values") != valuesDigest)
    why = "values changed, upgrading";
  else if (recorded(run, "release.chart") != chart)
    why = "chart changed, upgrading";
  else if (imagesChanged)
    why = "built images changed, upgrading";
  Listed after = now;
  if (why.empty()) {
    found(run, "release " + printedName(release) + ": unchanged (revision " + revision + ")",
          false);
  } else {
    if (run.mode == Mode::RecordOnly) return std::nullopt;
    found(run, "release " + printedName(release) + ": " + why, true);
    // Ready as status reads it, not as helm's wait says: that decides.
    if (auto error = waitedFor(run.release, deployRelease(run.release))) return error;
    run.helmList = readHelmList(run);
    if (run.helmList.error) return run.helmList.error;
    after = listed(run.helmList, release, run.release.ns());
    if (after.found && after.status != "deployed")
      return fail("status " + printedName(after.status) + " after the deploy");
  }
  run.record["release.revision"] = after.revision.empty() ? "0" : after.revision;
  run.record["release.values"] = valuesDigest;
  run.record["release.chart"] = chart;
  if (images.value.empty())
    run.record.erase("release.images");
  else
    run.record["release.images"] = images.value;
  save(run);
  return std::nullopt;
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

Status upHosts(Run& run, Probes& probes) {
  const std::string& name = run.release.settings().host;
  const Result<std::string>& hosts = probes.hosts->answer();
  if (!hosts.error && mapsToLoopback(hosts.value, name)) {
    found(run, "host " + printedName(name) + ": mapped", false);
  } else {
    if (run.mode == Mode::RecordOnly) return std::nullopt;
    found(run, "host " + printedName(name) + ": not mapped, mapping", true);
    if (auto error = mapHostToLocal(name)) return error;
  }
  if (recorded(run, "hosts") == name) return std::nullopt;
  run.record["hosts"] = name;
  save(run);
  return std::nullopt;
}

// Whose record the release's is: its values file's absolute path and its cluster.
UpRecordOwner ownerOf(const Release& release) {
  std::error_code ignored;
  const std::filesystem::path file =
      std::filesystem::absolute(release.valuesFile(), ignored).lexically_normal();
  return {file.string(), release.onKindCluster() ? "kind " + release.settings().clusterName
                                                 : "context " + release.context()};
}

// A plausible record: commits of hex digits, revisions of decimal ones.
Status checkRecord(const UpRecord& record) {
  for (const auto& [key, value] : record) {
    const bool commit = key.starts_with("build.") && key.ends_with(".commit");
    const bool number = key == "release.revision";
    const bool digest = key == "add-ons" || key == "release.values" || key == "release.chart" ||
                        key == "cluster.mirror" || key == "cluster.registry" ||
                        key == "release.images" || key.ends_with(".options");
    const char* digits = number ? "0123456789" : "0123456789abcdef";
    const bool known = commit || number || digest || key == "cluster.image" ||
                       key == "cluster.ports" || key == "cluster.context" || key == "hosts";
    if (!known) return fail("unknown entry " + key);
    if ((commit || number || digest) &&
        (value.empty() || value.find_first_not_of(digits) != std::string::npos ||
         (digest && value.size() != 64) || (commit && value.size() != 40 && value.size() != 64)))
      return fail("entry " + key + " is not well formed");
  }
  return std::nullopt;
}

// The release's record; one that cannot be used is ignored with a warning line.
UpRecord usableRecord(const UpRecordOwner& owner) {
  auto record = readUpRecord(owner);
  if (!record.error) record.error = checkRecord(record.value);
  if (!record.error) return record.value;
  const auto path = upRecordPath(owner);
  printLine("[WARNING] up ignores its record " + printedName(path.value_or("")) + ": " +
            record.error->text);
  return {};
}

// Each step in order; the first failing one's error after its name.
Status runSteps(Run& run) {
  Probes probes(run);
  const std::string clusterStep = "cluster " + printedName(run.release.settings().clusterName);
  // A cluster elsewhere is not this host's: only its add-ons and the release are brought there.
  if (run.release.onKindCluster()) {
    if (auto error = inStep(clusterStep, upCluster(run, probes))) return error;
  }
  if (auto error = inStep("add-ons", upAddOns(run, probes))) return error;
  if (run.build.build) {
    if (auto error = upBuilds(run, probes)) return error;
  }
  if (auto error = inStep("release " + printedName(run.release.name()), upRelease(run)))
    return error;
  if (run.release.onKindCluster()) {
    if (auto error = upHosts(run, probes)) return error;
  }
  return std::nullopt;
}

}  // namespace

Status Up(const Release& release, const BuildRequest& build) {
  const auto started = std::chrono::steady_clock::now();
  if (build.build) {
    if (auto error = checkBuildOptions(build.branch, build.target, build.jobs)) return error;
  }
  if (auto error = lockRelease(release)) return error;
  const UpRecordOwner owner = ownerOf(release);
  Run run{release, build, Mode::Apply, owner, usableRecord(owner)};
  run.saved = run.record;
  if (auto error = runSteps(run)) return error;
  if (host().plans())
    printLine("up -dry-run: the probes' answers come from the record of earlier runs");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", seconds);
  printLine("up: " + std::to_string(run.changed) + " of " + std::to_string(run.steps) +
            " steps changed, " + took);
  return std::nullopt;
}

void recordObserved(const Release& release, const BuildRequest& build) {
  Run run{release, build, Mode::RecordOnly, ownerOf(release), {}};
  (void)runSteps(run);
  save(run);
}

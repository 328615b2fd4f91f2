#include "internal/doctor.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "internal/kube_context.h"
#include "internal/registry.h"
#include "internal/values.h"
#include "utils/files.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/settings.h"
#include "utils/text.h"

namespace {

enum class Verdict { Ok, Fail, Warn };

struct Finding {
  Verdict verdict = Verdict::Ok;
  std::string found;
  std::string fix;  // empty for Ok
};

Finding ok(std::string found) { return {Verdict::Ok, std::move(found), ""}; }
Finding failed(std::string found, std::string fix) {
  return {Verdict::Fail, std::move(found), std::move(fix)};
}
Finding warned(std::string found, std::string fix) {
  return {Verdict::Warn, std::move(found), std::move(fix)};
}

// kind's known issues: the limits a cluster node's services need.
constexpr long kMinInotifyWatches = 524288;
constexpr long kMinInotifyInstances = 512;
// Below this much free space where Docker keeps images, a start may run out.
constexpr long long kMinFreeKib = 20LL * 1024 * 1024;

// How long one probe may take: a tool that hangs (a Docker engine that does not
// answer) fails its check instead of holding the run.
constexpr std::chrono::seconds kProbeTimeLimit{10};

// Runs a read-only program directly (no shell), its error output only logged.
Result<std::string> probe(std::vector<std::string> argv) {
  HostCommand command = probeCommand(std::move(argv));
  command.timeLimit = kProbeTimeLimit;
  return host().run(command);
}

// True when the probe's program is not on PATH: the process runner's "exec: " error.
bool notFound(const Status& error) { return error && error->text.starts_with("exec: "); }

// The first line of a probe's output, trimmed, printable.
std::string firstLine(const std::string& output) {
  return printedName(trimSpace(std::string_view(output).substr(0, output.find('\n'))));
}

// A whole non-negative decimal number, or -1.
long long number(const std::string& text) {
  long long value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

Finding dockerEngine() {
  auto info = probe({"docker", "info", "--format", "{{.ServerVersion}}"});
  if (notFound(info.error)) return failed("not found", "sudo apt-get install docker.io");
  if (info.error)
    return failed("no Docker engine answers \"docker info\" (" + info.error->text + ")",
                  "sudo systemctl start docker; or sudo usermod -aG docker $USER, then log in "
                  "again");
  return ok("engine " + firstLine(info.value) + " answers \"docker info\"");
}

// The first line a tool prints for `argv`; `install` is the fix when it is missing.
Finding toolVersion(const std::vector<std::string>& argv, const std::string& install) {
  auto output = probe(argv);
  if (notFound(output.error)) return failed("not found", install);
  if (output.error) return failed(argv[0] + " fails (" + output.error->text + ")", install);
  return ok(firstLine(output.value));
}

// kind present at the pinned release: "kind v0.31.0 go1.25.5 linux/amd64".
Finding kindRelease() {
  const std::string install = "tq-k8s install kind";
  Finding found = toolVersion({"kind", "version"}, install);
  if (found.verdict != Verdict::Ok) return found;
  std::istringstream words(found.found);
  std::string name, version;
  words >> name >> version;
  if (version != settings::kKindVersion)
    return failed(found.found + ", not the pinned " + settings::kKindVersion, install);
  return found;
}

// helm at Helm 4 or later: "v4.2.4+g6fd2ab4". Helm 3 runs every command too, so
// it is a warning naming the end of its security fixes; an older one fails.
Finding helmRelease() {
  const std::string install = "tq-k8s install helm";
  Finding found = toolVersion({"helm", "version", "--short"}, install);
  if (found.verdict != Verdict::Ok) return found;
  const std::string& version = found.found;
  const size_t digits = version.starts_with('v') ? 1 : 0;
  const size_t end = version.find('.', digits);
  const long long major =
      end == std::string::npos ? -1 : number(version.substr(digits, end - digits));
  if (major == 3)
    return warned(version + ", Helm 3, whose security fixes end on " + settings::kHelm3FixesEnd,
                  install + " (" + settings::kHelmVersion + ")");
  if (major < 3) return failed(version + ", not Helm 3 or 4", install);
  return found;
}

Finding cgroupVersion() {
  auto type = probe({"stat", "-fc", "%T", "/sys/fs/cgroup"});
  const std::string fix =
      "boot the host with cgroup v2 (kernel parameter systemd.unified_cgroup_hierarchy=1)";
  if (type.error) return failed("/sys/fs/cgroup unreadable (" + type.error->text + ")", fix);
  const std::string fs = firstLine(type.value);
  if (fs == "cgroup2fs") return ok("v2 (/sys/fs/cgroup is cgroup2fs)");
  return failed("v1 (/sys/fs/cgroup is " + fs + ")", fix);
}

// The kernel setting `key` at `minimum` or more, read from /proc/sys (sysctl
// itself is in /usr/sbin, which an ordinary user's PATH lacks).
Finding sysctlAtLeast(const std::string& key, long minimum) {
  const std::string fix = "sudo sysctl -w " + key + "=" + std::to_string(minimum) +
                          ", and the same setting in /etc/sysctl.d/ to keep it";
  std::string file = "/proc/sys/" + key;
  std::replace(file.begin(), file.end(), '.', '/');
  auto value = readFile(file);
  if (value.error) return failed("unreadable (" + value.error->text + ")", fix);
  const std::string text = firstLine(value.value);
  long long found = number(text);
  if (found < 0) return failed("unreadable value " + quote(text), fix);
  if (found < minimum) return failed(text + ", under " + std::to_string(minimum), fix);
  return ok(text);
}

// Whether the kind cluster's node publishes `port` on the host: a line of `docker
// port` such as "30950/tcp -> 0.0.0.0:80".
bool publishedByNode(const Release& release, const std::string& port) {
  auto published = probe({"docker", "port", release.node()});
  if (published.error) return false;
  for (const std::string& line : splitLines(published.value)) {
    if (trimSpace(line).ends_with(":" + port)) return true;
  }
  return false;
}

// The values file's host port held by no listening socket, or by the release's own
// kind cluster; shows who else holds it.
Finding hostPortFree(const Result<Release>& loaded) {
  const std::string file = printedName(loaded.value.valuesFile());
  if (loaded.error) return failed(loaded.error->text, "mend " + file);
  const Release& release = loaded.value;
  if (!release.onKindCluster())
    return ok("not used: the release runs on the kube context " + printedName(release.context()));
  const std::string& port = release.settings().hostPort;
  if (!isPortNumber(port))
    return failed("hostPort " + quote(port) + " is not a port number", "set hostPort in " + file);
  auto listening = probe({"ss", "-Hltnp", "sport", "=", ":" + port});
  if (listening.error)
    return failed("listening sockets unreadable (ss: " + listening.error->text + ")",
                  "sudo apt-get install iproute2");
  const std::string line = firstLine(listening.value);
  if (line.empty()) return ok(port + " is free");
  if (publishedByNode(release, port))
    return ok(port + " is held by the release's kind cluster " +
              printedName(release.settings().clusterName));
  size_t users = line.find("users:");
  const std::string holder = users == std::string::npos
                                 ? "a process this user cannot see (sudo ss -ltnp shows it)"
                                 : line.substr(users);
  return failed(port + " is held by " + holder,
                "stop that process, or set another hostPort in " + file);
}

// Free space in the folder where Docker keeps images; warns under 20 GiB.
Finding dockerDiskSpace() {
  auto root = probe({"docker", "info", "--format", "{{.DockerRootDir}}"});
  std::string folder = root.error ? "" : firstLine(root.value);
  if (folder.empty()) folder = "/var/lib/docker";
  const std::string fix = "free space in " + folder + " (docker system prune removes unused data)";
  auto df = probe({"df", "-Pk", folder});
  // POSIX output: a header, then "<fs> <blocks> <used> <available> <capacity> <mount>".
  std::istringstream lines(df.value);
  std::string header, fs, blocks, used, available;
  std::getline(lines, header);
  lines >> fs >> blocks >> used >> available;
  long long kib = number(available);
  if (df.error || kib < 0)
    return warned("free space in " + folder + " unknown (" +
                      (df.error ? "df: " + df.error->text : std::string("df printed no figure")) +
                      ")",
                  fix);
  char gib[32];
  std::snprintf(gib, sizeof gib, "%.1f GiB", static_cast<double>(kib) / (1024 * 1024));
  if (kib < kMinFreeKib) return warned(gib + (" free in " + folder + ", under 20 GiB"), fix);
  return ok(gib + (" free in " + folder));
}

Finding sudoUsable() {
  auto run = probe({"sudo", "-n", "true"});
  if (notFound(run.error)) return failed("not found", "apt-get install sudo, as root");
  if (run.error)
    return warned(
        "asks for a password or refuses this user (sudo -n true: " + run.error->text + ")",
        "run sudo true once to see which");
  return ok("runs commands without asking");
}

// The release's kube context, and whether create helm maps the host for it.
Finding kubeContext(const Result<Release>& loaded) {
  if (loaded.error)
    return warned("not known: " + loaded.error->text,
                  "mend " + printedName(loaded.value.valuesFile()));
  const Release& release = loaded.value;
  const auto context = readKubeContext(release.context());
  if (context.error)
    return warned(context.error->text,
                  release.onKindCluster() ? "tq-k8s create cluster"
                                          : "add the context kubeContext names to the kube config");
  const std::string named =
      printedName(context.value.name) + " (" + printedName(context.value.server) + ")";
  if (release.onKindCluster()) return ok(named + ", the kind cluster of the values file");
  return ok(named + ", the values file's kubeContext: create helm leaves /etc/hosts unchanged");
}

// The values file there and read as the commands read it.
Finding valuesFilePresent(const Result<Release>& loaded) {
  const Release& release = loaded.value;
  const std::string path = printedName(release.valuesFile());
  const std::string create = createValuesCommand(release.folder(), release.name());
  if (loaded.error)
    return failed(loaded.error->text, "mend " + path + ", or remove it and run " + create);
  if (!release.valuesFileFound()) return failed("no " + path, create);
  return ok(path);
}

// The registry beside the kind cluster answering its API's base address.
Finding registryAnswers(const Result<Release>& loaded) {
  const std::string file = printedName(loaded.value.valuesFile());
  if (loaded.error) return warned("not known: " + loaded.error->text, "mend " + file);
  const Release& release = loaded.value;
  if (!release.onKindCluster())
    return ok("not used: the release runs on the kube context " + printedName(release.context()));
  auto port = registryPort(release);
  if (port.error) return failed(port.error->text, "set registryPort in " + file);
  const std::string address = "http://127.0.0.1:" + port.value + "/v2/";
  const std::string name = printedName(registryContainer(release));
  auto answer = probe({"curl", "-fsS", "-o", "/dev/null", address});
  if (answer.error)
    return warned("no registry answers " + address + " (curl: " + answer.error->text + ")",
                  "tq-k8s create cluster makes " + name + "; docker start " + name +
                      " starts it when it is stopped");
  return ok(name + " answers " + address);
}

// Whether the kind cluster publishes the platform beyond this host while the
// values file keeps passwords anyone can read in the values template.
Finding platformExposure(const Result<Release>& loaded) {
  if (loaded.error)
    return warned("not known: " + loaded.error->text,
                  "mend " + printedName(loaded.value.valuesFile()));
  const Release& release = loaded.value;
  if (!release.onKindCluster())
    return ok("not published by this host: the release runs on the kube context " +
              printedName(release.context()));
  std::string address = release.settings().listenAddress;
  if (address.empty()) address = "127.0.0.1";
  if (address.starts_with("127.") || address == "::1")
    return ok("published on " + printedName(address) + ", this host only");
  const auto& builtIn = release.settings().builtInPasswords;
  if (builtIn.empty())
    return ok("published on " + printedName(address) +
              ", beyond this host; no built-in password in the values file");
  std::string keys;
  for (const auto& key : builtIn) keys += (keys.empty() ? "" : ", ") + key;
  return warned("published on " + printedName(address) +
                    ", beyond this host, with the values template's built-in passwords (" + keys +
                    ")",
                "set TQ_MONGO_ADMIN_PWD, TQ_LDAP_ADMIN_PWD and TQ_GRAFANA_ADMIN_PWD in the "
                "environment file and run create values again, or listenAddress: 127.0.0.1 in " +
                    printedName(release.valuesFile()));
}

void printFinding(const std::string& check, const Finding& finding) {
  const char* verdict = finding.verdict == Verdict::Ok     ? "ok  "
                        : finding.verdict == Verdict::Fail ? "FAIL"
                                                           : "warn";
  std::string line = std::string(verdict) + " " + check + ": " + finding.found;
  if (!finding.fix.empty()) line += "; fix: " + finding.fix;
  printLine(line);
}

}  // namespace

Status Check_Host(const Result<Release>& loaded) {
  const std::pair<const char*, std::function<Finding()>> checks[] = {
      {"docker", dockerEngine},
      {"kind", kindRelease},
      {"helm", helmRelease},
      {"kubectl",
       [] {
         return toolVersion({"kubectl", "version", "--client"},
                            "tq-k8s install k3s (kubectl comes with k3s)");
       }},
      {"k3s",
       [] {
         return toolVersion({"k3s", "--version"}, "tq-k8s install k3s");
       }},
      {"context", [&] { return kubeContext(loaded); }},
      {"cgroup", cgroupVersion},
      {"fs.inotify.max_user_watches",
       [] { return sysctlAtLeast("fs.inotify.max_user_watches", kMinInotifyWatches); }},
      {"fs.inotify.max_user_instances",
       [] { return sysctlAtLeast("fs.inotify.max_user_instances", kMinInotifyInstances); }},
      {"port", [&] { return hostPortFree(loaded); }},
      {"listen", [&] { return platformExposure(loaded); }},
      {"registry", [&] { return registryAnswers(loaded); }},
      {"disk", dockerDiskSpace},
      {"sudo", sudoUsable},
      {"values", [&] { return valuesFilePresent(loaded); }},
  };
  int failures = 0;
  for (const auto& [check, run] : checks) {
    Finding finding = run();
    // A plan shows the probes; what they would find is not known.
    if (host().plans()) continue;
    if (finding.verdict == Verdict::Fail) ++failures;
    printFinding(check, finding);
  }
  if (failures == 0) return std::nullopt;
  return fail(std::to_string(failures) + (failures == 1 ? " check failed" : " checks failed"));
}

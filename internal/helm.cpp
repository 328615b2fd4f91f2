#include "internal/helm.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/add_ons.h"
#include "internal/built_images.h"
#include "internal/download.h"
#include "internal/extract.h"
#include "internal/hosts.h"
#include "internal/kube_context.h"
#include "internal/run_lock.h"
#include "internal/status.h"
#include "internal/status_report.h"
#include "utils/files.h"
#include "utils/host.h"
#include "utils/interrupt.h"
#include "utils/output.h"
#include "utils/settings.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

// Where the auth service's key pair goes, inside the chart folder.
constexpr const char* kAuthKeySubfolder = "/secrets/tq-auth";

// What the run log holds of the private key in place of its bytes.
constexpr const char* kPrivateKeyLogged = "the auth service's private key";

// Runs openssl with `args` and `privateKey`, when given, on its standard input,
// its errors relayed or only logged; returns what it wrote, or an error naming
// its sub-command. Without a key to read it writes one (genrsa). The private key
// is logged as its size only. A plan gives a placeholder key.
Result<std::string> runOpenssl(const std::vector<std::string>& args, const std::string& privateKey,
                               Errors errors) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  HostCommand openssl = probeCommand(std::move(argv));
  if (privateKey.empty()) {
    openssl.secretOutput = kPrivateKeyLogged;
  } else {
    openssl.input = privateKey;
    openssl.secretInput = kPrivateKeyLogged;
  }
  openssl.errors = errors;
  openssl.planned = "<" + args[0] + " key>";
  auto result = host().run(openssl);
  if (result.error)
    result.error = fail("openssl " + args[0] + ": " + result.error->text);
  else if (result.value.empty())
    result.error = fail("openssl " + args[0] + " wrote no key");
  return result;
}

// Writes a fresh RSA key pair (PKCS#1 PEM, 0600) for the auth service into the
// chart folder. openssl writes each key to a pipe and the files are written here,
// since openssl reports success for a key it could not write. OpenSSL 3 writes
// PKCS#1 only with -traditional, which OpenSSL 1.1 lacks and refuses before
// writing anything; there plain genrsa writes PKCS#1.
Status makeAuthKeyPair() {
  auto privateKey = runOpenssl({"genrsa", "-traditional", "4096"}, "", Errors::Logged);
  if (privateKey.error) privateKey = runOpenssl({"genrsa", "4096"}, "", Errors::Relayed);
  if (privateKey.error) return privateKey.error;
  auto publicKey = runOpenssl({"rsa", "-RSAPublicKey_out"}, privateKey.value, Errors::Logged);
  if (publicKey.error) return publicKey.error;
  const std::string folder = std::string(kChartFolder) + kAuthKeySubfolder;
  return host().write({"write " + folder + "/private.pem and public.pem (0600)", [&]() -> Status {
                         if (auto error = makeFolders(folder, 0777)) return error;
                         if (auto error =
                                 replaceFile(folder + "/private.pem", privateKey.value, 0600))
                           return error;
                         return replaceFile(folder + "/public.pem", publicKey.value, 0600);
                       }});
}

// The chart folder of one Helm operation. Once created it is removed, with
// everything in it, when the object goes out of scope or the run is interrupted.
class ChartFolder {
 public:
  ChartFolder() = default;
  ChartFolder(const ChartFolder&) = delete;
  ChartFolder& operator=(const ChartFolder&) = delete;
  ~ChartFolder() {
    if (!created_) return;
    std::error_code ignored;
    fs::remove_all(kChartFolder, ignored);
    keepIfInterrupted(kChartFolder);
  }

  // Holding the working folder's lock, removes a leftover folder (never deployed
  // as it was), then creates the folder (0777 before the umask), fills it from
  // the asset tree and adds the auth key pair. Returns the lock's, the removal's,
  // the creation's, the extraction's or the key pair's error; the creation's and
  // the key pair's are printed too.
  [[nodiscard]] Status prepare() {
    if (auto error = lockWorkingFolder()) return error;
    if (auto error = removeLeftover()) return error;
    auto made = host().write({std::string("write the chart into ") + kChartFolder, [&]() -> Status {
                                if (auto error = makeFolders(kChartFolder, 0777)) {
                                  printLine(error->text);
                                  return error;
                                }
                                created_ = true;
                                removeIfInterrupted(kChartFolder);
                                return ExtractTrees("assets", kChartFolder);
                              }});
    if (made) return made;
    if (auto error = makeAuthKeyPair()) {
      Error failed{"cannot make the auth key pair: " + error->text};
      printLine(failed.text);
      return failed;
    }
    return std::nullopt;
  }

 private:
  // Removes a folder or link a run before this one left at the folder's place,
  // saying so; anything else there is left for the creation to refuse.
  static Status removeLeftover() {
    std::error_code error;
    const fs::file_status left = fs::symlink_status(kChartFolder, error);
    if (!fs::is_directory(left) && !fs::is_symlink(left)) return std::nullopt;
    const std::string shown = std::string("remove the leftover ") + kChartFolder;
    return host().write({shown, [&]() -> Status {
                           fs::remove_all(kChartFolder, error);
                           if (error) return systemError("remove", kChartFolder, error.value());
                           printLine(std::string("removed a leftover ") + kChartFolder);
                           return std::nullopt;
                         }});
  }

  bool created_ = false;
};

// "-f <folder>/<release>-values.yaml" with each value as a shell word.
CommandLine valuesOption(const Release& release) {
  return CommandLine("-f ")
      .word(release.folder())
      .raw("/")
      .word(release.name())
      .raw("-values.yaml");
}

// " --kube-context <context>", for every helm command that reaches the cluster.
CommandLine helmContext(const std::string& context) {
  return CommandLine(" --kube-context ").arg(context);
}

// How long the release's command waits: the values file's waitTimeout, else the default.
std::string waitTimeout(const Release& release) {
  const std::string& named = release.settings().waitTimeout;
  return named.empty() ? settings::kDefaultWaitTimeout : named;
}

// True for a duration as helm's --timeout reads it: one or more numbers (a
// fraction allowed), each with its unit, h, m, s, ms, us or ns: "10m", "1h30m".
bool isDuration(std::string_view text) {
  if (text.empty()) return false;
  while (!text.empty()) {
    size_t digits = 0, at = 0;
    for (; at < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[at])) || (text[at] == '.' && at > 0));
         ++at)
      digits += text[at] != '.';
    if (digits == 0) return false;
    text.remove_prefix(at);
    bool unit = false;
    for (std::string_view name : {"ms", "us", "ns", "h", "m", "s"}) {
      if (!text.starts_with(name)) continue;
      text.remove_prefix(name.size());
      unit = true;
      break;
    }
    if (!unit) return false;
  }
  return true;
}

// Refuses a waitTimeout that is no duration, before anything runs.
Status checkWaitTimeout(const Release& release) {
  const std::string limit = waitTimeout(release);
  if (isDuration(limit)) return std::nullopt;
  return fail("waitTimeout " + quote(limit) + " in " + printedName(release.valuesFile()) +
              " is no duration such as 10m or 1h30m");
}

// The release's command from the chart folder: "helm <verb> <release>
// ./velmora-chart -n <ns> --create-namespace -f <values file> [-f <built images
// file>] --kube-context <context> --wait --timeout <limit>". Helm 3 and 4 both read
// a bare --wait (Helm 4 as its watcher strategy); what they count as ready
// differs, so waitedFor decides.
CommandLine releaseCommand(const char* verb, const Release& release) {
  return CommandLine("helm ")
      .raw(verb)
      .raw(" ")
      .arg(release.name())
      .raw(" ")
      .raw(kChartFolder)
      .raw(" -n ")
      .arg(release.ns())
      .raw(" --create-namespace ")
      .add(valuesOption(release))
      .add(builtImagesOption(release))
      .add(helmContext(release.context()))
      .raw(" --wait --timeout ")
      .arg(waitTimeout(release));
}

// The release's command `verb`, its failure ending with helm's reason.
HostCommand releaseHelmCommand(const char* verb, const Release& release) {
  HostCommand command = helmCommand(releaseCommand(verb, release));
  command.waitingFor = release.name();
  command.reasonInError = true;
  return command;
}

// Runs the release's command `verb` from a fresh chart folder, then with
// `readBack` waitedFor; returns the waitTimeout's refusal, the folder's, the
// extraction's, the auth key pair's, helm's or waitedFor's error.
Status runFromFreshChart(const char* verb, const Release& release, bool readBack) {
  if (auto error = checkWaitTimeout(release)) return error;
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  Status helm = Exec(releaseHelmCommand(verb, release));
  return readBack ? waitedFor(release, helm) : helm;
}

}  // namespace

Status installAddOns(const std::string& context) {
  const std::string repositories[] = {
      std::string("helm repo add jetstack ") + settings::kJetstackRepository,
      std::string("helm repo add argo ") + settings::kArgoRepository,
      "helm repo update",
  };
  for (const auto& command : repositories) (void)Exec(helmCommand(CommandLine(command)));
  for (const AddOn& addOn : kAddOns) {
    HostCommand command = helmCommand(CommandLine("helm upgrade --install ")
                                          .raw(addOn.release)
                                          .raw(" ")
                                          .raw(addOn.chart)
                                          .raw(" --namespace ")
                                          .raw(addOn.ns)
                                          .raw(" --create-namespace --version ")
                                          .raw(addOn.version)
                                          .raw(addOn.settings)
                                          .raw(" --wait")
                                          .add(helmContext(context)));
    command.waitingFor = addOn.release;
    command.reasonInError = true;
    if (auto error = Exec(command))
      return fail("add-on " + std::string(addOn.release) + " not installed: " + error->text);
  }
  return std::nullopt;
}

Status waitedFor(const Release& release, Status helm) {
  const StatusInputs probed = probeStatus(release);
  // A plan shows the probes; what they would print is not known.
  if (host().plans()) return helm;
  auto report = readStatus(probed);
  if (report.error) return helm ? helm : report.error;
  if (!helm && releaseReady(report.value)) return std::nullopt;
  const std::string why = notReadyText(report.value);
  // A helm that failed on a release the cluster finds ready, or whose state no
  // probe could read, failed for a reason of its own.
  if (helm && (why.empty() || !report.value.release.found)) return helm;
  std::string text =
      "release " + printedName(release.name()) + " in " + printedName(release.ns()) + " not ready";
  text += helm ? ": helm: " + helm->text : " after helm's wait of " + waitTimeout(release);
  if (!why.empty()) text += "; " + why;
  return fail(text);
}

Status Create_Helm(const Release& release) {
  if (auto error = checkWaitTimeout(release)) return error;
  if (auto error = lockWorkingFolder()) return error;
  (void)Exec(shellCommand(CommandLine("sudo rm -rf ").raw(kChartFolder)));
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;

  // The chart folder holds every dependency unpacked: Helm needs no chart repository.
  printLine("set up helm");
  printLine("set up deps");
  if (auto error = installAddOns(release.context())) return error;

  if (auto error = Exec(releaseHelmCommand("upgrade --install", release)))
    return waitedFor(release, error);
  if (auto error = mapHostForLocalCluster(release.settings().host, release.settings().kubeContext))
    return error;
  return waitedFor(release, std::nullopt);
}

Status Upgrade_Helm(const Release& release) { return runFromFreshChart("upgrade", release, true); }

Status Delete_Helm(const Release& release) {
  const std::string& context = release.context();
  const std::string& ns = release.ns();
  auto known = hasKubeContext(context);
  if (known.error) return known.error;
  if (!known.value) {
    printLine("nothing to remove: no context " + printedName(context));
    return std::nullopt;
  }
  HostCommand list = helmCommand(CommandLine("helm list -q -n ").arg(ns).add(helmContext(context)));
  list.output = Stdout::Capture;
  list.planned = release.name() + "\n";
  auto releases = host().run(list);
  if (releases.error) return releases.error;
  const auto names = splitLines(releases.value);
  if (std::find(names.begin(), names.end(), release.name()) == names.end()) {
    printLine("nothing to remove: no release " + printedName(release.name()));
  } else if (auto error = Exec(helmCommand(CommandLine("helm uninstall ")
                                               .arg(release.name())
                                               .raw(" -n ")
                                               .arg(ns)
                                               .add(helmContext(context))))) {
    return error;
  }
  HostCommand get = probeCommand({"kubectl", "get", "namespace", ns, "--context", context,
                                  "--ignore-not-found", "-o", "name"});
  get.planned = "namespace/" + ns;
  auto found = host().run(get);
  if (found.error) return fail("kubectl get namespace " + ns + ": " + found.error->text);
  if (trimSpace(found.value).empty()) {
    printLine("nothing to remove: no namespace " + ns);
    return std::nullopt;
  }
  return Exec(shellCommand(CommandLine("kubectl delete namespace ")
                               .word(ns)
                               .raw(" --context ")
                               .arg(context)
                               .raw(" --wait=false")));
}

Status Install_Helm(const std::string& arch) {
  const std::string file =
      "helm-" + std::string(settings::kHelmVersion) + "-linux-" + arch + ".tar.gz";
  const std::string address = std::string(settings::kHelmDownloadSite) + "/" + file;
  if (auto error = downloadVerified(file, address)) return error;
  const std::string program = "linux-" + arch + "/helm";
  if (auto error = Exec(shellCommand(CommandLine("tar -xzf ./")
                                         .word(file)
                                         .raw(" ")
                                         .word(program)
                                         .raw(" && sudo install -m 0755 ")
                                         .word(program)
                                         .raw(" /usr/local/bin/helm; status=$?; rm -rf ./")
                                         .word(file)
                                         .raw(" ./linux-")
                                         .word(arch)
                                         .raw("; exit $status"))))
    return error;
  if (auto error = Exec(helmCommand(CommandLine("helm version"))))
    return fail("helm does not run after its install: " + error->text);
  return std::nullopt;
}

Status deployRelease(const Release& release) {
  return runFromFreshChart("upgrade --install", release, false);
}

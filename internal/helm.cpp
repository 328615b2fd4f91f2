#include "internal/helm.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "internal/add_ons.h"
#include "internal/download.h"
#include "internal/extract.h"
#include "internal/hosts.h"
#include "internal/kube_context.h"
#include "internal/names.h"
#include "utils/files.h"
#include "utils/host.h"
#include "utils/interrupt.h"
#include "utils/lookup.h"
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

  // Creates the folder (0777 before the umask), fills it from the asset tree and
  // adds the auth key pair. Returns the creation's, the extraction's or the key
  // pair's error; the creation's and the key pair's are printed too.
  [[nodiscard]] Status prepare() {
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
  bool created_ = false;
};

// "-f <folder>/<release>-values.yaml" with each value as a shell word.
CommandLine valuesOption(const std::string& folder, const std::string& release) {
  return CommandLine("-f ").word(folder).raw("/").word(release).raw("-values.yaml");
}

// Refuses a values file that exists but is neither a regular file nor a folder:
// helm would wait forever on a FIFO. A missing file is left for helm to report.
Status checkValuesFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    return std::nullopt;
  return notARegularFile(path);
}

// " --kube-context <context>", for every helm command that reaches the cluster.
CommandLine helmContext(const std::string& context) {
  return CommandLine(" --kube-context ").arg(context);
}

// The release's command from the chart folder: "helm <verb> <release>
// ./velmora-chart -n <ns> --create-namespace -f <values file> --kube-context <context>".
CommandLine releaseCommand(const char* verb, const std::string& folder, const std::string& release,
                           const std::string& ns, const std::string& context) {
  return CommandLine("helm ")
      .raw(verb)
      .raw(" ")
      .arg(release)
      .raw(" ")
      .raw(kChartFolder)
      .raw(" -n ")
      .arg(ns)
      .raw(" --create-namespace ")
      .add(valuesOption(folder, release))
      .add(helmContext(context));
}

// Runs the release's command `verb` from a fresh chart folder; returns the values
// file's refusal, the folder's, the extraction's, the auth key pair's or helm's error.
Status runFromFreshChart(const char* verb, const std::string& folder, const std::string& release,
                         const std::string& ns) {
  if (auto error = checkValuesFile(valuesFilePath(folder, release))) return error;
  auto settings = readReleaseSettings(folder, release, {Need::Context});
  if (settings.error) return settings.error;
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  return Exec(
      helmCommand(releaseCommand(verb, folder, release, ns, releaseContext(settings.value))));
}

}  // namespace

void installAddOns(const std::string& context) {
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
    (void)Exec(command);
  }
}

Status Create_Helm(const std::string& folder, const std::string& release, const std::string& ns) {
  if (auto error = checkValuesFile(valuesFilePath(folder, release))) return error;
  auto settings = readReleaseSettings(folder, release, {Need::Context});
  if (settings.error) return settings.error;
  (void)Exec(shellCommand(CommandLine("sudo rm -rf ").raw(kChartFolder)));
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  const ReleaseSettings& values = settings.value;

  // The chart folder holds every dependency unpacked: Helm needs no chart repository.
  printLine("set up helm");
  printLine("set up deps");
  const std::string context = releaseContext(values);
  installAddOns(context);

  if (auto error =
          Exec(helmCommand(releaseCommand("upgrade --install", folder, release, ns, context))))
    return error;
  return mapHostForLocalCluster(values.host, values.kubeContext);
}

Status Upgrade_Helm(const std::string& folder, const std::string& release, const std::string& ns) {
  return runFromFreshChart("upgrade", folder, release, ns);
}

Status Delete_Helm(const std::string& folder, const std::string& release, const std::string& ns) {
  auto settings = readReleaseSettings(folder, release, {Need::Context});
  if (settings.error) return settings.error;
  const std::string context = releaseContext(settings.value);
  auto known = hasKubeContext(context);
  if (known.error) return known.error;
  if (!known.value) {
    printLine("nothing to remove: no context " + printedName(context));
    return std::nullopt;
  }
  HostCommand list = helmCommand(CommandLine("helm list -q -n ").arg(ns).add(helmContext(context)));
  list.output = Stdout::Capture;
  list.planned = release + "\n";
  auto releases = host().run(list);
  if (releases.error) return releases.error;
  const auto names = splitLines(releases.value);
  if (std::find(names.begin(), names.end(), release) == names.end()) {
    printLine("nothing to remove: no release " + printedName(release));
  } else if (auto error = Exec(helmCommand(CommandLine("helm uninstall ")
                                               .arg(release)
                                               .raw(" -n ")
                                               .arg(ns)
                                               .add(helmContext(context))))) {
    return error;
  }
  // Anything else could be an option of kubectl's, such as --all.
  if (!isDnsLabel(ns)) {
    printLine("namespace not deleted: " + quote(ns) + " is not a valid namespace name");
    return std::nullopt;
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

Status deployRelease(const std::string& folder, const std::string& release, const std::string& ns) {
  return runFromFreshChart("upgrade --install", folder, release, ns);
}

#include "internal/helm.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "internal/download.h"
#include "internal/extract.h"
#include "internal/hosts.h"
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

// Runs openssl with `args` and `input` on its standard input, its errors relayed
// or only logged; returns what it wrote, or an error naming its sub-command. A
// plan gives a placeholder key.
Result<std::string> runOpenssl(const std::vector<std::string>& args, const std::string& input,
                               Errors errors) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  HostCommand openssl = probeCommand(std::move(argv));
  if (!input.empty()) openssl.input = input;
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
                         if (auto error = replaceFile(folder + "/private.pem", privateKey.value, 0600))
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

}  // namespace

// cert-manager brings its own CRDs and is waited for: admiralty's chart needs its
// webhook to issue certificates.
void installAddOns() {
  const std::string commands[] = {
      std::string("helm repo add jetstack ") + settings::kJetstackRepository,
      std::string("helm repo add argo ") + settings::kArgoRepository,
      "helm repo update",
      std::string("helm install cert-manager jetstack/cert-manager  --namespace cert-manager "
                  "--create-namespace --version ") +
          settings::kCertManagerVersion + " --set crds.enabled=true --wait",
      std::string("helm install admiralty ") + settings::kAdmiraltyChart +
          " --namespace admiralty --create-namespace --version " + settings::kAdmiraltyVersion +
          " --wait",
      "helm install argo-workflows argo/argo-workflows --namespace argo --create-namespace",
  };
  for (const auto& command : commands) (void)Exec(helmCommand(CommandLine(command)));
}

Status Create_Helm(const std::string& folder, const std::string& release, const std::string& ns) {
  if (auto error = checkValuesFile(valuesFilePath(folder, release))) return error;
  auto settings = readReleaseSettings(folder, release);
  if (settings.error) return settings.error;
  (void)Exec(shellCommand(CommandLine("sudo rm -rf ").raw(kChartFolder)));
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  const ReleaseSettings& values = settings.value;

  // The chart folder holds every dependency unpacked: Helm needs no chart repository.
  printLine("set up helm");
  printLine("set up deps");
  installAddOns();

  if (auto error = Exec(helmCommand(CommandLine("helm upgrade --install ")
                                        .arg(release)
                                        .raw(" ")
                                        .raw(kChartFolder)
                                        .raw(" -n ")
                                        .arg(ns)
                                        .raw(" --create-namespace ")
                                        .add(valuesOption(folder, release)))))
    return error;
  mapHostForLocalCluster(values.host, values.clusterName);
  return std::nullopt;
}

Status Upgrade_Helm(const std::string& folder, const std::string& release, const std::string& ns) {
  if (auto error = checkValuesFile(valuesFilePath(folder, release))) return error;
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  return Exec(helmCommand(CommandLine("helm upgrade ")
                              .arg(release)
                              .raw(" ")
                              .raw(kChartFolder)
                              .raw(" -n ")
                              .arg(ns)
                              .raw(" --create-namespace ")
                              .add(valuesOption(folder, release))));
}

Status Delete_Helm(const std::string& release, const std::string& ns) {
  (void)Exec(helmCommand(CommandLine("helm uninstall ").arg(release).raw(" -n ").arg(ns)));
  // Anything else could be an option of kubectl's, such as --all.
  if (isDnsLabel(ns))
    (void)Exec(shellCommand(CommandLine("kubectl delete namespace ").word(ns).raw(" &")));
  else
    printLine("namespace not deleted: " + quote(ns) + " is not a valid namespace name");
  return std::nullopt;
}

Status Install_Helm() {
  Status installed = Exec(helmCommand(CommandLine(checkedScriptCommand(
      settings::kHelmInstallScript, settings::kHelmInstallScriptSha256, "bash"))));
  (void)Exec(helmCommand(CommandLine("helm version")));
  return installed;
}

Status deployRelease(const std::string& folder, const std::string& release, const std::string& ns) {
  if (auto error = checkValuesFile(valuesFilePath(folder, release))) return error;
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  return Exec(helmCommand(CommandLine("helm upgrade --install ")
                              .arg(release)
                              .raw(" ")
                              .raw(kChartFolder)
                              .raw(" -n ")
                              .arg(ns)
                              .raw(" --create-namespace ")
                              .add(valuesOption(folder, release))));
}

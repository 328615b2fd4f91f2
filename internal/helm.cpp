#include "internal/helm.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "internal/download.h"
#include "internal/extract.h"
#include "internal/hosts.h"
#include "internal/names.h"
#include "utils/dry_run.h"
#include "utils/exec.h"
#include "utils/files.h"
#include "utils/interrupt.h"
#include "utils/lookup.h"
#include "utils/output.h"
#include "utils/process.h"
#include "utils/settings.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

// Where the auth service's key pair goes, inside the chart folder.
constexpr const char* kAuthKeySubfolder = "/secrets/tq-auth";

// Runs openssl with `args` and `input` on its standard input, its errors sent
// to `errors`; returns what it wrote, or an error naming its sub-command. A dry
// run shows it only and returns a placeholder key.
Result<std::string> runOpenssl(const std::vector<std::string>& args, const std::string& input,
                               Output errors) {
  ProcessSpec openssl;
  openssl.argv = {"openssl"};
  openssl.argv.insert(openssl.argv.end(), args.begin(), args.end());
  openssl.input = input.empty() ? Input::Null : Input::Text;
  openssl.inputText = input;
  openssl.output = Output::Capture;
  openssl.errors = errors;
  if (plannedProgram(openssl.argv)) return {"<" + args[0] + " key>", std::nullopt};
  auto result = runProcess(openssl);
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
// writing anything; there plain genrsa writes PKCS#1. A dry run writes no file.
Status makeAuthKeyPair() {
  auto privateKey = runOpenssl({"genrsa", "-traditional", "4096"}, "", Output::Null);
  if (privateKey.error) privateKey = runOpenssl({"genrsa", "4096"}, "", Output::Inherit);
  if (privateKey.error) return privateKey.error;
  auto publicKey = runOpenssl({"rsa", "-RSAPublicKey_out"}, privateKey.value, Output::Null);
  if (publicKey.error) return publicKey.error;
  if (dryRun()) return std::nullopt;
  const std::string folder = std::string(kChartFolder) + kAuthKeySubfolder;
  if (auto error = makeFolders(folder, 0777)) return error;
  if (auto error = replaceFile(folder + "/private.pem", privateKey.value, 0600)) return error;
  return replaceFile(folder + "/public.pem", publicKey.value, 0600);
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
  // pair's error; the creation's and the key pair's are printed too. A dry run
  // creates nothing and only shows the key pair's commands.
  [[nodiscard]] Status prepare() {
    if (dryRun()) return makeAuthKeyPair();
    if (auto error = makeFolders(kChartFolder, 0777)) {
      printLine(error->text);
      return error;
    }
    created_ = true;
    removeIfInterrupted(kChartFolder);
    if (auto extracted = ExtractTrees("assets", kChartFolder)) return extracted;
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
std::string valuesOption(const std::string& folder, const std::string& release) {
  return "-f " + shellWord(folder) + "/" + shellWord(release) + "-values.yaml";
}

// Refuses a values file that exists but is neither a regular file nor a folder:
// helm would wait forever on a FIFO. A missing file is left for helm to report.
Status checkValuesFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    return std::nullopt;
  return notARegularFile(path);
}

// Registers the add-ons' chart repositories, then installs the cluster-wide
// add-ons from them, ignoring every failure. cert-manager brings its own CRDs and
// is waited for: admiralty's chart needs its webhook to issue certificates.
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
  for (const auto& command : commands) (void)Exec({command});
}

}  // namespace

Status Create_Helm(const std::string& folder, const std::string& release, const std::string& ns) {
  if (auto error = checkValuesFile(valuesFilePath(folder, release))) return error;
  auto settings = readReleaseSettings(folder, release);
  if (settings.error) return settings.error;
  (void)Exec({std::string("sudo rm -rf ") + kChartFolder});
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  const ReleaseSettings& values = settings.value;

  // The chart folder holds every dependency unpacked: Helm needs no chart repository.
  printLine("set up helm");
  printLine("set up deps");
  installAddOns();

  if (auto error =
          Exec({"helm upgrade --install " + shellArg(release) + " " + kChartFolder + " -n " +
                shellArg(ns) + " --create-namespace " + valuesOption(folder, release)}))
    return error;
  mapHostForLocalCluster(values.host, values.clusterName);
  return std::nullopt;
}

Status Upgrade_Helm(const std::string& folder, const std::string& release, const std::string& ns) {
  if (auto error = checkValuesFile(valuesFilePath(folder, release))) return error;
  ChartFolder chart;
  if (auto error = chart.prepare()) return error;
  return Exec({"helm upgrade " + shellArg(release) + " " + kChartFolder + " -n " + shellArg(ns) +
               " --create-namespace " + valuesOption(folder, release)});
}

Status Delete_Helm(const std::string& release, const std::string& ns) {
  (void)Exec({"helm uninstall " + shellArg(release) + " -n " + shellArg(ns)});
  // Anything else could be an option of kubectl's, such as --all.
  if (isDnsLabel(ns))
    (void)Exec({"kubectl delete namespace " + ns + " &"});
  else
    printLine("namespace not deleted: " + quote(ns) + " is not a valid namespace name");
  return std::nullopt;
}

Status Install_Helm() {
  Status installed = Exec({checkedScriptCommand(settings::kHelmInstallScript,
                                                settings::kHelmInstallScriptSha256, "bash")});
  (void)Exec({"helm version"});
  return installed;
}

#include "internal/k3s.h"

#include "internal/download.h"
#include "internal/kube_config.h"
#include "utils/host.h"
#include "utils/settings.h"
#include "utils/shell.h"

namespace {

// What the install replaces; it goes only once the new install script is at hand.
// The kube config an earlier version copied with sudo becomes the user's again.
constexpr const char* kOldInstallRemoval =
    "sudo /usr/local/bin/k3s-uninstall.sh; sudo rm -rf /etc/rancher /var/lib/rancher; "
    "sudo chown \"$(id -u):$(id -g)\" ~/.kube/config";

// The pinned k3s release without its Traefik and ServiceLB, which would hold host
// ports 80 and 443, the ports the kind cluster maps for the platform's own
// Traefik. The cluster-admin kube config k3s writes is readable by root only.
std::string k3sServer() {
  return std::string("INSTALL_K3S_VERSION=") + settings::kK3sVersion +
         " sh -s - --write-kubeconfig-mode 600 --disable=traefik --disable=servicelb";
}

// Reads k3s's kube config into "$copy", a file of the user's, and renames its
// cluster, user and context from "default" to "k3s" so that they cannot replace
// entries of the user's own: k3s writes each name alone on a "name:",
// "cluster:", "user:" or "current-context:" line.
constexpr const char* kK3sCopy =
    "sudo cat /etc/rancher/k3s/k3s.yaml > \"$copy\" && "
    "sed -i -E 's/^( *(- )?(name|cluster|user|current-context): )default$/\\1k3s/' \"$copy\"";

// Prints the kube config with the renamed k3s entries merged in; the copy comes
// first, so its entries and its current context win over older ones of the same name.
std::string mergeK3sCommand(const KubeConfigFile& kube) {
  return privateTemporaries({"copy"}) + kK3sCopy + " && KUBECONFIG=\"$copy\":" + kube.file + " " +
         kKubeConfigMerge;
}

}  // namespace

Status Install_K3S() {
  if (auto error = Exec(shellCommand(CommandLine(
          checkedScriptCommand(settings::kK3sInstallScript, settings::kK3sInstallScriptSha256,
                               k3sServer(), kOldInstallRemoval)))))
    return error;
  (void)Create_K3S();
  if (auto error = Exec(shellCommand(CommandLine("sudo systemctl status k3s")))) return error;
  return Exec(shellCommand(CommandLine("chmod 600 " + kubeConfigFile().file)));
}

Status Create_K3S() {
  const KubeConfigFile kube = kubeConfigFile();
  if (kube.inHome)
    (void)Exec(shellCommand(CommandLine("mkdir -p -m 700 ~/.kube && chmod 700 ~/.kube")));
  else
    (void)Exec(shellCommand(CommandLine("mkdir -p -m 700 " + kube.folder)));
  HostCommand merge = shellCommand(CommandLine(mergeK3sCommand(kube)));
  merge.output = Stdout::Capture;
  merge.secretOutput = kKubeConfigLogged;
  auto merged = host().run(merge);
  if (!merged.error) {
    if (auto error = writeKubeConfig(merged.value)) return error;
  }
  return Exec(shellCommand(CommandLine("chmod 600 " + kube.file)));
}

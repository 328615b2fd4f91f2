#include "internal/k3s.h"

#include "internal/download.h"
#include "utils/exec.h"
#include "utils/settings.h"

namespace {

// What the install replaces; it goes only once the new install script is at hand.
constexpr const char* kOldInstallRemoval =
    "sudo /usr/local/bin/k3s-uninstall.sh; sudo rm -rf /etc/rancher /var/lib/rancher; "
    "sudo chown $USER:$USER /home/$USER/.kube/config";

}  // namespace

// The cluster-admin kube config k3s writes is readable by root only.
Status Install_K3S() {
  if (auto error =
          Exec({checkedScriptCommand(settings::kK3sInstallScript, settings::kK3sInstallScriptSha256,
                                     "sh -s - --write-kubeconfig-mode 600", kOldInstallRemoval)}))
    return error;
  (void)Create_K3S();
  if (auto error = Exec({"sudo systemctl status k3s"})) return error;
  return Exec({"chmod 600 ~/.kube/config"});
}

Status Create_K3S() {
  (void)Exec({"sudo cp -rf  /etc/rancher/k3s/k3s.yaml  ~/.kube/config"});
  (void)Exec({"chmod 700 ~/.kube"});
  return Exec({"chmod 600 ~/.kube/config"});
}

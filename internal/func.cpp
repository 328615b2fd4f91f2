#include "internal/func.h"

#include "internal/cluster.h"
#include "internal/helm.h"
#include "internal/k3s.h"
#include "internal/kind.h"
#include "internal/services.h"

namespace {

// `error` with the command of the step that returned it in front: "create cluster: exit status 1".
Status inStep(const char* step, Status error) {
  if (error) error->text = std::string(step) + ": " + error->text;
  return error;
}

}  // namespace

Status Start(const std::string& folder, const std::string& release, const std::string& ns,
             const std::string& branch, bool build, const std::string& target,
             const std::string& jobs) {
  (void)Stop(folder, release, ns);
  if (auto error = inStep("create k3s", Create_K3S())) return error;
  if (auto error = inStep("create cluster", Create_Cluster(folder, release))) return error;
  if (auto error =
          inStep("create services", Create_Service(folder, release, branch, target, jobs, build)))
    return error;
  return inStep("create helm", Create_Helm(folder, release, ns));
}

Status Stop(const std::string& folder, const std::string& release, const std::string& ns) {
  (void)Delete_Helm(release, ns);
  (void)Delete_Cluster(folder, release);
  return std::nullopt;
}

Status Install_Func(const std::string& arch, const std::string& version) {
  Status k3s = inStep("install k3s", Install_K3S());
  Status kind = inStep("install kind", Install_Kind(arch, version));
  Status helm = inStep("install helm", Install_Helm());
  return k3s ? k3s : kind ? kind : helm;
}

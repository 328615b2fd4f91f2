#include "internal/func.h"

#include "internal/cluster.h"
#include "internal/helm.h"
#include "internal/k3s.h"
#include "internal/kind.h"
#include "internal/services.h"

Status Start(const std::string& folder, const std::string& release, const std::string& ns,
             const std::string& branch, bool build, const std::string& target,
             const std::string& jobs) {
  (void)Stop(folder, release, ns);
  if (auto error = Create_K3S()) return error;
  if (auto error = Create_Cluster(folder, release)) return error;
  if (auto error = Create_Service(folder, release, branch, target, jobs, build)) return error;
  return Create_Helm(folder, release, ns);
}

Status Stop(const std::string& folder, const std::string& release, const std::string& ns) {
  (void)Delete_Helm(release, ns);
  (void)Delete_Cluster(folder, release);
  return std::nullopt;
}

Status Install_Func(const std::string& arch, const std::string& version) {
  (void)Install_K3S();
  (void)Install_Kind(arch, version);
  (void)Install_Helm();
  return std::nullopt;
}

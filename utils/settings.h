#pragma once

// Deployment settings built into tq-k8s: every network address a host tool is
// sent to, and the built-in defaults the values template shares. A packager
// changes them here. The chart repositories of the platform's dependencies are
// listed in the chart manifest (utils/assets/Chart.yaml), for scripts/fetch-charts.

namespace settings {

// The platform's default public host name; also the default of `host` in the values template.
inline constexpr const char* kDefaultHost = "velmora.localhost";

// Built-in MongoDB root password: the default of -M and of TQ_MONGO_ADMIN_PWD.
inline constexpr const char* kMongoAdminPassword = "vlmdb";

// k3s install script, fed to sh once downloaded.
inline constexpr const char* kK3sInstallScript = "https://get.k3s.io";
// SHA-256 the k3s install script must have; empty accepts any content.
inline constexpr const char* kK3sInstallScriptSha256 = "";

// kind release downloads: <site>/dl/<version>/kind-linux-<arch>, checksum beside it (+
// ".sha256sum").
inline constexpr const char* kKindDownloadSite = "https://kind.sigs.k8s.io";
// kind's module path for the toolchain install at "latest".
inline constexpr const char* kKindModulePath = "sigs.k8s.io/kind";
// The kind release installed by default (-v) and the node image its clusters run.
inline constexpr const char* kKindVersion = "v0.31.0";
inline constexpr const char* kKindNodeImage = "kindest/node:v1.35.0";

// Helm install script "get-helm-3".
inline constexpr const char* kHelmInstallScript =
    "https://raw.githubusercontent.com/helm/helm/main/scripts/get-helm-3";
// SHA-256 the Helm install script must have; empty accepts any content.
inline constexpr const char* kHelmInstallScriptSha256 = "";

// Add-ons installed beside the platform release.
// cert-manager release, installed with its own CRDs; 1.20 supports Kubernetes 1.32 to 1.35.
inline constexpr const char* kCertManagerVersion = "v1.20.4";
inline constexpr const char* kAdmiraltyChart = "oci://public.ecr.aws/admiralty/admiralty";
inline constexpr const char* kJetstackRepository = "https://charts.jetstack.io";
inline constexpr const char* kArgoRepository = "https://argoproj.github.io/argo-helm";
// Chart version of the admiralty add-on.
inline constexpr const char* kAdmiraltyVersion = "0.17.0";

// Git forge of the service repositories: <forge>/core/<name>.git.
inline constexpr const char* kForge = "https://gitlab.com/velmora";

// Registry mirror the kind node's containerd uses for "localhost:5000": the registry
// server of release dev in namespace velmora.
inline constexpr const char* kRegistryMirror =
    "http://dev-docker-registry-ui-registry-server.velmora.svc.cluster.local:5000";

}  // namespace settings

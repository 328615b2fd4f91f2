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
// k3s release the install script installs, read from INSTALL_K3S_VERSION in sh's
// environment (without it the script takes the stable channel's); Kubernetes 1.35.
inline constexpr const char* kK3sVersion = "v1.35.6+k3s1";

// kind release downloads: <site>/dl/<version>/kind-linux-<arch>, checksum beside it (+
// ".sha256sum").
inline constexpr const char* kKindDownloadSite = "https://kind.sigs.k8s.io";
// kind's module path for the toolchain install at "latest".
inline constexpr const char* kKindModulePath = "sigs.k8s.io/kind";

// Helm release downloads: <site>/helm-<version>-linux-<arch>.tar.gz, its published
// checksum beside it (+ ".sha256sum": "<sha256>  <archive name>"); the archive holds
// linux-<arch>/helm.
inline constexpr const char* kHelmDownloadSite = "https://get.helm.sh";
// The Helm release `install helm` installs; 4.2 is built on the Kubernetes 1.36
// client and supports Kubernetes 1.33 to 1.36. Every helm command line also reads
// as Helm 3.21's, whose security fixes end on kHelm3FixesEnd.
inline constexpr const char* kHelmVersion = "v4.2.4";
inline constexpr const char* kHelm3FixesEnd = "2027-02-10";

// How long a release command waits for the release to be ready when the values
// file names no waitTimeout; also the default of waitTimeout in the values template.
inline constexpr const char* kDefaultWaitTimeout = "10m";

// Add-ons installed beside the platform release.
// cert-manager release, installed with its own CRDs; 1.21 supports Kubernetes 1.33 to 1.36.
inline constexpr const char* kCertManagerVersion = "v1.21.1";
inline constexpr const char* kJetstackRepository = "https://charts.jetstack.io";
inline constexpr const char* kArgoRepository = "https://argoproj.github.io/argo-helm";
// Chart version of the argo-workflows add-on; it brings Argo Workflows v4.0.6.
inline constexpr const char* kArgoWorkflowsVersion = "1.0.18";

// Git forge of the service repositories: <forge>/core/<name>.git.
inline constexpr const char* kForge = "https://gitlab.com/velmora";

// The kind release `install kind` installs by default, and the node image published
// with it, by digest: kind supports a node image only with the release it was built
// for. Change them together.
inline constexpr const char* kKindVersion = "v0.31.0";
inline constexpr const char* kKindNodeImage =
    "kindest/node:v1.35.0@sha256:452d707d4862f52530247495d180205e029056831160e22870e37e3f6c1ac31f";

// Node port of the in-cluster registry's Service (the values template's
// docker-registry-ui.registry.service.nodePort): the kind node's containerd pulls
// "localhost:5000/..." images from there, through the node's own name.
inline constexpr const char* kRegistryNodePort = "30500";

// The image registry beside the kind cluster, as kind's local-registry guide runs it:
// the Docker Official Image of the distribution registry 3.1.2, by the digest of its
// image index as docker-library/repo-info publishes it.
inline constexpr const char* kRegistryImage =
    "registry:3.1.2@sha256:c87f33837722a100572e95d7dc4bf539fc42cf68202b13c3bc03c0ff54c3a649";
// The host port of that registry when the values file names none (kind's guide's).
inline constexpr const char* kDefaultRegistryPort = "5001";

}  // namespace settings

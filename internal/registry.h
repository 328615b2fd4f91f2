#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/release.h"
#include "utils/error.h"

// The image registry beside the release's kind cluster, as kind's local-registry
// guide runs it: a container of the pinned registry image named
// "<clusterName>-registry", published on 127.0.0.1:<registryPort> only, joined to
// kind's network; the node's containerd pulls "localhost:<port>/..." from it, and
// the ConfigMap local-registry-hosting in kube-public tells tools where it is.
// The registry outlives the cluster: only "docker rm -f <name>" removes it.

// "<clusterName>-registry".
[[nodiscard]] std::string registryContainer(const Release& release);

// The registry's host port: the values file's registryPort, 5001 when it names
// none. Refuses, naming the values file, one that is not a port number, and 5000,
// the port of the in-cluster registry's mirror.
[[nodiscard]] Result<std::string> registryPort(const Release& release);

// "localhost:<port>": the registry as images name it, on this host and on the node.
[[nodiscard]] std::string registryHost(const std::string& port);

// containerd's registry host file: pulls go to `endpoint` (resolve and pull
// only), after it to `server` when it is not empty. Both are TOML strings.
[[nodiscard]] std::string containerdHostsFile(const std::string& server,
                                              const std::string& endpoint);

// The registry's container as docker shows it: its state (empty when there is
// none), its image and each published port as "<container port>=<host address>:<host port>".
struct RegistryContainer {
  std::string state, image;
  std::vector<std::string> published;
};

// Refuses a container that runs another image than the pinned one or is
// published otherwise than on 127.0.0.1:<port> alone, naming what it runs and
// how to remove it; success for the registry as declared, or for none.
[[nodiscard]] Status checkRegistryContainer(const Release& release, const std::string& port,
                                            const RegistryContainer& found);

// What the node's containerd reads for localhost:<port>: the host file's path and
// what it is to hold (pulls go to http://<registryContainer>:5000).
[[nodiscard]] std::string registryHostFilePath(const std::string& port);
[[nodiscard]] std::string registryHostFile(const Release& release);

// The data localRegistryHosting.v1 of the ConfigMap local-registry-hosting.
[[nodiscard]] std::string registryHosting(const std::string& port);

// Before kind: makes the registry container, or reuses the one there (starting it
// when stopped) when it runs the pinned image published on 127.0.0.1:<port> and
// nothing else. A new registry holds no image: the record of built images goes.
// Returns the port's refusal, the refusal of another container of that name
// (naming what it runs), or docker's error.
[[nodiscard]] Status startRegistry(const Release& release);

// After kind: joins the registry to kind's network unless it is on it, writes the
// node's host file for localhost:<port> naming http://<container>:5000 and applies
// the ConfigMap local-registry-hosting in kube-public on the release's context.
// Returns the port's refusal or the first failing command's error.
[[nodiscard]] Status joinRegistry(const Release& release);

// joinRegistry's three steps, each run whatever is there: joins the registry to
// kind's network, writes the node's host file, applies the ConfigMap on the
// release's context. Each returns its command's error.
[[nodiscard]] Status connectRegistry(const Release& release);
[[nodiscard]] Status writeRegistryHostFile(const Release& release, const std::string& port);
[[nodiscard]] Status applyRegistryHosting(const Release& release, const std::string& port);

// Completes, in place, a kind cluster made before its registry: startRegistry,
// then joinRegistry. The cluster is never recreated. Returns their first error.
[[nodiscard]] Status completeRegistry(const Release& release);

// Says that the release's registry stays, when its container is there: "registry
// velmora-registry kept with its images (docker rm -f velmora-registry removes it)".
void sayRegistryKept(const Release& release);

// Makes sure the registry holds "localhost:<port>/<repository>:<tag>", which a
// build was to make: the build's own push, asked of the registry (a HEAD of its
// manifest, OCI and Docker media types accepted), else a push of the local image
// of that name; each command has the tag as IMAGE_TAG in its environment. Returns
// an error naming the image when there is neither, or the push's error.
[[nodiscard]] Status pushBuiltImage(const Release& release, const std::string& repository,
                                    const std::string& tag);

// The tags the registry holds for `repository` (GET /v2/<repository>/tags/list),
// none for a repository it never got; a plan answers `planned`. Returns the port's
// refusal, or an error when the registry does not answer or answers otherwise.
[[nodiscard]] Result<std::vector<std::string>> registryTags(
    const Release& release, std::string_view repository,
    const std::vector<std::string>& planned = {});

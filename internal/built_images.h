#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/release.h"
#include "utils/command_line.h"
#include "utils/error.h"

// The images the builds pushed for the kind cluster, as a second values file of
// the program's own: only the image key of each built service's section
// (tqAuth.image: localhost:5001/tq-auth:<commit>), passed to helm after the
// release's values file, which it never rewrites.

// "<state folder built-images>/<clusterName>.yaml", the cluster name with every
// byte but A-Za-z0-9_- (and a dot not leading) written %XX; none without a state folder.
[[nodiscard]] std::optional<std::string> builtImagesFile(const Release& release);

// The values sections that run `repository`'s image: tq-schedulerd's runs the
// discovery service too; none for a repository the release does not run
// (tq-monitord, tq-discovery).
[[nodiscard]] std::vector<std::string_view> imageSections(std::string_view repository);

// The values section whose image the Deployment of `service` (tq-auth,
// tq-discovery, ...) runs; empty for a service that runs no built image.
[[nodiscard]] std::string_view serviceSection(std::string_view service);

// The built image of each section the file names; nothing when there is no file.
// Returns the error of a file that cannot be read or is not the program's.
[[nodiscard]] Result<std::map<std::string, std::string>> readBuiltImages(const Release& release);

// Records `image` as the built image of `repository`'s sections, the file's other
// entries kept: rewritten whole (0600, replaced atomically), one writer at a time.
// A repository the release does not run changes nothing. Returns the read's or the write's error.
[[nodiscard]] Status recordBuiltImage(const Release& release, const std::string& repository,
                                      const std::string& image);

// Removes the file: a new registry holds none of its images. Returns the removal's error.
[[nodiscard]] Status forgetBuiltImages(const Release& release);

// " -f <file>" (below HOME as "~/...") for a release on the kind cluster whose
// file is there or was recorded by this run (a plan's builds write nothing);
// empty otherwise.
[[nodiscard]] CommandLine builtImagesOption(const Release& release);

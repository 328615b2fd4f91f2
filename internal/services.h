#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/release.h"
#include "utils/error.h"
#include "utils/host.h"

// What a build is asked for: -build, -b, -t and -j.
struct BuildRequest {
  std::string branch, target, jobs;
  bool build = false;
};

// Clones every service repository at the request's branch or switches it to that
// branch and pulls it, then builds it with make and the targets the request names
// (its words split at blanks), the cluster's address exported and the release's
// credentials in make's environment (the client key masked wherever a build
// prints it); `jobs` repositories at once (0: one per processor), each one's
// steps in order, a parallel build's error lines prefixed "[<repository>] ".
// For the kind cluster make also gets REGISTRY (localhost:<registryPort>), IMAGE
// (<REGISTRY>/<repository>) and IMAGE_TAG (the commit of the repository's HEAD,
// "-dirty" after it when its work tree has changes); after make the registry
// holds IMAGE:IMAGE_TAG (pushBuiltImage) and the built images' file names it for
// the repository's services (recordBuiltImage).
// Returns checkBuildOptions' or the registry port's error before anything runs,
// else the first failing clone's, switch's, commit's, build's, push's or record's
// error (side by side: "<repository>: <error>"); after it no repository starts.
[[nodiscard]] Status buildService(const Release& release, const BuildRequest& request);

// Refuses what git or make would read as an option or cannot use: an empty
// branch, a branch or a target word beginning with "-", a number of jobs that
// is not a number. Returns "invalid value \"<value>\" for -<option>: <reason>".
[[nodiscard]] Status checkBuildOptions(const std::string& branch, const std::string& target,
                                       const std::string& jobs);

// buildService when the request's build is on; success at once when it is off.
[[nodiscard]] Status Create_Service(const Release& release, const BuildRequest& request);

// The read of git `command` (such as "rev-parse HEAD") in the repository's
// folder: a bash line, output captured, errors only logged.
[[nodiscard]] HostCommand gitRead(const std::string& repo, const char* command);

// The service repositories, in build order; each is also its folder's name.
[[nodiscard]] std::span<const std::string_view> serviceRepositories();

// Clones or switches and pulls one repository, then builds it as buildService
// does; returns the first failing step's error, a failed build's after its "ERR" line.
[[nodiscard]] Status buildRepository(const std::string& repo, const Release& release,
                                     const std::string& branch, const std::string& target);

// The builds -j `jobs` runs at once (checkBuildOptions accepted it): 0 is one per
// processor, and at most one per repository.
[[nodiscard]] size_t buildsAtOnce(const std::string& jobs);

// Which repositories of a parallel build built (built[i] for the i-th), and the
// index of the one whose failure is reported (none: SIZE_MAX).
struct BuildOutcome {
  std::vector<char> built;
  size_t failed = SIZE_MAX;
};

// Builds `repos` as buildRepository does, `jobs` at once as buildService does.
// Returns the first failure's error, after which no repository starts.
[[nodiscard]] Status buildRepositories(std::span<const std::string_view> repos,
                                       const Release& release, const std::string& branch,
                                       const std::string& target, size_t jobs,
                                       BuildOutcome& outcome);

#include "internal/func.h"

#include <chrono>
#include <cstdio>
#include <functional>

#include "internal/cluster.h"
#include "internal/helm.h"
#include "internal/k3s.h"
#include "internal/kind.h"
#include "internal/run_lock.h"
#include "internal/services.h"
#include "internal/up.h"
#include "utils/command_line.h"
#include "utils/host.h"
#include "utils/output.h"

namespace {

using Clock = std::chrono::steady_clock;

// `since` to now in seconds with one decimal: "14.2".
std::string secondsSince(Clock::time_point since) {
  const std::chrono::duration<double> elapsed = Clock::now() - since;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", elapsed.count());
  return text;
}

// The numbered steps of a sequence, each announced on standard error as it
// begins ("[2/6] create cluster velmora") and ended with its time ("[2/6] done in
// 14.2 s") or its failure ("[2/6] failed after 3.1 s: exit status 1"). A plan
// prints no step lines: it runs nothing to time.
class Steps {
 public:
  explicit Steps(int count) : count_(count) {}

  // Runs `step` as the next step, named `name`; returns its error.
  Status run(const std::string& name, const std::function<Status()>& step) {
    const std::string number =
        std::string("[") + std::to_string(++done_) + "/" + std::to_string(count_) + "] ";
    if (host().plans()) return step();
    printErrorLine(number + name);
    const Clock::time_point begun = Clock::now();
    Status error = step();
    if (error)
      printErrorLine(number + "failed after " + secondsSince(begun) + " s: " + error->text);
    else
      printErrorLine(number + "done in " + secondsSince(begun) + " s");
    return error;
  }

 private:
  int count_, done_ = 0;
};

// `error` with the command of the step that returned it in front: "create cluster: exit status 1".
Status inStep(const char* step, Status error) {
  if (error) error->text = std::string(step) + ": " + error->text;
  return error;
}

// `words` followed by the name, when there is one: "create cluster velmora".
std::string named(const std::string& words, const std::string& name) {
  return name.empty() ? words : words + " " + shownWord(name);
}

// The two steps that remove the release and delete its cluster, whatever each returns.
void tearDown(Steps& steps, const Release& release) {
  (void)steps.run(named("delete helm", release.name()), [&] { return Delete_Helm(release); });
  (void)steps.run(named("delete cluster", release.settings().clusterName),
                  [&] { return Delete_Cluster(release); });
}

// The command that shows the release's state: "tq-k8s status -r dev", with the
// folder and namespace when they are not the defaults.
std::string statusCommand(const Release& release) {
  std::string command = "tq-k8s status -r " + shownWord(release.name());
  if (release.folder() != ".") command += " -f " + shownWord(release.folder());
  if (release.ns() != "dev") command += " -n " + shownWord(release.ns());
  return command;
}

}  // namespace

Status Start(const Release& release, const BuildRequest& build) {
  const Clock::time_point begun = Clock::now();
  if (auto error = lockRelease(release)) return error;
  Steps steps(6);
  tearDown(steps, release);
  if (auto error = inStep("create k3s", steps.run("create k3s", Create_K3S))) return error;
  if (auto error = inStep("create cluster",
                          steps.run(named("create cluster", release.settings().clusterName),
                                    [&] { return Create_Cluster(release); })))
    return error;
  if (auto error = inStep("create services",
                          steps.run(build.build ? "create services -build" : "create services",
                                    [&] { return Create_Service(release, build); })))
    return error;
  if (auto error = inStep("create helm", steps.run(named("create helm", release.name()),
                                                   [&] { return Create_Helm(release); })))
    return error;
  recordObserved(release, build);
  if (!host().plans())
    printErrorLine("started " + shownWord(release.name()) + " in " + secondsSince(begun) + " s: " +
                   release.address() + " (" + statusCommand(release) + " shows its state)");
  return std::nullopt;
}

Status Stop(const Release& release) {
  if (auto error = lockRelease(release)) return error;
  Steps steps(2);
  tearDown(steps, release);
  return std::nullopt;
}

Status Install_Func(const std::string& arch, const std::string& version) {
  Steps steps(3);
  Status k3s = inStep("install k3s", steps.run("install k3s", Install_K3S));
  Status kind = inStep("install kind",
                       steps.run("install kind", [&] { return Install_Kind(arch, version); }));
  Status helm =
      inStep("install helm", steps.run("install helm", [&] { return Install_Helm(arch); }));
  return k3s ? k3s : kind ? kind : helm;
}

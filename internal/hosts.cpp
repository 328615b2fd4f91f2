#include "internal/hosts.h"

#include "internal/kube_context.h"
#include "internal/names.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/text.h"

namespace {

// `host` as a basic regular expression matching only itself: a valid host
// name holds no special character but the dot.
std::string literalPattern(std::string_view host) {
  std::string pattern;
  for (char c : host) {
    if (c == '.') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

void mapHostToLocal(const std::string& name) {
  if (!isHostName(name)) {
    printLine("/etc/hosts left unchanged: " + quote(name) + " is not a valid host name");
    return;
  }
  // A valid host name needs no quoting inside the double quotes below. The file is
  // left ending in a line feed ("$a\\"), so that the new line stands alone.
  (void)Exec(shellCommand(CommandLine("sudo sed -i.bak -e \"/[[:space:]]" + literalPattern(name) +
                                      "$/d\" -e '$a\\' /etc/hosts")));
  (void)Exec(shellCommand(
      CommandLine("echo \"127.0.0.1 " + name + "\" | sudo tee -a /etc/hosts > /dev/null")));
}

void mapHostForLocalCluster(const std::string& name, const std::string& clusterName) {
  const auto context = readCurrentKubeContext();
  if (context.error) {
    printLine("/etc/hosts left unchanged: cannot tell whether the cluster is on this host: " +
              context.error->text);
    return;
  }
  // A dry run has no context to judge by: it shows the edits of a cluster on this host.
  if (!host().plans() && !isOnThisHost(context.value, clusterName)) {
    printLine("/etc/hosts left unchanged: context " + printedName(context.value.name) + " (" +
              printedName(context.value.server) + ") is not on this host");
    return;
  }
  mapHostToLocal(name);
}

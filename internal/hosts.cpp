#include "internal/hosts.h"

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

Status mapHostToLocal(const std::string& name) {
  if (!isHostName(name)) {
    printLine("/etc/hosts left unchanged: " + quote(name) + " is not a valid host name");
    return std::nullopt;
  }
  // A valid host name needs no quoting inside the double quotes below. The file is
  // left ending in a line feed ("$a\\"), so that the new line stands alone.
  if (auto error =
          Exec(shellCommand(CommandLine("sudo sed -i.bak -e \"/[[:space:]]" + literalPattern(name) +
                                        "$/d\" -e '$a\\' /etc/hosts"))))
    return fail("/etc/hosts not mapped: " + error->text);
  if (auto error = Exec(shellCommand(
          CommandLine("echo \"127.0.0.1 " + name + "\" | sudo tee -a /etc/hosts > /dev/null"))))
    return fail("/etc/hosts not mapped: " + error->text);
  return std::nullopt;
}

Status mapHostForLocalCluster(const std::string& name, const std::string& kubeContext) {
  if (!kubeContext.empty()) {
    printLine("/etc/hosts left unchanged: context " + printedName(kubeContext) +
              " is not the kind cluster on this host");
    return std::nullopt;
  }
  return mapHostToLocal(name);
}

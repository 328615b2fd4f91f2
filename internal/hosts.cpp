#include "internal/hosts.h"

#include "internal/names.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

// The hosts file with the host name ARGV[1] taken off every line that names it
// as a whole word, outside its comment, and a line deleted once it names no host
// left; then the mapping "127.0.0.1 <host>". The name is awk's data, never its code.
constexpr const char* kHostsEdit =
    "BEGIN { name = ARGV[1]; ARGV[1] = \"\" }"
    " { text = $0; comment = \"\"; at = index(text, \"#\");"
    " if (at) { comment = substr(text, at); text = substr(text, 1, at - 1) }"
    " kept = \"\"; fields = 0; names = 0; dropped = 0;"
    " while (match(text, /[^ \\t]+/)) {"
    " word = substr(text, RSTART, RLENGTH); space = substr(text, 1, RSTART - 1);"
    " text = substr(text, RSTART + RLENGTH);"
    " if (fields++ && word == name) { dropped = 1; continue }"
    " kept = kept space word; if (fields > 1) names++ }"
    " if (dropped && !names) next; print kept text comment }"
    " END { print \"127.0.0.1 \" name }";

}  // namespace

Status mapHostToLocal(const std::string& name) {
  if (!isHostName(name)) {
    printLine("/etc/hosts left unchanged: " + quote(name) + " is not a valid host name");
    return std::nullopt;
  }
  // The new content is made in full before the old one is kept and replaced in place.
  if (auto error = Exec(shellCommand(CommandLine(privateTemporaries({"hosts"}))
                                         .raw("sudo awk ")
                                         .arg(kHostsEdit)
                                         .raw(" ")
                                         .arg(name)
                                         .raw(" /etc/hosts > \"$hosts\" && sudo cp -p /etc/hosts "
                                              "/etc/hosts.bak && sudo tee /etc/hosts < \"$hosts\" "
                                              "> /dev/null"))))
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

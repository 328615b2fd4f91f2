#include "internal/kind.h"

#include "internal/download.h"
#include "utils/host.h"
#include "utils/settings.h"
#include "utils/shell.h"

Status Install_Kind(const std::string& arch, const std::string& version) {
  if (version.empty()) {
    return Exec(shellCommand(CommandLine("GOARCH=")
                                 .word(arch)
                                 .raw(" GOOS=linux go install ")
                                 .raw(settings::kKindModulePath)
                                 .raw("@latest")));
  }
  const std::string file = "kind-linux-" + arch;
  const std::string address =
      std::string(settings::kKindDownloadSite) + "/dl/" + version + "/" + file;
  if (auto error = downloadVerified(file, address)) return error;
  if (auto error = Exec(shellCommand(CommandLine("sudo chmod +x ./").word(file)))) return error;
  return Exec(shellCommand(CommandLine("sudo mv ./").word(file).raw(" /usr/local/bin/kind")));
}

#include "internal/kind.h"

#include "internal/download.h"
#include "utils/exec.h"
#include "utils/settings.h"
#include "utils/shell.h"

Status Install_Kind(const std::string& arch, const std::string& version) {
  if (version.empty()) {
    (void)Exec({"GOARCH=" + shellWord(arch) + " GOOS=linux go install " +
                settings::kKindModulePath + "@latest"});
    return std::nullopt;
  }
  const std::string file = "kind-linux-" + arch;
  const std::string address =
      std::string(settings::kKindDownloadSite) + "/dl/" + version + "/" + file;
  if (auto error = Exec({verifiedDownloadCommand(file, address)})) return error;
  (void)Exec({"sudo chmod +x ./" + shellWord(file)});
  (void)Exec({"sudo mv ./" + shellWord(file) + " /usr/local/bin/kind"});
  return std::nullopt;
}

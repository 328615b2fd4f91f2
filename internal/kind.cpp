#include "internal/kind.h"

#include "internal/download.h"
#include "utils/exec.h"
#include "utils/settings.h"
#include "utils/shell.h"

Status Install_Kind(const std::string& arch, const std::string& version) {
  if (version.empty()) {
    return Exec({"GOARCH=" + shellWord(arch) + " GOOS=linux go install " +
                 settings::kKindModulePath + "@latest"});
  }
  const std::string file = "kind-linux-" + arch;
  const std::string address =
      std::string(settings::kKindDownloadSite) + "/dl/" + version + "/" + file;
  if (auto error = Exec({verifiedDownloadCommand(file, address)}))
    return fail(file +
                " not downloaded, or not the file its published checksum names: " + error->text);
  if (auto error = Exec({"sudo chmod +x ./" + shellWord(file)})) return error;
  return Exec({"sudo mv ./" + shellWord(file) + " /usr/local/bin/kind"});
}

#include "internal/kind.h"

#include "utils/exec.h"
#include "utils/settings.h"
#include "utils/shell.h"

namespace {

// Downloads the release file and the publisher's checksum beside it over HTTPS
// only (redirects included) into the working folder and checks the file against
// the checksum's hash (the file name the checksum holds is not used); on any
// failure removes the download. The checksum file is always removed.
std::string verifiedDownloadCommand(const std::string& file, const std::string& address) {
  const std::string sums = file + ".sha256sum";
  const std::string curl = "curl --proto '=https' --proto-redir '=https' -fLo ";
  return curl + file + " " + address + " && " + curl + sums + " " + address +
         ".sha256sum && printf '%s  %s\\n' \"$(cut -d ' ' -f 1 " + sums + ")\" " + file +
         " | sha256sum -c --quiet; status=$?; rm -f " + sums + "; [ $status = 0 ] || rm -f " +
         file + "; exit $status";
}

}  // namespace

Status Install_Kind(const std::string& arch, const std::string& version) {
  if (version.empty()) {
    (void)Exec({"GOARCH=" + shellWord(arch) + " GOOS=linux go install " +
                settings::kKindModulePath + "@latest"});
    return std::nullopt;
  }
  const std::string file = "kind-linux-" + shellWord(arch);
  const std::string address = std::string(settings::kKindDownloadSite) + "/dl/" +
                              shellWord(version) + "/kind-linux-" + shellWord(arch);
  if (auto error = Exec({verifiedDownloadCommand(file, address)})) return error;
  (void)Exec({"sudo chmod +x ./" + file});
  (void)Exec({"sudo mv ./" + file + " /usr/local/bin/kind"});
  return std::nullopt;
}

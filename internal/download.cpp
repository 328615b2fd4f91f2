#include "internal/download.h"

#include "utils/host.h"
#include "utils/shell.h"

namespace {

constexpr const char* kHttpsOnlyCurl = "curl --proto '=https' --proto-redir '=https' ";

// Checks that the file the shell word `file` names has the SHA-256 the shell word `hash` gives.
std::string sha256Check(const std::string& hash, const std::string& file) {
  return "printf '%s  %s\\n' " + hash + " " + file + " | sha256sum -c --quiet";
}

}  // namespace

std::string checkedScriptCommand(const std::string& address, const std::string& sha256,
                                 const std::string& runner, const std::string& before) {
  std::string check;
  if (!sha256.empty()) check = sha256Check(shellWord(sha256), "\"$script\"") + " && ";
  std::string run = runner + " < \"$script\"";
  if (!before.empty()) run = "{ " + before + "; " + run + "; }";
  return "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; " + std::string(kHttpsOnlyCurl) +
         "-sfL " + shellWord(address) + " -o \"$script\" && " + check + run;
}

Status downloadVerified(const std::string& file, const std::string& address) {
  const std::string download = shellWord(file);
  const std::string sums = shellWord(file + ".sha256sum");
  const std::string curl = std::string(kHttpsOnlyCurl) + "-fLo ";
  const std::string line = curl + download + " " + shellWord(address) + " && " + curl + sums + " " +
                           shellWord(address + ".sha256sum") + " && " +
                           sha256Check("\"$(cut -d ' ' -f 1 " + sums + ")\"", download) +
                           "; status=$?; rm -f " + sums + "; [ $status = 0 ] || rm -f " + download +
                           "; exit $status";
  if (auto error = Exec(shellCommand(CommandLine(line))))
    return fail(file +
                " not downloaded, or not the file its published checksum names: " + error->text);
  return std::nullopt;
}

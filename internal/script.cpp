#include "internal/script.h"

std::string checkedScriptCommand(const std::string& address, const std::string& sha256,
                                 const std::string& runner, const std::string& before) {
  std::string check;
  if (!sha256.empty())
    check = "printf '%s  %s\\n' " + sha256 + " \"$script\" | sha256sum -c --quiet && ";
  std::string run = runner + " < \"$script\"";
  if (!before.empty()) run = "{ " + before + "; " + run + "; }";
  return "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
         "--proto-redir '=https' -sfL " +
         address + " -o \"$script\" && " + check + run;
}

#include "internal/script.h"

std::string checkedScriptCommand(const std::string& address, const std::string& sha256,
                                 const std::string& runner) {
  std::string check;
  if (!sha256.empty())
    check = "printf '%s  %s\\n' " + sha256 + " \"$script\" | sha256sum -c --quiet && ";
  return "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
         "--proto-redir '=https' -sfL " +
         address + " -o \"$script\" && " + check + runner + " < \"$script\"";
}

#include "support/downloads.h"

#include <filesystem>
#include <fstream>

namespace {

// Takes the address and the -o file from its arguments; @arms@ holds a case arm
// for each address served.
constexpr const char* kCurl = R"sh(out= url= prev=
for arg in "$@"; do
  case "$prev" in -o|-[a-zA-Z]*o) out=$arg ;; esac
  case "$arg" in http://*|https://*) url=$arg ;; esac
  prev=$arg
done
case "$url" in
@arms@  *) exit 22 ;;
esac
)sh";

}  // namespace

void fakeDownloads(Sandbox& sandbox, const std::map<std::string, std::string>& files) {
  const std::string dir = sandbox.root() + "/downloads";
  std::filesystem::create_directories(dir);
  std::string arms;
  int index = 0;
  for (const auto& [address, content] : files) {
    std::string path = dir + "/" + std::to_string(index++);
    std::ofstream(path, std::ios::binary) << content;
    arms += "  '" + address + "') /bin/cat '" + path + "' > \"$out\" ;;\n";
  }
  sandbox.fakeScript("curl", filledIn(kCurl, {{"arms", arms}}));
}

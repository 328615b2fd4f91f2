#include "support/downloads.h"

#include <filesystem>
#include <fstream>

void fakeDownloads(Sandbox& sandbox, const std::map<std::string, std::string>& files) {
  const std::string dir = sandbox.root() + "/downloads";
  std::filesystem::create_directories(dir);
  std::string body =
      "out= url= prev=\n"
      "for arg in \"$@\"; do\n"
      "  case \"$prev\" in -o|-[a-zA-Z]*o) out=$arg ;; esac\n"
      "  case \"$arg\" in http://*|https://*) url=$arg ;; esac\n"
      "  prev=$arg\n"
      "done\n"
      "case \"$url\" in\n";
  int index = 0;
  for (const auto& [address, content] : files) {
    std::string path = dir + "/" + std::to_string(index++);
    std::ofstream(path, std::ios::binary) << content;
    body += "  '" + address + "') /bin/cat '" + path + "' > \"$out\" ;;\n";
  }
  body += "  *) exit 22 ;;\nesac\n";
  sandbox.fakeScript("curl", body);
}

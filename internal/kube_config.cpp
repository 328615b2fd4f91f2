#include "internal/kube_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "utils/files.h"
#include "utils/host.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace {

// KUBECONFIG's files in order, without empty entries and repeats.
std::vector<std::string> kubeConfigEntries() {
  const char* value = getenv("KUBECONFIG");
  std::string_view rest = value ? value : "";
  std::vector<std::string> entries;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    if (!entry.empty() && std::find(entries.begin(), entries.end(), entry) == entries.end())
      entries.push_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

bool isExistingFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

KubeConfigFile kubeConfigFile() {
  const std::vector<std::string> entries = kubeConfigEntries();
  if (entries.empty()) return {"~/.kube/config", "~/.kube", true};
  const std::string path = kubeConfigPath();
  std::string folder = std::filesystem::path(path).parent_path().string();
  return {shellWord(path), folder.empty() ? "." : shellWord(folder), false};
}

std::string kubeConfigPath() {
  const std::vector<std::string> entries = kubeConfigEntries();
  if (entries.empty()) {
    const char* home = getenv("HOME");
    return std::string(home ? home : "") + "/.kube/config";
  }
  if (entries.size() > 1) {
    auto existing = std::find_if(entries.begin(), entries.end(), isExistingFile);
    if (existing != entries.end()) return *existing;
  }
  return entries.back();
}

std::string kubeConfigSetting() {
  const char* value = getenv("KUBECONFIG");
  if (!kubeConfigEntries().empty()) return std::string("KUBECONFIG=") + value;
  return "KUBECONFIG=" + kubeConfigPath();
}

namespace {

// The kube config when the run began (rememberKubeConfig), and whether the run's
// one backup is written.
std::optional<std::string> remembered;
bool backedUp = false;

}  // namespace

void rememberKubeConfig() {
  auto read = readFileIfPresent(kubeConfigPath(), size_t{64} << 20);
  if (!read.error) remembered = read.value;
}

Status writeKubeConfig(const std::string& merged) {
  const std::string path = kubeConfigPath();
  const bool backup = !backedUp && remembered;
  std::string shown = "write " + printedName(path) + " (0600)";
  if (backup) shown += ", its content from the run's start kept as " + printedName(path) + ".bak";
  return host().write({shown, [&]() -> Status {
                         if (backup) {
                           if (auto error = replacePrivateFile(path + ".bak", *remembered))
                             return error;
                           backedUp = true;
                         }
                         return replacePrivateFile(path, merged);
                       }});
}

#include "internal/built_images.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "utils/files.h"
#include "utils/host.h"
#include "utils/values_yaml.h"
#include "utils/yaml_scalar.h"

namespace {

// Each values section that runs a built image, in the file's order, and the
// repository whose image it runs.
struct Section {
  std::string_view name, repository;
};
constexpr std::array<Section, 11> kSections = {{
    {"tqAuth", "tq-auth"},
    {"tqCatalog", "tq-catalog"},
    {"tqDatacenter", "tq-datacenter"},
    {"tqDiscovery", "tq-schedulerd"},
    {"tqFront", "tq-front"},
    {"tqPeer", "tq-peer"},
    {"tqScheduler", "tq-scheduler"},
    {"tqSchedulerd", "tq-schedulerd"},
    {"tqShared", "tq-shared"},
    {"tqWorkflow", "tq-workflow"},
    {"tqWorkspace", "tq-workspace"},
}};

// Larger files are not the program's.
constexpr size_t kMaxFileSize = size_t{1} << 20;

// One writer of the file at a time: builds run side by side.
std::mutex fileLock;

// Whether this run recorded a built image: a plan's release command names the
// file its builds would have written.
std::atomic<bool> recordedThisRun = false;

// `name` as one file name: A-Za-z0-9_- and dots after the first byte as they are,
// everything else %XX.
std::string fileName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto code = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || (c == '.' && !out.empty());
    if (plain) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", code);
      out += escaped;
    }
  }
  return out;
}

// The sections' images in the file's text.
Result<std::map<std::string, std::string>> imagesIn(const std::string& path,
                                                    std::string_view text) {
  auto yaml = readValuesYaml(text);
  if (yaml.error) return {{}, Error{path + ": " + yaml.error->text}};
  std::map<std::string, std::string> images;
  for (const Section& section : kSections) {
    const auto node = yaml.value.entry(yaml.value.entry(yaml.value.root(), section.name), "image");
    if (node == YamlTree::kNone) continue;
    images[std::string(section.name)] = std::string(yaml.value.text(yaml.value.resolved(node)));
  }
  return {images, std::nullopt};
}

Result<std::map<std::string, std::string>> readImages(const std::string& path) {
  auto file = readFileIfPresent(path, kMaxFileSize);
  if (file.error) return {{}, file.error};
  if (!file.value) return {};
  return imagesIn(path, *file.value);
}

// The file's text: a comment, then each section's image key, in the sections' order.
std::string fileText(const std::string& clusterName,
                     const std::map<std::string, std::string>& images) {
  std::string text = "# Images tq-k8s built and pushed for the kind cluster " +
                     yamlScalar(clusterName, ScalarPlace::Block) +
                     ", passed to helm after the release's values file.\n";
  for (const Section& section : kSections) {
    auto image = images.find(std::string(section.name));
    if (image == images.end()) continue;
    text += std::string(section.name) +
            ":\n  image: " + yamlScalar(image->second, ScalarPlace::Block) + "\n";
  }
  return text;
}

}  // namespace

std::optional<std::string> builtImagesFile(const Release& release) {
  auto folder = stateFolder("built-images");
  if (!folder) return std::nullopt;
  return *folder + "/" + fileName(release.settings().clusterName) + ".yaml";
}

std::vector<std::string_view> imageSections(std::string_view repository) {
  std::vector<std::string_view> sections;
  for (const Section& section : kSections) {
    if (section.repository == repository) sections.push_back(section.name);
  }
  return sections;
}

std::string_view serviceSection(std::string_view service) {
  if (!service.starts_with("tq-")) return {};
  for (const Section& section : kSections) {
    // tqAuth runs tq-auth, tqDiscovery tq-discovery: the words after "tq", lowered.
    const std::string_view word = section.name.substr(2);
    if (service.size() != 3 + word.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      same =
          same && service[3 + i] == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (same) return section.name;
  }
  return {};
}

Result<std::map<std::string, std::string>> readBuiltImages(const Release& release) {
  auto path = builtImagesFile(release);
  if (!path) return {};
  std::lock_guard<std::mutex> hold(fileLock);
  return readImages(*path);
}

Status recordBuiltImage(const Release& release, const std::string& repository,
                        const std::string& image) {
  const auto sections = imageSections(repository);
  auto path = builtImagesFile(release);
  if (sections.empty()) return std::nullopt;
  if (!path) return fail("no state folder for the built images: HOME is not an absolute path");
  std::lock_guard<std::mutex> hold(fileLock);
  std::string shown;
  for (std::string_view section : sections) shown.append(" ").append(section).append(".image");
  recordedThisRun = true;
  return host().write(
      {"write " + *path + " (0600):" + shown + " " + image, [&]() -> Status {
         auto images = readImages(*path);
         if (images.error) return images.error;
         for (std::string_view section : sections) images.value[std::string(section)] = image;
         if (auto error = makeFolders(std::filesystem::path(*path).parent_path().string(), 0700))
           return error;
         return replaceFile(*path, fileText(release.settings().clusterName, images.value), 0600);
       }});
}

Status forgetBuiltImages(const Release& release) {
  auto path = builtImagesFile(release);
  if (!path) return std::nullopt;
  std::error_code present;
  if (!std::filesystem::exists(*path, present)) return std::nullopt;
  return host().write({"remove " + *path, [&]() -> Status {
                         std::error_code error;
                         if (std::filesystem::remove(*path, error) || !error) return std::nullopt;
                         return systemError("remove", *path, error.value());
                       }});
}

CommandLine builtImagesOption(const Release& release) {
  if (!release.onKindCluster()) return {};
  auto path = builtImagesFile(release);
  std::error_code ignored;
  if (!path || (!recordedThisRun && !std::filesystem::is_regular_file(*path, ignored))) return {};
  // Below HOME as the kube config is named: "~/.local/state/...".
  const char* home = getenv("HOME");
  const std::string prefix = home ? std::string(home) + "/" : "";
  if (!prefix.empty() && prefix != "/" && path->starts_with(prefix))
    return CommandLine(" -f ~/").word(path->substr(prefix.size()));
  return CommandLine(" -f ").arg(*path);
}

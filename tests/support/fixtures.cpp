#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/run.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// A git whose clone makes the folder its last argument names.
constexpr const char* kGitCloning = R"sh([ "$1" = clone ] && mkdir -p "$(basename "${@: -1}" .git)"
[ "$1 $3 $4" = '-C rev-parse HEAD' ] && echo @commit@
exit 0
)sh";

}  // namespace

std::string helpSection(const std::string& name) {
  return readText(std::string(TQ_TEST_DATA) + "/help/" + name + ".txt");
}

std::vector<std::string> programOptions() {
  RunResult usage = runIn(".", {TQ_K8S_BINARY, "-h"}, inheritedEnvironment());
  std::vector<std::string> names;
  std::istringstream lines(usage.out + usage.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    names.push_back(line.substr(3, line.find(' ', 3) - 3));
  }
  return names;
}

std::string sha256Of(const std::string& content) {
  return runIn(".", {"sha256sum"}, inheritedEnvironment(), content).out.substr(0, 64);
}

void fakeGitClones(Sandbox& sandbox) {
  sandbox.fakeScript("git", filledIn(kGitCloning, {{"commit", kFakeCommit}}));
}

void makeValuesFile(const Sandbox& sandbox, const std::string& release) {
  if (sandbox.run({"create", "values", "-r", release}).status != 0)
    throw std::runtime_error("create values -r " + release + " failed");
}

std::string withStepTimesHidden(const std::string& err) {
  static const std::regex time(
      R"(^((\[[0-9]+/[0-9]+\] (done in|failed after)|started \S+ in) )[0-9]+\.[0-9] s)",
      std::regex::multiline);
  return std::regex_replace(err, time, "$1# s");
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tq-test-XXXXXX").string();
  path_ = mkdtemp(pattern.data()) ? pattern : "";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Let the removal into every folder a test locked.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::recursive_directory_iterator entry(path_, ignored), end; entry != end;
       entry.increment(ignored)) {
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string withoutLogLine(const std::string& err, const Sandbox& sandbox) {
  const std::string line = "Log: " + sandbox.home() + "/.local/state/tq-k8s/log/";
  const size_t start = err.rfind(line);
  if (start == std::string::npos || (start > 0 && err[start - 1] != '\n')) return err;
  const size_t end = err.find('\n', start);
  if (end != err.size() - 1 || !err.ends_with(".log\n")) return err;
  return err.substr(0, start);
}

std::vector<UnreadableValuesFile> unreadableValuesFiles() {
  return {
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "read ./dev-values.yaml: Is a directory"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "open ./dev-values.yaml: not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "open ./dev-values.yaml: not a regular file"},
  };
}

const char* const kRegistryInspection =
    "docker inspect -f '{{.State.Status}} {{.Config.Image}}{{range $port, $bindings := "
    ".HostConfig.PortBindings}}{{range $bindings}} {{$port}}={{.HostIp}}:{{.HostPort}}{{end}}"
    "{{end}}' velmora-registry";
const char* const kRegistryRun =
    "docker run -d --restart=always -p 127.0.0.1:5001:5000 --network bridge --name "
    "velmora-registry "
    "registry:3.1.2@sha256:c87f33837722a100572e95d7dc4bf539fc42cf68202b13c3bc03c0ff54c3a649";

std::string hostsMappingLine(const std::string& host) {
  return "umask 077; trap 'rm -f \"$hosts\"' EXIT; hosts=$(mktemp) || exit; sudo awk "
         "'BEGIN { name = ARGV[1]; ARGV[1] = \"\" } { text = $0; comment = \"\"; at = index(text, "
         "\"#\"); if (at) { comment = substr(text, at); text = substr(text, 1, at - 1) } kept = "
         "\"\"; fields = 0; names = 0; dropped = 0; while (match(text, /[^ \\t]+/)) { word = "
         "substr(text, RSTART, RLENGTH); space = substr(text, 1, RSTART - 1); text = substr(text, "
         "RSTART + RLENGTH); if (fields++ && word == name) { dropped = 1; continue } kept = kept "
         "space word; if (fields > 1) names++ } if (dropped && !names) next; print kept text "
         "comment } END { print \"127.0.0.1 \" name }' " +
         host +
         " /etc/hosts > \"$hosts\" && sudo cp -p /etc/hosts /etc/hosts.bak && sudo tee /etc/hosts "
         "< \"$hosts\" > /dev/null";
}

#include "support/sandbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The runner's home probe, left out of commandLines().
constexpr const char* kHomeProbe = "printf '%s' \"$HOME\"";

// The tq-k8s binary under test followed by `args`.
std::vector<std::string> tqK8sCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TQ_K8S_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  return parts;
}

void writeScript(const fs::path& path, const std::string& content) {
  writeText(path, content);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Records the call under <root>/log/calls/<seq>-@tool@/: args and env
// NUL-separated. A fake holds a shared lock on <root>/running while it lives, so
// the sandbox is removed only after its last fake (a background one included)
// has ended; a fake that starts after the removal does nothing.
constexpr const char* kRecordingPreamble = R"sh(#!/bin/bash
[ -e '@root@/running' ] || exit 0
exec 8<'@root@/running'
/usr/bin/flock -s 8
[ -d '@root@/log/calls' ] || exit 0
exec 9>>'@root@/log/lock'
/usr/bin/flock 9
seq=$(( $(/bin/cat '@root@/log/seq' 2>/dev/null || echo 0) + 1 ))
echo $seq > '@root@/log/seq'
call='@root@/log/calls/'$(printf %06d $seq)-@tool@
/bin/mkdir "$call" || exit 0
exec 9>&-
: > "$call/args"
[ $# -eq 0 ] || printf '%s\0' "$@" > "$call/args"
/usr/bin/env -0 > "$call/env"
)sh";

// The preamble's last line for a fake that reads its standard input.
constexpr const char* kRecordInput = R"sh(/bin/cat > "$call/stdin"
)sh";

// Start-up file of the stand-in bash for a command with an exported PATH: mktemp
// writes to the sandbox.
constexpr const char* kPlainStartup = R"sh(unset BASH_ENV
mktemp() { command mktemp -p '@root@/tmp' "$@"; }
)sh";

// For a bash started without PATH, which searches its built-in one: that is led
// (unexported) by the fakes.
constexpr const char* kHelmStartup = R"sh(PATH='@fakes@':"$PATH"
)sh";

// Logs the command line given with -c, points "/tmp/" in it at the sandbox and
// runs the real bash with the start-up file for its regime.
constexpr const char* kBash = R"sh(#!/bin/bash
if [ "$1" = -c ]; then
  printf '%s\0' "$2" >> '@root@/log/commands'
  set -- -c "${2//\/tmp\//@root@/tmp/}" "${@:3}"
fi
export SHLVL=$((SHLVL - 1))
startup='@root@/helm-regime.sh'
case "$(declare -p PATH)" in 'declare -x'*) startup='@root@/plain-regime.sh' ;; esac
exec /usr/bin/env BASH_ENV="$startup" /bin/bash "$@"
)sh";

// Runs only the two /etc/hosts edits, against the sandbox's copy, and the read of
// k3s's kube config, from the sandbox's (failing quietly while there is none);
// anything else is recorded and not run.
constexpr const char* kSudo = R"sh(args=()
for arg in "$@"; do args+=("${arg//\/etc\/hosts/@root@/etc/hosts}"); done
case "$1" in
  sed|tee|awk|cp) ;;
  cat) k3s='@root@/etc/rancher/k3s/k3s.yaml'
       [ $# = 2 ] && [ "$2" = /etc/rancher/k3s/k3s.yaml ] && [ -e "$k3s" ] && exec /bin/cat "$k3s"
       exit 1 ;;
  *) exit 0 ;;
esac
if { [ $# = 7 ] && [ "$1 $2 $3 $5" = 'sed -i.bak -e -e' ] && [ "${args[6]}" = '@root@/etc/hosts' ]; } ||
   { [ $# = 3 ] && [ "$1 $2" = 'tee -a' ] && [ "${args[2]}" = '@root@/etc/hosts' ]; } ||
   { [ $# = 2 ] && [ "$1" = tee ] && [ "${args[1]}" = '@root@/etc/hosts' ]; } ||
   { [ $# = 4 ] && [ "$1" = awk ] && [ "${args[3]}" = '@root@/etc/hosts' ]; } ||
   { [ $# = 4 ] && [ "$1 $2" = 'cp -p' ] && [ "${args[2]} ${args[3]}" = '@root@/etc/hosts @root@/etc/hosts.bak' ]; }; then
  exec "${args[@]}"
fi
exit 1
)sh";

// Answers the query for the current kube context with the kind cluster
// "velmora" on this host, as after `create cluster`, and a JSON get with an
// empty List; anything else succeeds silently.
constexpr const char* kKubectl = R"sh(if [ "$*" = 'config view -o json' ]; then
  printf '%s\n' '{"current-context": "kind-velmora",' \
    ' "contexts": [{"name": "kind-velmora", "context": {"cluster": "kind-velmora"}}],' \
    ' "clusters": [{"name": "kind-velmora", "cluster": {"server": "https://127.0.0.1:40123"}}]}'
elif [ "$*" = 'config get-contexts -o name' ]; then
  echo kind-velmora
elif [ "$1 $2" = 'get namespace' ]; then
  echo "namespace/$3"
elif [ "$1" = get ] && [ "${*: -2}" = '-o json' ]; then
  echo '{"kind": "List", "items": []}'
fi
)sh";

// kind knows the cluster "velmora"; helm lists the releases dev and prod and
// finds each deployed; kubectl finds no workload (a release that is ready).
constexpr const char* kKind = R"sh([ "$*" = 'get clusters' ] && echo velmora
exit 0
)sh";
// git names one commit as every repository's HEAD.
constexpr const char* kGit = R"sh([ "$1 $3 $4" = '-C rev-parse HEAD' ] && echo @commit@
exit 0
)sh";
constexpr const char* kHelm = R"sh([ "$1 $2" = 'list -q' ] && printf 'dev\nprod\n'
[ "$1" = status ] && [ "${*: -2}" = '-o json' ] &&
  echo '{"name": "'"$2"'", "version": 1, "info": {"status": "deployed"}}'
[ "$1" = list ] && [ "${*: -2}" = '-o json' ] && echo '[]'
exit 0
)sh";

// genrsa and rsa write their key to standard output, as without -out.
constexpr const char* kOpenssl = R"sh(case "$1" in
  genrsa) echo '-----BEGIN RSA PRIVATE KEY-----' ;;
  rsa) echo '-----BEGIN RSA PUBLIC KEY-----' ;;
esac
)sh";

}  // namespace

std::string filledIn(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string filled;
  size_t at = 0;
  for (size_t open; (open = text.find('@', at)) != std::string::npos;) {
    size_t close = text.find('@', open + 1);
    if (close == std::string::npos) break;
    auto value = values.find(text.substr(open + 1, close - open - 1));
    if (value == values.end()) {
      filled.append(text, at, close - at);  // the second "@" may open a placeholder
      at = close;
      continue;
    }
    filled.append(text, at, open - at).append(value->second);
    at = close + 1;
  }
  return filled.append(text, at);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "tq-k8s-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  work_ = root_ + "/work";
  home_ = root_ + "/home";
  fakes_ = root_ + "/fakes";
  log_ = root_ + "/log";
  for (const auto& dir : {work_, home_, fakes_, log_ + "/calls", root_ + "/tmp", root_ + "/etc"})
    fs::create_directories(dir);
  setHosts("127.0.0.1 localhost\n");

  writeText(root_ + "/running", "");
  writeText(root_ + "/plain-regime.sh", withPaths(kPlainStartup));
  writeText(root_ + "/helm-regime.sh", withPaths(std::string(kPlainStartup) + kHelmStartup));
  writeScript(fakes_ + "/bash", withPaths(kBash));
  writeScript(fakes_ + "/sudo",
              withPaths(filledIn(kRecordingPreamble, {{"tool", "sudo"}}) + kSudo));
  for (const char* tool : {"docker", "curl", "make", "fuser", "systemctl", "go", "ip"}) fake(tool);
  fakeScript("git", filledIn(kGit, {{"commit", kFakeCommit}}));
  fakeScript("kind", kKind);
  fakeScript("helm", kHelm);
  fakeScript("kubectl", kKubectl);
  fakeScript("openssl", kOpenssl);
}

Sandbox::~Sandbox() {
  // Wait for fakes still running in the background before removing their folder.
  int running = open((root_ + "/running").c_str(), O_RDONLY | O_CLOEXEC);
  if (running >= 0) flock(running, LOCK_EX);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  if (running >= 0) close(running);
}

void Sandbox::fake(const std::string& tool, int status, const std::string& output) {
  std::string body;
  if (!output.empty()) {
    writeText(root_ + "/outputs/" + tool, output);
    body += "/bin/cat '@root@/outputs/" + tool + "'\n";
  }
  body += "exit " + std::to_string(status) + "\n";
  fakeScript(tool, body);
}

void Sandbox::fakeScript(const std::string& tool, const std::string& body) {
  writeScript(fakes_ + "/" + tool,
              withPaths(filledIn(kRecordingPreamble, {{"tool", tool}}) + kRecordInput + body));
}

void Sandbox::removeFake(const std::string& tool) { fs::remove(fakes_ + "/" + tool); }

void Sandbox::writeFile(const std::string& path, const std::string& content) const {
  writeText(fs::path(work_) / path, content);
}

std::string Sandbox::readFile(const std::string& path) const {
  return readText(fs::path(work_) / path);
}

void Sandbox::makeKubeFolder(const std::optional<std::string>& config) const {
  fs::create_directories(home_ + "/.kube");
  if (config) writeText(home_ + "/.kube/config", *config);
}

RunResult Sandbox::run(const std::vector<std::string>& args,
                       const std::optional<std::string>& input, const Environment& env) const {
  return runProgram(tqK8sCommand(args), input, env);
}

RunResult Sandbox::runProgram(const std::vector<std::string>& program,
                              const std::optional<std::string>& input,
                              const Environment& env) const {
  return runIn(work_, program, environment(env), input);
}

Running Sandbox::start(const std::vector<std::string>& args,
                       const std::optional<std::string>& input, const Environment& env) const {
  return startProgram(tqK8sCommand(args), input, env);
}

Running Sandbox::startProgram(const std::vector<std::string>& program,
                              const std::optional<std::string>& input,
                              const Environment& env) const {
  return startIn(work_, program, environment(env), input);
}

Environment Sandbox::environment(const Environment& env) const {
  Environment vars = {{"HOME", home_}, {"PATH", fakes_ + ":/usr/bin:/bin"}, {"USER", "tester"}};
  for (const auto& [name, value] : env) vars[name] = value;
  return vars;
}

std::string Sandbox::withPaths(const std::string& script) const {
  return filledIn(script, {{"root", root_}, {"work", work_}, {"home", home_}, {"fakes", fakes_}});
}

std::vector<std::string> Sandbox::commandLines() const {
  auto lines = splitNul(readText(log_ + "/commands"));
  lines.erase(std::remove(lines.begin(), lines.end(), kHomeProbe), lines.end());
  return lines;
}

std::vector<Call> Sandbox::calls(const std::string& tool) const {
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(log_ + "/calls")) dirs.push_back(entry.path());
  std::sort(dirs.begin(), dirs.end());
  std::vector<Call> result;
  for (const auto& dir : dirs) {
    Call call;
    call.tool = dir.filename().string().substr(7);
    if (!tool.empty() && call.tool != tool) continue;
    call.args = splitNul(readText(dir / "args"));
    call.input = readText(dir / "stdin");
    for (const auto& var : splitNul(readText(dir / "env"))) {
      size_t equals = var.find('=');
      call.env[var.substr(0, equals)] = equals == std::string::npos ? "" : var.substr(equals + 1);
    }
    result.push_back(std::move(call));
  }
  return result;
}

void Sandbox::setK3sKubeConfig(const std::string& content) const {
  writeText(root_ + "/etc/rancher/k3s/k3s.yaml", content);
}

std::string Sandbox::hosts() const { return readText(root_ + "/etc/hosts"); }
std::string Sandbox::hostsBackup() const { return readText(root_ + "/etc/hosts.bak"); }
void Sandbox::setHosts(const std::string& content) const {
  writeText(root_ + "/etc/hosts", content);
}

std::string readRunLog(const Sandbox& sandbox) {
  const std::string folder = sandbox.home() + "/.local/state/tq-k8s/log";
  std::vector<std::string> names;
  std::error_code none;
  for (const auto& entry : std::filesystem::directory_iterator(folder, none))
    names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const auto& name : names) {
    std::ifstream file(name);
    text += std::string(std::istreambuf_iterator<char>(file), {});
  }
  return text;
}

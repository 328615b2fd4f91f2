#include "internal/registry.h"

#include <cstdio>
#include <initializer_list>
#include <sstream>

#include "internal/built_images.h"
#include "utils/command_line.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/settings.h"
#include "utils/text.h"

namespace {

// `text` as a TOML basic string: quotes, backslashes and control characters escaped.
std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code < 0x20 || code == 0x7f) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The command line of `words`, each a whole word.
CommandLine wordsLine(std::initializer_list<std::string_view> words) {
  CommandLine line;
  bool first = true;
  for (std::string_view word : words) {
    if (!first) line.raw(" ");
    line.arg(word);
    first = false;
  }
  return line;
}

// A quiet read of the host: its output captured, its errors only logged; a plan
// answers with `planned`.
Result<std::string> probe(CommandLine line, std::string planned = "") {
  HostCommand command = shellCommand(std::move(line));
  command.output = Stdout::Capture;
  command.errors = Errors::Logged;
  command.planned = std::move(planned);
  return host().run(command);
}

// A command that changes the host, its errors relayed.
Status act(std::initializer_list<std::string_view> words) {
  return Exec(shellCommand(wordsLine(words)));
}

// `line` with `text` as its standard input, a here-document no line of `text` ends.
CommandLine fed(CommandLine line, const std::string& text) {
  return line.raw(" <<'EOF'\n" + text + "EOF");
}

// The container `name` as docker inspect shows it; no state when there is none.
RegistryContainer inspectContainer(const std::string& name) {
  auto shown = probe(wordsLine({"docker", "inspect", "-f",
                                "{{.State.Status}} {{.Config.Image}}{{range $port, $bindings := "
                                ".HostConfig.PortBindings}}{{range $bindings}} "
                                "{{$port}}={{.HostIp}}:{{.HostPort}}{{end}}{{end}}",
                                name}));
  RegistryContainer found;
  if (shown.error) return found;
  std::istringstream words(shown.value);
  words >> found.state >> found.image;
  for (std::string word; words >> word;) found.published.push_back(word);
  return found;
}

// "registry:3.1.2@sha256:... on 127.0.0.1:5001", what the registry is to be.
std::string pinned(const std::string& port) {
  return std::string(settings::kRegistryImage) + " on 127.0.0.1:" + port;
}

// The manifest media types a registry may hold an image under.
constexpr const char* kManifestTypes[] = {
    "application/vnd.oci.image.index.v1+json",
    "application/vnd.oci.image.manifest.v1+json",
    "application/vnd.docker.distribution.manifest.list.v2+json",
    "application/vnd.docker.distribution.manifest.v2+json",
};

// The registry's address on this host: "http://127.0.0.1:<port>".
std::string registryAddress(const std::string& port) { return "http://127.0.0.1:" + port; }

// The quoted strings of the JSON list `text` begins with (after blanks): tags hold
// none of the characters JSON escapes. Refuses text that is no such list.
Result<std::vector<std::string>> stringList(std::string_view text) {
  std::vector<std::string> items;
  size_t at = text.find_first_not_of(" \t\r\n");
  if (at != std::string_view::npos && text.substr(at, 4) == "null") return {items, std::nullopt};
  if (at == std::string_view::npos || text[at] != '[') return {{}, fail("no list of tags")};
  ++at;
  while (true) {
    at = text.find_first_not_of(" \t\r\n,", at);
    if (at == std::string_view::npos) return {{}, fail("an unfinished list of tags")};
    if (text[at] == ']') return {items, std::nullopt};
    if (text[at] != '"') return {{}, fail("a tag that is no string")};
    const size_t end = text.find_first_of("\"\\", at + 1);
    if (end == std::string_view::npos || text[end] != '"')
      return {{}, fail("a tag that is no plain string")};
    items.emplace_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
}

}  // namespace

std::string registryContainer(const Release& release) {
  return release.settings().clusterName + "-registry";
}

Result<std::string> registryPort(const Release& release) {
  std::string port = release.settings().registryPort;
  if (port.empty()) port = settings::kDefaultRegistryPort;
  const std::string file = release.valuesFile();
  if (!isPortNumber(port))
    return {"", fail(file + ": registryPort: " + quotedBeginning(port) +
                     " is not a port number (1 to 65535)")};
  if (port == "5000")
    return {"", fail(file +
                     ": registryPort: 5000 is the in-cluster registry's (the node's localhost:5000 "
                     "mirror); choose another, such as 5001")};
  return {port, std::nullopt};
}

std::string registryHost(const std::string& port) { return "localhost:" + port; }

std::string containerdHostsFile(const std::string& server, const std::string& endpoint) {
  std::string file = server.empty() ? "" : "server = " + tomlString(server) + "\n\n";
  return file + "[host." + tomlString(endpoint) + "]\n  capabilities = [\"pull\", \"resolve\"]\n";
}

Status checkRegistryContainer(const Release& release, const std::string& port,
                              const RegistryContainer& found) {
  const std::vector<std::string> published = {"5000/tcp=127.0.0.1:" + port};
  if (found.state.empty() ||
      (found.image == settings::kRegistryImage && found.published == published))
    return std::nullopt;
  const std::string name = registryContainer(release);
  std::string shown;
  for (const auto& each : found.published) shown += (shown.empty() ? "" : ", ") + each;
  return fail("the container " + printedName(name) + " is not the cluster's registry (" +
              pinned(port) + "): it runs " + printedName(found.image) + ", published " +
              (shown.empty() ? "nowhere" : printedName(shown)) + "; docker rm -f " +
              printedName(name) + " removes it, images and all");
}

std::string registryHostFilePath(const std::string& port) {
  return "/etc/containerd/certs.d/" + registryHost(port) + "/hosts.toml";
}

std::string registryHostFile(const Release& release) {
  return containerdHostsFile("", "http://" + registryContainer(release) + ":5000");
}

std::string registryHosting(const std::string& port) {
  return "host: \"" + registryHost(port) +
         "\"\nhelp: \"https://kind.sigs.k8s.io/docs/user/local-registry/\"\n";
}

Status startRegistry(const Release& release) {
  auto port = registryPort(release);
  if (port.error) return port.error;
  const std::string name = registryContainer(release);
  const RegistryContainer found = inspectContainer(name);
  if (found.state.empty()) {
    if (auto error = act({"docker", "run", "-d", "--restart=always", "-p",
                          "127.0.0.1:" + port.value + ":5000", "--network", "bridge", "--name",
                          name, settings::kRegistryImage}))
      return error;
    return forgetBuiltImages(release);
  }
  if (auto error = checkRegistryContainer(release, port.value, found)) return error;
  if (found.state == "running") return std::nullopt;
  return act({"docker", "start", name});
}

Status connectRegistry(const Release& release) {
  return act({"docker", "network", "connect", "kind", registryContainer(release)});
}

Status writeRegistryHostFile(const Release& release, const std::string& port) {
  // The host file goes on standard input; no line of it can end the here-document.
  const std::string folder = "/etc/containerd/certs.d/" + registryHost(port);
  return Exec(
      shellCommand(fed(wordsLine({"docker", "exec", "-i", release.node(), "sh", "-c",
                                  "mkdir -p " + folder + " && cat > " + folder + "/hosts.toml"}),
                       registryHostFile(release))));
}

Status applyRegistryHosting(const Release& release, const std::string& port) {
  std::string data;
  for (const auto& line : splitLines(registryHosting(port))) data += "    " + line + "\n";
  return Exec(shellCommand(
      fed(wordsLine({"kubectl", "apply", "--context", release.context(), "-f", "-"}),
          "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: local-registry-hosting\n"
          "  namespace: kube-public\ndata:\n  localRegistryHosting.v1: |\n" +
              data)));
}

Status joinRegistry(const Release& release) {
  auto port = registryPort(release);
  if (port.error) return port.error;
  auto network =
      probe(wordsLine({"docker", "inspect", "-f", "{{json .NetworkSettings.Networks.kind}}",
                       registryContainer(release)}));
  const std::string joined = network.error ? "" : trimSpace(network.value);
  if (joined.empty() || joined == "null") {
    if (auto error = connectRegistry(release)) return error;
  }
  if (auto error = writeRegistryHostFile(release, port.value)) return error;
  return applyRegistryHosting(release, port.value);
}

Status completeRegistry(const Release& release) {
  if (auto error = startRegistry(release)) return error;
  return joinRegistry(release);
}

void sayRegistryKept(const Release& release) {
  const std::string name = registryContainer(release);
  if (inspectContainer(name).state.empty()) return;
  printLine("registry " + printedName(name) + " kept with its images (docker rm -f " +
            printedName(name) + " removes it)");
}

Status pushBuiltImage(const Release& release, const std::string& repository,
                      const std::string& tag) {
  auto port = registryPort(release);
  if (port.error) return port.error;
  // The tag is in each command's environment, as in the build's: the lines are
  // the same whatever the commit, and a plan, which reads no commit, shows them alike.
  const std::string image = registryHost(port.value) + "/" + repository;
  const std::string setting = "IMAGE_TAG=" + tag;
  auto withTag = [&](CommandLine line) {
    HostCommand command = shellCommand(std::move(line));
    command.settings = {setting};
    return command;
  };
  CommandLine head("curl -fsS --head -o /dev/null");
  for (const char* type : kManifestTypes) head.raw(" -H ").arg(std::string("Accept: ") + type);
  head.raw(" ")
      .word(registryAddress(port.value) + "/v2/" + repository + "/manifests/")
      .raw("\"$IMAGE_TAG\"");
  HostCommand asked = withTag(head);
  asked.output = Stdout::Capture;
  asked.errors = Errors::Logged;
  if (!host().run(asked).error) return std::nullopt;
  HostCommand local =
      withTag(CommandLine("docker image inspect -f '{{.Id}}' ").word(image).raw(":\"$IMAGE_TAG\""));
  local.output = Stdout::Capture;
  local.errors = Errors::Logged;
  if (host().run(local).error)
    return fail("no image " + image + ":" + tag +
                ": the build neither pushed it to the registry nor left it in docker (its make "
                "is to build $IMAGE:$IMAGE_TAG)");
  printLine("Push '" + image + ":" + tag + "'...");
  return Exec(withTag(CommandLine("docker push ").word(image).raw(":\"$IMAGE_TAG\"")));
}

Result<std::vector<std::string>> registryTags(const Release& release, std::string_view repository,
                                              const std::vector<std::string>& planned) {
  auto port = registryPort(release);
  if (port.error) return {{}, port.error};
  const std::string address =
      registryAddress(port.value) + "/v2/" + std::string(repository) + "/tags/list";
  auto answer = probe(wordsLine({"curl", "-sS", "-w", "\\n%{http_code}", address}), "\n200");
  if (answer.error) return {{}, fail("GET " + address + ": " + answer.error->text)};
  if (host().plans()) return {planned, std::nullopt};
  const size_t last = answer.value.rfind('\n');
  const std::string status = trimSpace(answer.value.substr(last == std::string::npos ? 0 : last));
  const std::string body = answer.value.substr(0, last == std::string::npos ? 0 : last);
  // A repository the registry never got: NAME_UNKNOWN.
  if (status == "404") return {};
  if (status != "200") return {{}, fail("GET " + address + ": HTTP status " + printedName(status))};
  const size_t tags = body.find("\"tags\"");
  const size_t colon = tags == std::string::npos ? tags : body.find(':', tags);
  if (colon == std::string::npos) return {{}, fail("GET " + address + ": no tags in the answer")};
  auto list = stringList(std::string_view(body).substr(colon + 1));
  if (list.error) return {{}, fail("GET " + address + ": " + list.error->text)};
  return list;
}

#include "support/chart_helm.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run.h"
#include "support/sandbox.h"
#include "utils/files.h"

namespace fs = std::filesystem;

namespace {

// Runs `argv` in `workDir` with only `home` as HOME and the test's PATH.
CommandRun runWithHome(const std::string& home, const std::string& workDir,
                       const std::vector<std::string>& argv) {
  const char* path = std::getenv("PATH");
  RunResult run = runIn(workDir, argv, {{"HOME", home}, {"PATH", path ? path : "/usr/bin:/bin"}});
  Status error;
  if (run.signal != 0)
    error = Error{"signal " + std::to_string(run.signal)};
  else if (run.status != 0)
    error = Error{"exit status " + std::to_string(run.status)};
  return {error, run.out, run.err};
}

// Describes a failed step with what it printed.
Status stepError(const std::string& step, const CommandRun& run) {
  if (!run.error) return std::nullopt;
  return Error{step + ": " + run.error->text + "\n" + run.output + run.errors};
}

// Copies the chart without its dependencies: the manifest minus `dependencies`,
// the ignore file, the templates and the secrets folder.
Status makePlatformChart(const std::string& chart, const std::string& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Error{"mkdir " + target + ": " + ec.message()};
  std::ifstream in(chart + "/Chart.yaml", std::ios::binary);
  std::string manifest, line;
  bool inDependencies = false;
  while (std::getline(in, line)) {
    // The key `dependencies` at the top and the lines of its list below it.
    if (line.starts_with("dependencies:")) {
      inDependencies = true;
      continue;
    }
    if (inDependencies && (line.empty() || line[0] == ' ' || line[0] == '-')) continue;
    inDependencies = false;
    manifest += line + "\n";
  }
  if (!in.eof()) return Error{"read " + chart + "/Chart.yaml"};
  const auto read = readYaml(manifest);
  if (read.error) return Error{"Chart.yaml: " + read.error->text};
  if (!read.value.isMap() || read.value["dependencies"].present())
    return Error{"Chart.yaml: no mapping without dependencies"};
  if (auto error = writeChartFile(target + "/Chart.yaml", manifest)) return error;
  fs::copy_file(chart + "/.helmignore", target + "/.helmignore", ec);
  if (ec) return Error{"copy .helmignore: " + ec.message()};
  for (const char* folder : {"templates", "secrets"}) {
    fs::copy(chart + "/" + folder, target + "/" + folder, fs::copy_options::recursive, ec);
    if (ec) return Error{"copy " + std::string(folder) + ": " + ec.message()};
  }
  return std::nullopt;
}

// Fills a fresh workspace; the first failing step is recorded in its error.
Status prepare(const Sandbox& sandbox, ChartWorkspace& ws) {
  // tq-k8s reports a failed entry on standard output and still exits 0.
  auto extract = sandbox.run({"extract", "charts"});
  if (!fs::exists(ws.chart + "/Chart.yaml"))
    return Error{"tq-k8s extract charts wrote no chart:\n" + extract.out + extract.err};
  auto values = sandbox.run({"create", "values", "-r", "dev", "-f", "."});
  if (!fs::exists(ws.values))
    return Error{"tq-k8s create values wrote no values file:\n" + values.out + values.err};

  // A throw-away pair in PKCS#1 PEM; 1024 bits keep the set-up quick.
  std::string keys = ws.chart + "/secrets/tq-auth";
  std::error_code ec;
  fs::create_directories(keys, ec);
  if (ec) return Error{"mkdir " + keys + ": " + ec.message()};
  if (auto error = writeTestKeyPair(keys, ws.home)) return error;
  return makePlatformChart(ws.chart, ws.platformChart);
}

}  // namespace

const ChartWorkspace& chartWorkspace() {
  // The sandbox lives as long as the process and removes its folder at exit.
  static Sandbox sandbox;
  static ChartWorkspace workspace = [] {
    ChartWorkspace ws;
    ws.root = sandbox.work();
    ws.home = sandbox.home();
    ws.chart = ws.root + "/velmora-chart";
    ws.platformChart = ws.root + "/platform/velmora";
    ws.values = ws.root + "/dev-values.yaml";
    ws.error = prepare(sandbox, ws);
    return ws;
  }();
  return workspace;
}

Status writeTestKeyPair(const std::string& folder, const std::string& home) {
  auto run = runWithHome(home, folder,
                         {"bash", "-c",
                          "{ openssl genrsa -traditional -out private.pem 1024 ||"
                          " openssl genrsa -out private.pem 1024; } 2>/dev/null &&"
                          " openssl rsa -in private.pem -RSAPublicKey_out -out public.pem"});
  return stepError("openssl", run);
}

std::string helmBinary(const std::string& version) {
  return std::string(TQ_HELM_CACHE) + "/" + version + "/helm";
}

std::string kubectlBinary(const std::string& version) {
  return std::string(TQ_HELM_CACHE) + "/" + version + "/kubectl";
}

CommandRun runInWorkspace(const std::string& workDir, const std::vector<std::string>& argv) {
  return runWithHome(chartWorkspace().home, workDir, argv);
}

Result<std::vector<Manifest>> parseManifests(const std::string& text) {
  std::vector<Manifest> manifests;
  std::istringstream lines(text);
  std::string line, chunk;
  auto flush = [&]() -> Status {
    std::string source;
    const std::string marker = "# Source: ";
    size_t at = chunk.find(marker);
    if (at != std::string::npos) {
      size_t end = chunk.find('\n', at);
      source = chunk.substr(at + marker.size(), end - at - marker.size());
    }
    const auto object = readYaml(chunk);
    if (object.error) return Error{"document from " + source + ": " + object.error->text};
    if (!object.value.isNull()) manifests.push_back({source, object.value});
    chunk.clear();
    return std::nullopt;
  };
  while (std::getline(lines, line)) {
    if (line == "---") {
      if (auto error = flush()) return {manifests, error};
      continue;
    }
    chunk += line + "\n";
  }
  if (auto error = flush()) return {manifests, error};
  return {manifests, std::nullopt};
}

Status writeChartFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return Error{"write " + path};
  return std::nullopt;
}

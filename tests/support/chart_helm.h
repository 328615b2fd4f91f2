#pragma once

// Real Helm runs against the chart that `tq-k8s extract charts` writes, for the chart tests.

#include <string>
#include <vector>

#include "utils/error.h"
#include "utils/values_yaml.h"

// What one command printed and how it ended.
struct CommandRun {
  Status error;        // "exit status N" when the command failed
  std::string output;  // standard output
  std::string errors;  // standard error
};

// One document of `helm template` output with the template it came from
// ("velmora/templates/tq-auth/deployment.yaml").
struct Manifest {
  std::string source;
  YamlNode object;
};

// A sandbox working folder prepared once per process: the chart folder written by
// `tq-k8s extract charts` (with a throw-away auth key pair under secrets/tq-auth),
// the values file `tq-k8s create values` renders for release dev, and a copy of the
// chart without its dependencies for renders that only concern the chart's own templates.
struct ChartWorkspace {
  std::string root;           // the working folder
  std::string home;           // HOME for every command run here
  std::string chart;          // root + "/velmora-chart"
  std::string platformChart;  // Chart.yaml without dependencies, .helmignore, templates, secrets
  std::string values;         // root + "/dev-values.yaml"
  Status error;               // why the workspace could not be prepared
};

// The workspace of this process, prepared on first use and removed at exit.
[[nodiscard]] const ChartWorkspace& chartWorkspace();

// Writes a throw-away RSA key pair (1024 bits, PKCS#1 PEM) as private.pem and
// public.pem into the existing folder `folder`, openssl running with HOME
// `home`; returns why it could not.
[[nodiscard]] Status writeTestKeyPair(const std::string& folder, const std::string& home);

// Path of the Helm binary of a version folder ("v3", "v4") of the test Helm cache.
[[nodiscard]] std::string helmBinary(const std::string& version);

// Path of the kubectl that the Helm package of a version folder brings beside Helm.
[[nodiscard]] std::string kubectlBinary(const std::string& version);

// Runs `argv` in `workDir` with HOME set to the workspace's home; never fails itself.
[[nodiscard]] CommandRun runInWorkspace(const std::string& workDir,
                                        const std::vector<std::string>& argv);

// Splits `helm template` output into its documents; an error names the document
// that is not valid YAML.
[[nodiscard]] Result<std::vector<Manifest>> parseManifests(const std::string& text);

// Writes `text` to `path`, or returns why it could not.
[[nodiscard]] Status writeChartFile(const std::string& path, const std::string& text);

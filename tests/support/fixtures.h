#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.h"

// The expected help section `name` ("cluster", "full", …) from tests/data/help.
std::string helpSection(const std::string& name);

// The option names of tq-k8s's usage listing, in its order ("M", "a", …).
std::vector<std::string> programOptions();

// The SHA-256 of `content` in hex, as sha256sum prints it.
std::string sha256Of(const std::string& content);

// Makes the sandbox's git create the repository's folder (named by its last
// argument) on "git clone", so that the builds after it find their folder, and
// give kFakeCommit as every repository's HEAD.
void fakeGitClones(Sandbox& sandbox);

// Renders the release's values file in the sandbox's working folder with
// `create values -r <release>`, as an operator does before start.
void makeValuesFile(const Sandbox& sandbox, const std::string& release = "dev");

// The command line that maps `host` to 127.0.0.1 in /etc/hosts.
std::string hostsMappingLine(const std::string& host);

// `err` without its last line when that names the run's log ("Log: <sandbox
// home>/.local/state/tq-k8s/log/<name>.log"), which a failing run prints last.
std::string withoutLogLine(const std::string& err, const Sandbox& sandbox);

// `err` with the times of its step lines ("[2/6] done in 14.2 s", "failed after
// 3.1 s", "started dev in 74.3 s") shown as "#", so that transcripts compare exactly.
std::string withStepTimesHidden(const std::string& err);

// A values file that is there but cannot be read: how to make it at a path, and
// the error the program names ./dev-values.yaml's with.
struct UnreadableValuesFile {
  std::string name;
  std::function<void(const std::string& path)> make;
  std::string error;
};

// The kinds of such files every command that reads the values file refuses: a
// folder, a FIFO, a link to a device.
std::vector<UnreadableValuesFile> unreadableValuesFiles();

// A temporary folder, removed with everything in it at the end of its scope,
// folders a test locked included.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The registry's probe that create cluster, delete cluster, start and stop run
// first, and its creation on a host without it (the velmora cluster's, on 5001).
extern const char* const kRegistryInspection;
extern const char* const kRegistryRun;

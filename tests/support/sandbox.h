#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run.h"

// One invocation of a fake host tool.
struct Call {
  std::string tool;
  std::vector<std::string> args;
  std::string input;  // what it read on standard input (sudo reads none)
  std::map<std::string, std::string> env;
};

// A throw-away host for end-to-end runs: a working folder, a HOME, a private
// /tmp stand-in and a folder of fake tools that leads PATH. The fakes record
// every call and exit 0 unless a test says otherwise. "bash" itself is a
// recording stand-in that runs the real bash: it logs every command line it is
// given, lets commands run without PATH still find the fakes through bash's own
// search path, and points "/tmp/" in command lines and mktemp at the sandbox.
// The fake sudo runs only sed, awk, tee and cp of /etc/hosts to /etc/hosts.bak,
// with /etc/hosts redirected to the sandbox's copy, and cat of k3s's kube config,
// which it reads from the sandbox's; nothing reaches the real host. The fake
// kubectl names the kind cluster "velmora" at 127.0.0.1 as the current kube
// context, lists that context and finds every namespace and an empty List of
// anything else it gets as JSON; the fake kind knows the cluster "velmora", the
// fake helm lists the releases dev and prod (none as JSON) and finds each
// deployed, the fake git gives kFakeCommit as the HEAD of every repository ("git
// -C <repo> rev-parse HEAD"). The fake openssl prints a one-line stand-in for the
// key genrsa or rsa is asked for.
// The commit the fake git gives as every repository's HEAD.
inline constexpr const char* kFakeCommit = "0123456789abcdef0123456789abcdef01234567";

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  const std::string& work() const { return work_; }  // the working folder of each run
  const std::string& home() const { return home_; }
  const std::string& fakeFolder() const { return fakes_; }  // leads PATH

  // Makes `tool` print `output` and exit with `status`.
  void fake(const std::string& tool, int status = 0, const std::string& output = "");
  // Makes `tool` run `body` (bash, "$@" holds its arguments) after recording the call;
  // "@root@", "@work@", "@home@" and "@fakes@" in `body` stand for the sandbox's folders.
  void fakeScript(const std::string& tool, const std::string& body);
  // Takes `tool` off PATH.
  void removeFake(const std::string& tool);

  // Writes `content` to `path` relative to the working folder (parents created).
  void writeFile(const std::string& path, const std::string& content) const;
  // Content of `path` relative to the working folder ("" when missing).
  std::string readFile(const std::string& path) const;
  // Makes the folder ~/.kube and, when given, ~/.kube/config holding `config`.
  void makeKubeFolder(const std::optional<std::string>& config = std::nullopt) const;

  // Runs tq-k8s with `args` in the working folder; `input` becomes its standard
  // input (the null device when absent). `env` adds to or replaces HOME, PATH, USER.
  RunResult run(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt,
                const Environment& env = {}) const;
  // Runs the program at the path program[0] with the arguments after it the same way.
  RunResult runProgram(const std::vector<std::string>& program,
                       const std::optional<std::string>& input = std::nullopt,
                       const Environment& env = {}) const;
  // Starts a run as `run` does, without waiting for it; finish() waits for it.
  Running start(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt,
                const Environment& env = {}) const;
  // Starts the program at the path program[0] with the arguments after it the same way.
  Running startProgram(const std::vector<std::string>& program,
                       const std::optional<std::string>& input = std::nullopt,
                       const Environment& env = {}) const;

  // Every command line bash was given with -c, in order, without the HOME probes.
  std::vector<std::string> commandLines() const;
  // Every call of the fake tools, in order; only those of `tool` when given.
  std::vector<Call> calls(const std::string& tool = "") const;

  // Makes `content` the kube config that "sudo cat /etc/rancher/k3s/k3s.yaml" prints.
  void setK3sKubeConfig(const std::string& content) const;

  // The sandbox's /etc/hosts and /etc/hosts.bak.
  std::string hosts() const;
  std::string hostsBackup() const;
  void setHosts(const std::string& content) const;

 private:
  // The environment of a run: HOME, PATH and USER of the sandbox, then `env`.
  Environment environment(const Environment& env) const;
  // `script` with the sandbox's folders in place of "@root@", "@work@", "@home@", "@fakes@".
  std::string withPaths(const std::string& script) const;

  std::string root_, work_, home_, fakes_, log_;
};

// `text` with each "@name@" whose name `values` holds replaced by its value, in
// one pass: fakes and expected texts are written as they read, with the parts
// that vary filled in.
std::string filledIn(const std::string& text, const std::map<std::string, std::string>& values);

// The run logs the sandbox's runs wrote (below HOME's default state folder), joined in name order.
std::string readRunLog(const Sandbox& sandbox);

// Joins lines with "\n" after each, for comparing transcripts.
std::string joinLines(const std::vector<std::string>& lines);

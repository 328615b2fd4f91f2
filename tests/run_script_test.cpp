// scripts/run's checks before it runs tq-k8s: which host tools a command needs,
// how each missing one is installed, what the script says, and when it stops.
// Only fakes are on PATH: tq-k8s itself, the host tools and their installers.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

const Words kTools = {"sudo", "curl", "openssl", "docker", "git",
                      "make", "k3s",  "kubectl", "kind",   "helm"};

// What building tq-k8s needs besides make, as scripts/setup looks for it.
const Words kBuildTools = {"cmake", "g++", "pkg-config", "gzip"};

// Moves a tool from the shelf onto PATH; fails when it is not there.
constexpr const char* kUnshelve =
    R"sh(unshelve() { [ -e '@root@/shelf'/"$1" ] && /bin/mv '@root@/shelf'/"$1" '@fakes@'/; }
)sh";

// Installs the tools its packages are named after (docker.io holds docker);
// "update" refreshes the lists, which @stale@ may require.
constexpr const char* kAptGet = R"sh(echo "ran: apt-get $*"
if [ "$1" = update ]; then : > '@root@/lists'; exit 0; fi
@stale@status=0
for package in "${@:2}"; do
  case $package in -*) continue ;; docker.io) tool=docker ;; *) tool=$package ;; esac
  unshelve "$tool" || status=100
done
exit $status
)sh";

// What stands for @stale@ when the package lists are stale.
constexpr const char* kListsRequired = R"sh([ -e '@root@/lists' ] || exit 100
)sh";

// "tq-k8s install <tool>" installs the tool, k3s with its kubectl; "tq-k8s doctor"
// prints the host's report.
constexpr const char* kTqK8s = R"sh(echo "ran: tq-k8s $*"
[ "$1" != doctor ] || { printf '%s\n' "$(<'@root@/doctor')"; exit 0; }
[ "$1" = install ] || exit 0
unshelve "$2"
[ "$2" != k3s ] || unshelve kubectl
exit 0
)sh";

// ln links kubectl to k3s.
constexpr const char* kLn = R"sh(echo "ran: ln $*"
unshelve kubectl
exit 0
)sh";

// The host before the run.
struct Host {
  std::string uid = "0";
  std::string arch = "amd64";
  std::set<std::string> present = {};       // on PATH from the start
  std::set<std::string> installable = {};   // put on PATH by their installer
  bool dockerAnswers = true;                // "docker info" succeeds
  bool staleLists = false;                  // apt-get installs only after "apt-get update"
  std::string doctor = "";                  // what "tq-k8s doctor" prints
  bool valuesFiles = true;                  // ./dev-values.yaml and ./prod-values.yaml there
  bool fromClone = false;                   // builds tq-k8s in a clone, with scripts/setup
  std::set<std::string> buildMissing = {};  // of kBuildTools, put on PATH by apt-get
};

// A sandbox set up as `host`. Each fake prints "ran: <tool> <args>" so that the
// transcript shows what ran between the script's own lines. An installable
// tool waits on a shelf until apt-get, "tq-k8s install" or ln puts it on PATH.
// From a clone, the script and scripts/setup are links in a source folder whose
// build/tq-k8s is the fake tq-k8s, which the fake cmake "builds".
class ScriptHost {
 public:
  explicit ScriptHost(const Host& host) : fromClone_(host.fromClone) {
    fs::create_directories(shelf());
    fs::create_directories(sandbox_.root() + "/tools");
    for (const char* tool : {"dirname", "env", "grep"})
      fs::create_symlink(std::string("/usr/bin/") + tool, sandbox_.root() + "/tools/" + tool);
    for (const auto& tool : kTools) {
      sandbox_.removeFake(tool);
      if (!host.present.count(tool) && !host.installable.count(tool)) continue;
      sandbox_.fakeScript(tool, toolBody(tool, host));
      if (!host.present.count(tool))
        fs::rename(sandbox_.fakeFolder() + "/" + tool, shelf() + "/" + tool);
    }
    sandbox_.fakeScript("id", "echo " + host.uid + "\n");
    sandbox_.fakeScript("dpkg", "echo " + host.arch + "\n");
    sandbox_.fakeScript(
        "apt-get",
        kUnshelve + filledIn(kAptGet, {{"stale", host.staleLists ? kListsRequired : ""}}));
    sandbox_.fakeScript("tq-k8s", std::string(kUnshelve) + kTqK8s);
    sandbox_.writeFile("../doctor", host.doctor);
    if (host.valuesFiles) {
      sandbox_.writeFile("dev-values.yaml", "");
      sandbox_.writeFile("prod-values.yaml", "");
    }
    sandbox_.fakeScript("ln", std::string(kUnshelve) + kLn);
    if (host.fromClone) makeClone(host);
  }

  RunResult run(const Words& args) const {
    Words argv = {"/bin/bash", fromClone_ ? clone() + "/scripts/run"
                                          : std::string(TQ_SOURCE_DIR) + "/scripts/run"};
    argv.insert(argv.end(), args.begin(), args.end());
    Environment env = {{"PATH", sandbox_.fakeFolder() + ":" + sandbox_.root() + "/tools"}};
    if (!fromClone_) env["TQ_K8S"] = sandbox_.fakeFolder() + "/tq-k8s";
    return sandbox_.runProgram(argv, std::nullopt, env);
  }

  const Sandbox& sandbox() const { return sandbox_; }

 private:
  std::string shelf() const { return sandbox_.root() + "/shelf"; }
  std::string clone() const { return sandbox_.root() + "/src"; }

  // The source folder beside ../shared/charts, the build tools, nproc and the
  // packages' database, which holds every library the build needs.
  void makeClone(const Host& host) {
    fs::create_directories(clone() + "/scripts");
    fs::create_directories(clone() + "/build");
    fs::create_directories(sandbox_.root() + "/shared/charts");
    for (const char* script : {"run", "setup"})
      fs::create_symlink(std::string(TQ_SOURCE_DIR) + "/scripts/" + script,
                         clone() + "/scripts/" + script);
    fs::create_symlink(sandbox_.fakeFolder() + "/tq-k8s", clone() + "/build/tq-k8s");
    for (const auto& tool : kBuildTools) {
      sandbox_.fakeScript(tool, "exit 0\n");
      if (host.buildMissing.count(tool))
        fs::rename(sandbox_.fakeFolder() + "/" + tool, shelf() + "/" + tool);
    }
    sandbox_.fakeScript("dpkg-query", "echo 'install ok installed'\n");
    sandbox_.fakeScript("nproc", "echo 2\n");
  }

  static std::string toolBody(const std::string& tool, const Host& host) {
    std::string body = "echo \"ran: " + tool + " $*\"\n";
    if (tool == "sudo") body += "exec \"$@\"\n";
    if (tool == "docker")
      body += "[ \"$1\" != info ] || exit " + std::string(host.dockerAnswers ? "0" : "1") + "\n";
    return body;
  }

  bool fromClone_;
  Sandbox sandbox_;
};

std::set<std::string> allTools() { return {kTools.begin(), kTools.end()}; }

std::set<std::string> allBut(const std::string& tool) {
  auto tools = allTools();
  tools.erase(tool);
  return tools;
}

std::string ranLine(const std::string& tool, const Words& args) {
  std::string line = "ran: " + tool + " ";
  for (size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
  return line;
}

TEST(RunScript, InstallsWhatIsMissingThenRuns) {
  struct Case {
    std::string name;
    Host host;
    Words args;
    Words out;  // with "<fakes>" for the fake folder
    std::string err;
    int status;
  };
  const std::string apt = "apt-get install -y --no-install-recommends ";
  const std::string sudoApt = "ran: sudo env DEBIAN_FRONTEND=noninteractive apt-get ";
  const Case cases[] = {
      {"everything there",
       {.present = allTools()},
       {"start", "-build"},
       {"ran: tq-k8s start -build"},
       "",
       0},
      {"fresh host, root",
       {.installable = allTools()},
       {"start"},
       {"scripts/run: installing sudo curl openssl docker.io with apt-get",
        "ran: " + apt + "sudo curl openssl docker.io",
        "scripts/run: installing k3s with tq-k8s install k3s", "ran: tq-k8s install k3s",
        "scripts/run: installing kind with tq-k8s install kind -a amd64",
        "ran: tq-k8s install kind -a amd64",
        "scripts/run: installing helm with tq-k8s install helm", "ran: tq-k8s install helm",
        "scripts/run: installed the Debian packages sudo curl openssl docker.io, k3s, kubectl, "
        "kind and helm",
        "ran: tq-k8s start"},
       "",
       0},
      {"user with sudo on arm64, stale package lists",
       {.uid = "1000",
        .arch = "arm64",
        .present = {"sudo", "curl", "openssl"},
        .installable = allTools(),
        .staleLists = true},
       {"start", "-build", "-r", "prod"},
       {"scripts/run: installing docker.io git make with apt-get",
        sudoApt + "install -y --no-install-recommends docker.io git make",
        "ran: " + apt + "docker.io git make", sudoApt + "update", "ran: apt-get update",
        sudoApt + "install -y --no-install-recommends docker.io git make",
        "ran: " + apt + "docker.io git make", "scripts/run: installing k3s with tq-k8s install k3s",
        "ran: tq-k8s install k3s", "scripts/run: installing kind with tq-k8s install kind -a arm64",
        "ran: tq-k8s install kind -a arm64",
        "scripts/run: installing helm with tq-k8s install helm", "ran: tq-k8s install helm",
        "scripts/run: installed the Debian packages docker.io git make, k3s, kubectl, kind and "
        "helm",
        "ran: tq-k8s start -build -r prod"},
       "",
       0},
      {"kubectl linked to the k3s there",
       {.uid = "1000", .present = allBut("kubectl"), .installable = {"kubectl"}},
       {"start"},
       {"scripts/run: installing kubectl as a link to <fakes>/k3s",
        "ran: sudo ln -s <fakes>/k3s /usr/local/bin/kubectl",
        "ran: ln -s <fakes>/k3s /usr/local/bin/kubectl", "scripts/run: installed kubectl",
        "ran: tq-k8s start"},
       "",
       0},
      {"some installed, some still missing",
       {.present = {"sudo", "curl", "openssl"}, .installable = allBut("kind")},
       {"start"},
       {"scripts/run: installing docker.io with apt-get", "ran: " + apt + "docker.io",
        "scripts/run: installing k3s with tq-k8s install k3s", "ran: tq-k8s install k3s",
        "scripts/run: installing kind with tq-k8s install kind -a amd64",
        "ran: tq-k8s install kind -a amd64",
        "scripts/run: installing helm with tq-k8s install helm", "ran: tq-k8s install helm",
        "scripts/run: installed the Debian package docker.io, k3s, kubectl and helm"},
       "scripts/run: missing for start: kind\n",
       1},
      {"no k3s is installed only to get kubectl",
       {.present = {"sudo", "openssl", "helm"}, .installable = allTools()},
       {"create", "helm", "-r", "prod"},
       {},
       "scripts/run: missing for create helm: kubectl\n",
       1},
      {"nothing installs",
       {.present = {"sudo", "curl", "openssl"}},
       {"start"},
       {"scripts/run: installing docker.io with apt-get", "ran: " + apt + "docker.io",
        "ran: apt-get update", "ran: " + apt + "docker.io",
        "scripts/run: installing k3s with tq-k8s install k3s", "ran: tq-k8s install k3s",
        "scripts/run: installing kind with tq-k8s install kind -a amd64",
        "ran: tq-k8s install kind -a amd64",
        "scripts/run: installing helm with tq-k8s install helm", "ran: tq-k8s install helm"},
       "scripts/run: missing for start: docker, k3s, kubectl, kind, helm\n",
       1},
      {"Docker engine does not answer",
       {.present = allTools(), .dockerAnswers = false},
       {"start"},
       {},
       "scripts/run: missing for start: a Docker engine that answers \"docker info\"\n",
       1},
      {"neither root nor sudo",
       {.uid = "1000", .present = {"kubectl"}, .installable = {"sudo", "curl"}},
       {"create", "helm"},
       {"scripts/run: installing helm with tq-k8s install helm", "ran: tq-k8s install helm"},
       "scripts/run: missing for create helm: sudo, openssl, helm\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptHost host(c.host);
    RunResult result = host.run(c.args);
    std::string out = joinLines(c.out);
    for (size_t at; (at = out.find("<fakes>")) != std::string::npos;)
      out.replace(at, 7, host.sandbox().fakeFolder());
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    for (auto call : host.sandbox().calls("apt-get")) {
      SCOPED_TRACE(ranLine("apt-get", call.args));
      EXPECT_EQ(call.env["DEBIAN_FRONTEND"], "noninteractive");
    }
  }
}

// What doctor finds that the script cannot fix stops it before it installs or
// changes anything, when the command needs it; start gets its values file.
TEST(RunScript, ChecksTheHostBeforeAnyChange) {
  struct Case {
    std::string name;
    Host host;
    Words args;
    Words out;
    std::string err;
    int status;
    Words doctor;  // the doctor run's arguments, none when it does not run
  };
  const std::string docker =
      "FAIL docker: no Docker engine answers \"docker info\" (exit status 1); fix: sudo "
      "systemctl start docker; or sudo usermod -aG docker $USER, then log in again";
  const std::string port =
      "FAIL port: 80 is held by users:((\"nginx\",pid=42,fd=6)); fix: stop that process, or set "
      "another hostPort in ./prod-values.yaml";
  const std::string watches =
      "FAIL fs.inotify.max_user_watches: 8192, under 524288; fix: sudo sysctl -w "
      "fs.inotify.max_user_watches=524288, and the same setting in /etc/sysctl.d/ to keep it";
  const std::string unchanged = "scripts/run: nothing installed or changed: fix the above, then ";
  const Case cases[] = {
      {"no Docker engine: nothing installed, the fix said",
       {.uid = "1000",
        .present = {"sudo", "curl", "openssl", "docker"},
        .installable = allTools(),
        .dockerAnswers = false,
        .doctor = docker + "\nFAIL kind: not found; fix: tq-k8s install kind\n"},
       {"start"},
       {},
       docker + "\n" + unchanged + "run scripts/run start again\n",
       1,
       {"doctor", "-f", ".", "-r", "dev"}},
      {"low inotify limits stop start for its release; a held port does not",
       {.present = allTools(),
        .doctor = "ok   docker: engine 27 answers\n" + port + "\n" + watches +
                  "\nwarn disk: 1.0 GiB free\n"},
       {"start", "-r", "prod", "-f", "conf", "-build"},
       {},
       watches + "\n" + unchanged + "run scripts/run start -r prod -f conf -build again\n",
       1,
       {"doctor", "-f", "conf", "-r", "prod"}},
      {"the port an earlier start's cluster holds",
       {.present = allTools(), .doctor = port + "\n"},
       {"start", "-r", "prod"},
       {"ran: tq-k8s start -r prod"},
       "",
       0,
       {"doctor", "-f", ".", "-r", "prod"}},
      {"create cluster stops on cgroup v1",
       {.present = allTools(), .doctor = "FAIL cgroup: v1; fix: boot with v2\n"},
       {"create", "cluster", "-r", "prod"},
       {},
       "FAIL cgroup: v1; fix: boot with v2\n" + unchanged +
           "run scripts/run create cluster -r prod again\n",
       1,
       {"doctor", "-f", ".", "-r", "prod"}},
      {"stop needs no new cluster",
       {.present = allTools(), .doctor = "FAIL cgroup: v1; fix: boot with v2\n"},
       {"stop"},
       {"ran: tq-k8s stop"},
       "",
       0,
       {"doctor", "-f", ".", "-r", "dev"}},
      {"create helm needs no Docker engine",
       {.present = allTools(), .dockerAnswers = false, .doctor = docker + "\n"},
       {"create", "helm"},
       {"ran: tq-k8s create helm"},
       "",
       0,
       {}},
      {"fresh clone: start makes its values file",
       {.present = allTools(), .valuesFiles = false},
       {"start"},
       {"scripts/run: making ./dev-values.yaml with tq-k8s create values -r dev",
        "ran: tq-k8s create values -r dev", "ran: tq-k8s start"},
       "",
       0,
       {"doctor", "-f", ".", "-r", "dev"}},
      {"fresh clone: the release and folder of start",
       {.present = allTools(), .valuesFiles = false},
       {"start", "-f", "conf", "-r", "prod"},
       {"scripts/run: making conf/prod-values.yaml with tq-k8s create values -r prod -f conf",
        "ran: tq-k8s create values -r prod -f conf", "ran: tq-k8s start -f conf -r prod"},
       "",
       0,
       {"doctor", "-f", "conf", "-r", "prod"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptHost host(c.host);
    RunResult result = host.run(c.args);
    EXPECT_EQ(result.out, joinLines(c.out));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    std::vector<Words> doctors;
    for (const auto& call : host.sandbox().calls("tq-k8s"))
      if (call.args[0] == "doctor") doctors.push_back(call.args);
    EXPECT_EQ(doctors, c.doctor.empty() ? std::vector<Words>{} : std::vector<Words>{c.doctor});
    // A stopped run called nothing but doctor.
    if (c.status != 0) {
      EXPECT_EQ(host.sandbox().calls().size(), 1u);
    }
  }
}

// From a clone, the script first builds tq-k8s, installing the packages the build
// needs with scripts/setup; its closing words count those too.
TEST(RunScript, FromACloneCountsWhatTheBuildInstalled) {
  struct Case {
    std::string name;
    Host host;
    Words args;
    Words out;
    std::string err;
    int status;
  };
  const std::string docker =
      "FAIL docker: no Docker engine answers \"docker info\" (exit status 1); fix: sudo "
      "systemctl start docker";
  const std::string apt = "ran: apt-get install -y --no-install-recommends ";
  const Case cases[] = {
      {"doctor stops the run after the build's packages",
       {.present = allTools(),
        .doctor = docker + "\n",
        .fromClone = true,
        .buildMissing = {"cmake", "g++"}},
       {"start"},
       {"installing: cmake g++", apt + "cmake g++"},
       docker + "\nscripts/run: installed the Debian packages cmake g++, nothing else: fix the "
                "above, then run scripts/run start again\n",
       1},
      {"doctor stops the run before anything is installed",
       {.present = allTools(), .doctor = docker + "\n", .fromClone = true},
       {"start"},
       {},
       docker + "\nscripts/run: nothing installed or changed: fix the above, then run "
                "scripts/run start again\n",
       1},
      {"the build's packages, then the command's tools",
       {.present = {"sudo", "curl", "openssl"},
        .installable = allTools(),
        .fromClone = true,
        .buildMissing = {"gzip"}},
       {"start", "-build"},
       {"installing: make gzip", apt + "make gzip",
        "scripts/run: installing docker.io git with apt-get", apt + "docker.io git",
        "scripts/run: installing k3s with tq-k8s install k3s", "ran: tq-k8s install k3s",
        "scripts/run: installing kind with tq-k8s install kind -a amd64",
        "ran: tq-k8s install kind -a amd64",
        "scripts/run: installing helm with tq-k8s install helm", "ran: tq-k8s install helm",
        "scripts/run: installed the Debian packages make gzip docker.io git, k3s, kubectl, kind "
        "and helm",
        "ran: tq-k8s start -build"},
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptHost host(c.host);
    RunResult result = host.run(c.args);
    EXPECT_EQ(result.out, joinLines(c.out));
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    // It configured and built tq-k8s before anything else ran it.
    EXPECT_EQ(host.sandbox().calls("cmake").size(), 2u);
  }
}

// With nothing on the host and nothing installable, the line that stops the run
// names exactly what the command runs, and tq-k8s does not run.
TEST(RunScript, ToolsEachCommandNeeds) {
  struct Case {
    Words args;
    std::string missing;
  };
  const std::string start = "sudo, openssl, docker, k3s, kubectl, kind, helm";
  const std::string build = "sudo, curl, openssl, docker, git, make, k3s, kubectl, kind, helm";
  const Case cases[] = {
      {{"start"}, "start: " + start},
      {{"start", "-build"}, "start: " + build},
      {{"start", "--build=1", "-n", "x"}, "start: " + build},
      {{"start", "-build=false", "-r", "prod"}, "start: " + start},
      {{"start", "-r", "-build"}, "start: " + start},
      {{"start", "prod", "-build"}, "start: " + start},
      {{"start", "--", "-build"}, "start: " + start},
      {{"start", "", "-build"}, "start: " + start},
      {{"start", "-r=prod", "-build"}, "start: " + build},
      {{"stop", "-r", "prod"}, "stop: docker, kubectl, kind, helm"},
      {{"create", "cluster"}, "create cluster: sudo, docker, kubectl, kind"},
      {{"delete", "cluster", "-r", "prod"}, "delete cluster: docker, kind"},
      {{"create", "helm", "-r", "prod"}, "create helm: sudo, openssl, kubectl, helm"},
      {{"upgrade", "helm"}, "upgrade helm: openssl, helm"},
      {{"delete", "helm", "-n", "prod"}, "delete helm: kubectl, helm"},
      {{"create", "db", "-f", "seed"}, "create db: kubectl"},
      {{"upgrade", "db"}, "upgrade db: kubectl"},
      {{"delete", "db"}, "delete db: kubectl"},
      {{"create", "services", "-build"}, "create services: curl, docker, git, make, kubectl"},
      {{"install"}, "install: sudo, curl"},
      {{"install", "kind", "-a", "arm64"}, "install kind: sudo, curl"},
      {{"install", "helm"}, "install helm: sudo, curl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ranLine("tq-k8s", c.args));
    ScriptHost host({});
    RunResult result = host.run(c.args);
    EXPECT_EQ(result.err, "scripts/run: missing for " + c.missing + "\n");
    EXPECT_EQ(result.status, 1);
    for (const auto& call : host.sandbox().calls("tq-k8s")) EXPECT_NE(call.args, c.args);
  }
}

// Commands that run no host tool, and runs that end in tq-k8s's option parser,
// go straight to tq-k8s without a check.
TEST(RunScript, RunsCommandsWithoutHostToolsAtOnce) {
  const Words cases[] = {
      {},
      {"help"},
      {"help", "cluster"},
      {"create", "values", "-r", "dev", "-c", "dev.env"},
      {"extract", "charts"},
      {"create"},
      {"create", "k3s"},
      {"frobnicate"},
      {"create", "-r", "prod", "helm"},
      {"create", "services"},
      {"create", "services", "-build=false"},
      {"start", "-h"},
      {"stop", "--help"},
      {"create", "helm", "-x"},
      {"create", "helm", "-r"},
      {"start", "-build=maybe"},
      {"start", "---x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(ranLine("tq-k8s", args));
    ScriptHost host({});
    RunResult result = host.run(args);
    EXPECT_EQ(result.out, ranLine("tq-k8s", args) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    auto calls = host.sandbox().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "tq-k8s");
    EXPECT_EQ(calls[0].args, args);
  }
}

}  // namespace

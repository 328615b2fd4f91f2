#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/run.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/assets.h"

namespace fs = std::filesystem;

namespace {

// Waits up to ten seconds for `path` to appear.
bool appears(const std::string& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

// A fake helm that holds its first command, "repo add", until a signal reaches it, then
// prints more than a pipe holds and takes a moment to clean up before it notes
// the signal and whether the chart folder still held its key, in <root>/signalled.
constexpr const char* kHelmHoldingUntilSignalled =
    R"sh(if [ "$1 $2" = 'repo add' ]; then
  on() {
    printf 'cleaning up %0100000d\n' 0
    sleep 0.3
    [ -s velmora-chart/secrets/tq-auth/private.pem ] && key=key || key=no-key
    echo "$1 $key" > '@root@/signalled'
    exit 1
  }
  trap 'on INT' INT; trap 'on TERM' TERM; trap 'on HUP' HUP
  touch '@root@/holding'
  while :; do sleep 0.05; done
fi
)sh";

// The signal reaches helm, tq-k8s waits for it to finish, removes the chart
// folder with its key pair, runs nothing more and ends by the same signal.
TEST(Interrupt, CreateHelmPassesTheSignalOnWaitsAndRemovesTheChartFolder) {
  const bool embedded = !ReadFS("assets/Chart.yaml").error;
  struct Case {
    int signal;
    std::string name;
  };
  const Case cases[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", kHelmHoldingUntilSignalled);
    Running run = sandbox.start({"create", "helm"});
    ASSERT_GT(run.pid, 0) << run.failure;  // kill(-1, …) would reach every process of the user
    ASSERT_TRUE(appears(sandbox.root() + "/holding"));
    kill(run.pid, c.signal);
    RunResult result = finish(run);

    EXPECT_EQ(result.signal, c.signal);  // a shell reports 128 + signal
    EXPECT_EQ(readText(sandbox.root() + "/signalled"), c.name + " key\n");
    std::string progress;
    for (int i = 0; embedded && i <= 11; ++i)
      progress += "\rExtract temporary Charts: " + std::to_string(i) + "/11";
    EXPECT_EQ(result.out, progress + (embedded ? "\n" : "") + "set up helm\nset up deps\n");
    EXPECT_EQ(sandbox.commandLines(), (std::vector<std::string>{
                                          "sudo rm -rf ./velmora-chart",
                                          "helm repo add jetstack https://charts.jetstack.io",
                                      }));
    EXPECT_TRUE(fs::is_empty(sandbox.work()));
  }
}

// Whether the process `pid` is gone (or a zombie no one reaps), waiting up to five seconds.
bool ends(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A fake kind whose own child runs `sleep` in the foreground, its pid in <root>/grandchild.
constexpr const char* kKindWithASleepingChild =
    R"sh(/bin/bash -c 'echo $$ > "@root@/grandchild.tmp"; mv "@root@/grandchild.tmp" "@root@/grandchild"; exec sleep 30'
)sh";

// A signal sent to the tq-k8s process alone reaches every process of the command
// it runs, the tool's own children included, and the run ends by it. The run has
// no terminal (setsid), as under a service manager, cron or CI, whoever runs the test.
TEST(Interrupt, TheWholeTreeOfTheRunningCommandEnds) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox sandbox;
    sandbox.fakeScript("kind", kKindWithASleepingChild);
    Running run = sandbox.startProgram({"/usr/bin/setsid", TQ_K8S_BINARY, "delete", "cluster"});
    ASSERT_GT(run.pid, 0) << run.failure;
    ASSERT_TRUE(appears(sandbox.root() + "/grandchild"));
    const pid_t grandchild = std::stoi(readText(sandbox.root() + "/grandchild"));
    ASSERT_GT(grandchild, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the exec of sleep
    kill(run.pid, sig);
    RunResult result = finish(run);

    EXPECT_EQ(result.signal, sig);
    EXPECT_TRUE(ends(grandchild));
    if (!ends(grandchild)) kill(grandchild, SIGKILL);  // the test's own process
  }
}

// Started with SIGHUP ignored (nohup), the program keeps it ignored for what it
// runs; otherwise its children start with SIGHUP and SIGPIPE handled by default.
TEST(Interrupt, SignalsIgnoredAtStartStayIgnoredForChildren) {
  struct Case {
    std::string name;
    std::vector<std::string> prefix;  // what starts tq-k8s
    bool hangupIgnored;
  };
  const Case cases[] = {{"nohup", {"/usr/bin/nohup"}, true}, {"plain", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("kind", "grep '^SigIgn:' /proc/$$/status > '@root@/ignored'\n");
    std::vector<std::string> argv = c.prefix;
    argv.insert(argv.end(), {TQ_K8S_BINARY, "delete", "cluster"});
    RunResult result = sandbox.runProgram(argv);
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string line = readText(sandbox.root() + "/ignored");
    ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
    const unsigned long long ignored = std::stoull(line.substr(8), nullptr, 16);
    EXPECT_EQ((ignored >> (SIGHUP - 1)) & 1, c.hangupIgnored ? 1u : 0u);
    EXPECT_EQ((ignored >> (SIGPIPE - 1)) & 1, 0u);
  }
}

// A fake make whose own child sleeps in the foreground, its pid in <root>/<repository>.pid.
constexpr const char* kMakeWithASleepingChild =
    R"sh(repo=${PWD##*/}
/bin/bash -c 'echo $$ > "@root@/$1.tmp"; mv "@root@/$1.tmp" "@root@/$1.pid"; exec sleep 30' - "$repo"
)sh";

// An interrupted parallel build leaves none of its builds running.
TEST(Interrupt, ParallelBuildEndsEveryBuild) {
  const std::vector<std::string> repos = {
      "tq-auth",   "tq-catalog",   "tq-datacenter", "tq-front",    "tq-monitord",  "tq-peer",
      "tq-shared", "tq-scheduler", "tq-schedulerd", "tq-workflow", "tq-workspace", "tq-discovery"};
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Sandbox sandbox;
    sandbox.fakeScript("make", kMakeWithASleepingChild);
    for (const auto& repo : repos) fs::create_directories(sandbox.work() + "/" + repo);
    Running run = sandbox.startProgram(
        {"/usr/bin/setsid", TQ_K8S_BINARY, "create", "services", "-build", "-j", "12"});
    ASSERT_GT(run.pid, 0) << run.failure;
    std::vector<pid_t> sleeping;
    for (const auto& repo : repos) {
      ASSERT_TRUE(appears(sandbox.root() + "/" + repo + ".pid")) << repo;
      sleeping.push_back(std::stoi(readText(sandbox.root() + "/" + repo + ".pid")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the exec of sleep
    kill(run.pid, sig);
    RunResult result = finish(run);

    EXPECT_EQ(result.signal, sig);
    for (pid_t pid : sleeping) {
      EXPECT_TRUE(ends(pid)) << pid;
      if (!ends(pid)) kill(pid, SIGKILL);  // the test's own process
    }
  }
}

// Whether no fake of `sandbox` runs any more: each holds a shared lock on <root>/running.
bool noFakeRunning(const Sandbox& sandbox) {
  const int fd = open((sandbox.root() + "/running").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// A fake make that starts a process in a session of its own and a background
// one, then a foreground child; their pids go to <root>/<repository>.<kind>.
constexpr const char* kMakeWithATreeThatWouldOutliveIt =
    R"sh(repo=${PWD##*/}
/usr/bin/setsid /bin/sleep 30 & echo $! > "@root@/$repo.session"
/bin/sleep 30 & echo $! > "@root@/$repo.background"
/bin/bash -c 'echo $$ > "@root@/$1.tmp"; mv "@root@/$1.tmp" "@root@/$1.foreground"; exec sleep 30' - "$repo"
)sh";

// The pid of the nearest ancestor of `pid` named `name`, or 0.
pid_t ancestorNamed(pid_t pid, const std::string& name) {
  while (pid > 1) {
    if (readText("/proc/" + std::to_string(pid) + "/comm") == name + "\n") return pid;
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    pid = std::stoi(stat.substr(end + 4));
  }
  return 0;
}

// A signal sent to tq-k8s alone reaches every process of the running command's
// tree, one in a session of its own and a background one included, however
// tq-k8s was started: without a terminal, by a script at a terminal (sharing the
// script's process group), or leading the terminal's group. Nothing outside the
// tree gets it: the script and a process it runs beside tq-k8s live on.
TEST(Interrupt, ReachesTheWholeTreeOfTheCommandAndNothingElse) {
  struct Case {
    std::string name;
    std::string script;  // run at a terminal by /bin/sh; "" for none
  };
  // Its input is not the terminal, which the fakes would wait on; its terminal stays.
  const std::string run = std::string(TQ_K8S_BINARY) + " create services -build -j 1 < /dev/null";
  const Case cases[] = {
      {"no terminal", ""},
      {"a script at a terminal",
       "/bin/sleep 30 & other=$!; " + run +
           "; status=$?; kill -0 $other && echo 'other alive'; echo \"status $status\"; kill $other"},
      {"leading the terminal's group", "exec " + run},
  };
  const bool haveScript = fs::exists("/usr/bin/script");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.script.empty() && !haveScript) continue;
    Sandbox sandbox;
    sandbox.fakeScript("make", kMakeWithATreeThatWouldOutliveIt);
    for (const auto& repo : {"tq-auth", "tq-catalog", "tq-datacenter", "tq-front", "tq-monitord",
                             "tq-peer", "tq-shared", "tq-scheduler", "tq-schedulerd", "tq-workflow",
                             "tq-workspace", "tq-discovery"})
      fs::create_directories(sandbox.work() + "/" + repo);
    Running started =
        c.script.empty() ? sandbox.startProgram({"/usr/bin/setsid", TQ_K8S_BINARY, "create",
                                                 "services", "-build", "-j", "1"})
                         : sandbox.startProgram({"/usr/bin/script", "-qec", c.script, "/dev/null"});
    ASSERT_GT(started.pid, 0) << started.failure;
    ASSERT_TRUE(appears(sandbox.root() + "/tq-auth.foreground"));
    std::vector<pid_t> tree;
    for (const char* kind : {"foreground", "session", "background"})
      tree.push_back(std::stoi(readText(sandbox.root() + "/tq-auth." + kind)));
    const pid_t program = ancestorNamed(tree[0], "tq-k8s");
    ASSERT_GT(program, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the exec of sleep
    kill(program, SIGTERM);
    RunResult result = finish(started);

    if (c.script.empty()) {
      EXPECT_EQ(result.signal, SIGTERM);
    } else if (c.name == "a script at a terminal") {
      EXPECT_NE(result.out.find("other alive\r\nstatus 143\r\n"), std::string::npos) << result.out;
    }
    for (pid_t pid : tree) {
      EXPECT_TRUE(ends(pid)) << pid;
      if (!ends(pid)) kill(pid, SIGKILL);  // the test's own process
    }
    EXPECT_TRUE(noFakeRunning(sandbox));
    EXPECT_FALSE(fs::exists(sandbox.root() + "/tq-catalog.foreground"));
  }
}

// A fake make that waits until a signal, then takes a second to clean up and
// says so on standard error as its last line.
constexpr const char* kMakeCleaningUpForASecond =
    R"sh(repo=${PWD##*/}
trap 'sleep 1; echo "cleaned up $repo" >&2; exit 1' TERM INT
touch "@root@/$repo.ready"
while :; do sleep 0.05; done
)sh";

// An interrupted parallel build ends only once every build has cleaned up:
// every build's last line is relayed, each build is logged as interrupted, and
// nothing is left running when the run has ended by the signal.
TEST(Interrupt, ParallelBuildWaitsForEveryCleanUp) {
  const std::vector<std::string> repos = {
      "tq-auth",   "tq-catalog",   "tq-datacenter", "tq-front",    "tq-monitord",  "tq-peer",
      "tq-shared", "tq-scheduler", "tq-schedulerd", "tq-workflow", "tq-workspace", "tq-discovery"};
  Sandbox sandbox;
  sandbox.fakeScript("make", kMakeCleaningUpForASecond);
  for (const auto& repo : repos) fs::create_directories(sandbox.work() + "/" + repo);
  Running run = sandbox.startProgram(
      {"/usr/bin/setsid", TQ_K8S_BINARY, "create", "services", "-build", "-j", "12"});
  ASSERT_GT(run.pid, 0) << run.failure;
  for (const auto& repo : repos) ASSERT_TRUE(appears(sandbox.root() + "/" + repo + ".ready"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the traps set
  kill(run.pid, SIGTERM);
  RunResult result = finish(run);

  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_TRUE(noFakeRunning(sandbox));
  const std::string log = readRunLog(sandbox);
  for (const auto& repo : repos) {
    SCOPED_TRACE(repo);
    EXPECT_NE(result.err.find("[" + repo + "] cleaned up " + repo + "\n"), std::string::npos)
        << result.err;
    const size_t entry = log.find("command: cd " + repo + " && export ");
    ASSERT_NE(entry, std::string::npos) << log;
    const size_t status = log.find("\nstatus: ", entry);
    ASSERT_NE(status, std::string::npos);
    const std::string line = log.substr(status + 1, log.find('\n', status + 1) - status - 1);
    EXPECT_TRUE(line.ends_with(" (interrupted by signal 15)")) << line;
    EXPECT_NE(log.find("  cleaned up " + repo + "\n", entry), std::string::npos);
  }
}

}  // namespace

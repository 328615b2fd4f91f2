#include "utils/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/test_files.h"
#include "utils/output.h"
#include "utils/waiting.h"

namespace fs = std::filesystem;

namespace {

class HostTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs `command` on the real host and keeps what it printed on each stream.
  Status run(const HostCommand& command) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = host().run(command);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    captured_ = result.value;
    return result.error;
  }
  Status run(const std::string& line) { return run(shellCommand(CommandLine(line))); }
  Status runHelm(const std::string& line) { return run(helmCommand(CommandLine(line))); }

  // Runs `body` with the file `input` as the process's standard input.
  template <class Body>
  void withInput(const std::string& text, Body body) {
    std::ofstream(path("input")) << text;
    int saved = dup(0);
    int input = open(path("input").c_str(), O_RDONLY);
    dup2(input, 0);
    close(input);
    body();
    dup2(saved, 0);
    close(saved);
  }

  TempDir folder_;
  const std::string& dir_ = folder_.path();
  std::string out_, err_, captured_;
};

std::string errorText(const Status& status) { return status ? status->text : "(success)"; }

TEST_F(HostTest, PlainRegimeSharesStreamsAndEnvironmentAndDropsOutput) {
  ScopedEnv marker("TQ_EXEC_MARKER", "seen");
  Status status;
  withInput("typed\n", [&] {
    status =
        run("echo out; echo err >&2; cat > " + path("stdin") + "; /usr/bin/env > " + path("env"));
  });

  EXPECT_EQ(errorText(status), "(success)");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "err\n");
  EXPECT_EQ(readText(path("stdin")), "typed\n");
  std::string env = readText(path("env"));
  EXPECT_NE(env.find("TQ_EXEC_MARKER=seen\n"), std::string::npos);
  EXPECT_NE(env.find("\nPATH="), std::string::npos);
}

// KUBECONFIG and Helm's own HELM_* settings reach helm, so that it works on the
// cluster kubectl works on; nothing else of the environment does.
TEST_F(HostTest, HelmRegimeSeesHomeTheAbsolutePathTheKubeSettingsAndNoInput) {
  struct Case {
    std::string path;      // the program's PATH
    std::string helmPath;  // the PATH the helm regime passes on
  };
  const Case cases[] = {
      {"/usr/bin:/bin", "/usr/bin:/bin"},
      {".:/usr/bin::bin:/bin:", "/usr/bin:/bin"},
      {"./x:/usr/bin:../y:/opt/tools/bin:/bin:~/bin", "/usr/bin:/opt/tools/bin:/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv searchPath("PATH", c.path);
    ScopedEnv home("HOME", dir_);
    ScopedEnv user("USER", "someone");
    ScopedEnv kubeconfig("KUBECONFIG", "/nowhere:/else");
    ScopedEnv context("HELM_KUBECONTEXT", "kind-alpha");
    ScopedEnv helmHome("HELM_CONFIG_HOME", "");
    ScopedEnv helmfile("HELMFILE_ENVIRONMENT", "prod");
    ScopedEnv kube("KUBE_EDITOR", "vi");
    ScopedEnv proxy("HTTPS_PROXY", "http://proxy:3128");
    ScopedEnv lowerProxy("https_proxy", "http://proxy:3128");
    ScopedEnv plainProxy("http_proxy", "http://proxy:3128");
    ScopedEnv noProxy("NO_PROXY", "localhost");
    ScopedEnv lowerNoProxy("no_proxy", "localhost");
    ScopedEnv allProxy("ALL_PROXY", "socks5://x");
    Status status;
    withInput("typed\n", [&] {
      status = runHelm("/usr/bin/env > " + path("env") + "; /bin/cat; echo hidden >&2");
    });

    EXPECT_EQ(errorText(status), "(success)");
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
    // Bash itself adds PWD, SHLVL and _.
    std::istringstream env(readText(path("env")));
    std::vector<std::string> passed;
    for (std::string var; std::getline(env, var);) {
      if (!var.starts_with("PWD=") && !var.starts_with("SHLVL=") && !var.starts_with("_="))
        passed.push_back(var);
    }
    std::sort(passed.begin(), passed.end());
    EXPECT_EQ(passed,
              (std::vector<std::string>{"HELM_CONFIG_HOME=", "HELM_KUBECONTEXT=kind-alpha",
                                        "HOME=" + dir_, "HTTPS_PROXY=http://proxy:3128",
                                        "KUBECONFIG=/nowhere:/else", "NO_PROXY=localhost",
                                        "PATH=" + c.helmPath, "http_proxy=http://proxy:3128",
                                        "https_proxy=http://proxy:3128", "no_proxy=localhost"}));
  }
}

// Runs `body` with the working folder `folder`.
template <class Body>
void inFolder(const std::string& folder, Body body) {
  std::string saved = fs::current_path();
  fs::current_path(folder);
  body();
  fs::current_path(saved);
}

TEST_F(HostTest, HelmRegimeNeverRunsACommandFromTheWorkingFolder) {
  std::ofstream(path("planted")) << "#!/bin/sh\ntouch planted-ran\n";
  fs::permissions(path("planted"), fs::perms::owner_all);
  ScopedEnv searchPath("PATH", ".:/usr/bin:/bin");
  Status status;
  inFolder(dir_, [&] { status = runHelm("planted"); });
  EXPECT_EQ(errorText(status), "exit status 127");
  EXPECT_EQ(out_, "ERR helm  planted exit status 127\n");
  EXPECT_FALSE(fs::exists(path("planted-ran")));
}

// Without one absolute folder in PATH the helm regime gets the system's
// standard path: bash would search the working folder for an empty one.
TEST_F(HostTest, HelmRegimeFallsBackOnTheStandardPath) {
  fs::create_directory(path("bin"));
  fs::create_symlink("/bin/bash", path("bin/bash"));
  ScopedEnv searchPath("PATH", "bin::.");
  Status status;
  inFolder(dir_, [&] { status = runHelm("printf %s \"$PATH\""); });
  EXPECT_EQ(errorText(status), "(success)");
  EXPECT_EQ(out_, "OUTPUT /bin:/usr/bin\n");
}

TEST_F(HostTest, HomeReachesTheCommandUnchanged) {
  fs::create_directory(path("g1"));
  const std::string homes[] = {dir_ + "/a  b", dir_ + "/g*", "-n", " /spaced/ ", "/x\ty"};
  for (const auto& home : homes) {
    SCOPED_TRACE(home);
    ScopedEnv homeVar("HOME", home);
    const std::string line = "printf %s \"$HOME\" > " + path("home");
    for (const HostCommand& command :
         {shellCommand(CommandLine(line)), helmCommand(CommandLine(line))}) {
      Status status = run(command);
      EXPECT_EQ(errorText(status), "(success)");
      EXPECT_EQ(readText(path("home")), home);
    }
  }
}

TEST_F(HostTest, HelmRegimePrintsCapturedOutputOrTheFailure) {
  struct Case {
    std::string line;
    std::string printed;
    std::string error;
  };
  const Case cases[] = {
      {"printf 'a\\nb'", "OUTPUT a\nb\n", "(success)"},
      {"echo helm", "OUTPUT helm\n\n", "(success)"},
      {"true /opt/helmfile", "", "(success)"},
      {"echo partial; exit 3", "ERR helm  echo partial; exit 3 exit status 3\n", "exit status 3"},
      {"kill -TERM $$", "ERR helm  kill -TERM $$ signal: terminated\n", "signal: terminated"},
      {"(sleep 0.3; echo late) & echo early", "OUTPUT early\nlate\n\n", "(success)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Status status = runHelm(c.line);
    EXPECT_EQ(out_, c.printed);
    EXPECT_EQ(errorText(status), c.error);
  }
}

TEST_F(HostTest, PlainRegimeReturnsTheErrorAndPrintsNothing) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"exit 4", "exit status 4"},          {"echo Helm; exit 1", "exit status 1"},
      {"kill -KILL $$", "signal: killed"},  {"kill -INT $$", "signal: interrupt"},
      {"kill -HUP $$", "signal: hangup"},   {"kill -STKFLT $$", "signal: stack fault"},
      {"kill -34 $$", "signal: signal 34"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Status status = run(c.line);
    EXPECT_EQ(errorText(status), c.error);
    EXPECT_EQ(out_, "");
  }
}

TEST_F(HostTest, PlainRegimeLeavesBackgroundJobsRunning) {
  Status status = run("(sleep 1; touch " + path("late") + ") &");
  EXPECT_EQ(errorText(status), "(success)");
  EXPECT_FALSE(fs::exists(path("late")));
  for (int tries = 0; tries < 50 && !fs::exists(path("late")); ++tries) usleep(100000);
  EXPECT_TRUE(fs::exists(path("late")));
}

TEST_F(HostTest, MissingBashFailsBeforeAnythingRunsOrPrints) {
  fs::create_directory(path("empty"));
  ScopedEnv emptyPath("PATH", path("empty"));
  Status status = runHelm("touch " + path("ran"));
  EXPECT_EQ(errorText(status), "exec: \"bash\": executable file not found in $PATH");
  EXPECT_EQ(out_, "");
  EXPECT_FALSE(fs::exists(path("ran")));
}

// A bash that fails the runner's home probe with 3 and runs every other command.
constexpr const char* kBashFailingTheHomeProbe = R"sh(#!/bin/sh
[ "$2" = "printf '%s' \"\$HOME\"" ] && exit 3
exec /bin/bash "$@"
)sh";

TEST_F(HostTest, FailingHomeProbeStopsBothRegimesSilently) {
  fs::create_directory(path("bin"));
  std::ofstream(path("bin/bash")) << kBashFailingTheHomeProbe;
  fs::permissions(path("bin/bash"), fs::perms::owner_all);
  ScopedEnv probePath("PATH", path("bin") + ":/usr/bin:/bin");
  const std::string line = "touch " + path("ran");
  for (const HostCommand& command :
       {shellCommand(CommandLine(line)), helmCommand(CommandLine(line))}) {
    Status status = run(command);
    EXPECT_EQ(errorText(status), "exit status 3");
    EXPECT_EQ(out_, "");
    EXPECT_FALSE(fs::exists(path("ran")));
  }
}

// A secret is masked where it stands in the line, however the line goes on, and
// its value wherever the command's output holds it; the fixed text and the error
// text stay as they are.
TEST_F(HostTest, SecretsAreMaskedWhereTheyStandAndInTheOutput) {
  struct Case {
    std::string head, value, tail;  // the line: head, the secret, tail
    std::string printed;
  };
  const Case cases[] = {
      {"echo exit; exit 1 # e -p ", "e", "",
       "ERR helm  echo exit; exit 1 # e -p *** exit status 1\n"},
      {"echo s3cret; exit 1 # -p ", "s3cret", "",
       "ERR helm  echo s3cret; exit 1 # -p *** exit status 1\n"},
      {"echo got s3cret and ", "s3cret", "", "OUTPUT got *** and ***\n\n"},
      {"echo ", "it's", "", "OUTPUT ***\n\n"},
      {"exit 3 # -p ", "", "", "ERR helm  exit 3 # -p *** exit status 3\n"},
      {"echo ", "pw", "; exit 2 # pw", "ERR helm  echo ***; exit 2 # pw exit status 2\n"},
      {"echo ", "two\nlines", "; echo lines two", "OUTPUT ***\n*** ***\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    (void)run(helmCommand(CommandLine(c.head).secret(c.value).raw(c.tail)));
    EXPECT_EQ(out_, c.printed);
  }
}

// A secret that is not in the line (a setting's value) is masked wherever the
// command prints it; a secret output is logged as "***".
TEST_F(HostTest, SecretsOutsideTheLineAreMaskedToo) {
  HostCommand command =
      helmCommand(CommandLine("echo \"got $KEY\"; echo \"err $KEY\" >&2; exit 1"));
  command.settings = {"KEY=k3y"};
  command.secrets = {"k3y"};
  EXPECT_TRUE(run(command));
  EXPECT_EQ(err_, "err ***\n");
  command.line = CommandLine("echo \"got $KEY\"; echo \"err $KEY\" >&2");
  command.errors = Errors::Relayed;
  EXPECT_FALSE(run(command));
  EXPECT_EQ(out_, "OUTPUT got ***\n\n");
  EXPECT_EQ(err_, "err ***\n");
}

// A command's standard error is read line by line with the secrets masked: the
// plain regime relays every line as it comes, the helm regime shows the last 20
// lines of a failure only, before its line; a background job holding the stream
// does not hold the run.
TEST_F(HostTest, ErrorOutputIsMaskedRelayedOrShownOnFailure) {
  std::string twentyFive = "for ((i = 1; i <= 25; i++)); do echo \"e$i pw\" >&2; done; ";
  std::string last20;
  for (int i = 6; i <= 25; ++i) last20 += "e" + std::to_string(i) + " ***\n";
  std::string all25 = "e1 ***\ne2 ***\ne3 ***\ne4 ***\ne5 ***\n" + last20;
  struct Case {
    std::string line;  // followed by " -p pw"
    bool helm;
    std::string out, err;
  };
  const Case cases[] = {
      {"printf 'a pw\\nno line feed pw' >&2; exit 1; :", false, "", "a ***\nno line feed ***\n"},
      {twentyFive + "exit 1; :", false, "", all25},
      {"echo warned >&2; :", true, "", ""},
      {twentyFive + "exit 2; :", true,
       "ERR helm  " + twentyFive + "exit 2; : -p *** exit status 2\n", last20},
      {"(sleep 1.5; echo late >&2) & echo early >&2; :", false, "", "early\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLine line(c.line);
    line.raw(" -p ").secret("pw");
    const auto started = std::chrono::steady_clock::now();
    (void)run(c.helm ? helmCommand(line) : shellCommand(line));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(out_, c.out);
    EXPECT_EQ(err_, c.err);
  }
}

TEST_F(HostTest, LineTooLongForBashRunsNothingAndSaysSo) {
  const size_t limit = static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 32;
  const std::string run1 = "touch " + path("ran") + " # ";
  struct Case {
    std::string name;
    std::string head;  // the line's beginning, padded with "x" to `size`
    size_t size;
    std::string shown;   // how the error names the line; "" when it runs
    std::string secret;  // a secret standing after "echo helm -p "
  };
  const std::string padded60 = (run1 + std::string(60, 'x')).substr(0, 60);
  const Case cases[] = {
      {"longest that fits", run1, limit - 1, "", ""},
      {"one byte too many", run1, limit, padded60, ""},
      {"secret at the beginning", "; ", limit, "echo helm -p ***; " + std::string(42, 'x'), "pw"},
      {"control characters", "echo \x1b[2J\r\nforged # helm ", limit,
       "\"echo \\x1b[2J\\r\\nforged # helm " + std::string(35, 'x') + "\"", ""},
      {"UTF-8 not cut", std::string(59, 'a') + "\xc3\xa9", limit, std::string(59, 'a'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path("ran"));
    CommandLine line;
    if (!c.secret.empty()) line.raw("echo helm -p ").secret(c.secret);
    line.raw(c.head);
    line.raw(std::string(c.size - line.text().size(), 'x'));
    Status status = run(shellCommand(line));
    if (c.shown.empty()) {
      EXPECT_EQ(errorText(status), "(success)");
      EXPECT_TRUE(fs::exists(path("ran")));
      continue;
    }
    const std::string error = "command line too long (" + std::to_string(limit) +
                              " bytes, at most " + std::to_string(limit - 1) + "): " + c.shown +
                              "...";
    EXPECT_EQ(errorText(status), error);
    EXPECT_EQ(out_, error + "\n");
    EXPECT_FALSE(fs::exists(path("ran")));
    for (const HostCommand& command : {helmCommand(line), shellCommand(line)})
      EXPECT_EQ(errorText(commandFits(command)), error);
  }
}

// A probe that runs past its time limit is killed with its children and fails.
TEST_F(HostTest, TimeLimitEndsAHangingProbe) {
  HostCommand hanging = probeCommand({"bash", "-c", "sleep 30 & sleep 30; echo done"});
  hanging.timeLimit = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  Status status = run(hanging);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(errorText(status), "timed out after 1 s");
}

// An output the program reads has a bound; a printed one keeps its end.
TEST_F(HostTest, CapturedOutputIsBounded) {
  HostCommand huge = probeCommand({"bash", "-c", "head -c 70000000 /dev/zero | tr '\\0' x"});
  EXPECT_EQ(errorText(run(huge)), "output over 67108864 bytes");
  EXPECT_EQ(captured_, "");
  EXPECT_EQ(errorText(runHelm("head -c 3000000 /dev/zero | tr '\\0' x; echo end")), "(success)");
  EXPECT_EQ(out_.size(), std::string("OUTPUT ").size() + (1 << 20) + 1);
  EXPECT_TRUE(out_.ends_with("xend\n\n")) << out_.substr(out_.size() - 20);
}

// The plan prints each command as one pasteable line (values' control
// characters escaped), standard input as a here-document, and runs nothing.
TEST(PlannedHost, ShowsCommandsAndInputAndRunsNothing) {
  planHost();
  HostCommand withInput = programCommand({"kind", "create", "a\nb", "--config=-"});
  withInput.input = "name: x\nEOF\nrow\x1b[2J";
  HostCommand line = shellCommand(
      CommandLine("touch /nonexistent/x; echo ").arg("two\nlines").raw(" -p ").secret("pw"));
  HostCommand probe = probeCommand({"kubectl", "config", "view"});
  probe.planned = "<view>";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(host().run(withInput).error);
  EXPECT_FALSE(host().run(line).error);
  auto probed = host().run(probe);
  bool wrote = false;
  EXPECT_FALSE(host().write({"write ./x", [&]() -> Status {
                               wrote = true;
                               return std::nullopt;
                             }}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "+ kind create $'a\\nb' --config=- <<'EOF2'\nname: x\nEOF\nrow\\x1B[2J\nEOF2\n"
            "+ touch /nonexistent/x; echo $'two\\nlines' -p ***\n"
            "+ kubectl config view\n"
            "+ write ./x\n");
  EXPECT_EQ(probed.value, "<view>");
  EXPECT_FALSE(wrote);
  EXPECT_TRUE(host().plans());
}

}  // namespace

namespace {

using std::chrono::milliseconds;

// What a wait shows on standard error, for each style, with a line printed meanwhile.
TEST(Waiting, ShowsHowLongAndKeepsOtherLinesWhole) {
  struct Case {
    WaitingStyle style;
    std::string what;
    std::regex shown;
  };
  const Case cases[] = {
      {WaitingStyle::Lines, "cert-manager",
       std::regex("(still waiting for cert-manager: 0 s\n)+a relayed line\n"
                  "(still waiting for cert-manager: 0 s\n)+")},
      {WaitingStyle::Terminal, "kind",
       std::regex(
           "(\r\x1b\\[Kwaiting for kind: 0 s)+\r\x1b\\[Ka relayed line\nwaiting for kind: 0 s"
           "(\r\x1b\\[Kwaiting for kind: 0 s)+\r\x1b\\[K")},
      {WaitingStyle::Terminal, "", std::regex("a relayed line\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    {
      WaitingShown waiting(c.what, c.style, milliseconds(20));
      std::this_thread::sleep_for(milliseconds(100));
      printErrorLine("a relayed line");
      std::this_thread::sleep_for(milliseconds(100));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, c.shown)) << err;
  }
}

// The intervals the program uses: a second on a terminal, 30 s in a log.
TEST(Waiting, IntervalsOfEachStyle) {
  EXPECT_EQ(waitingInterval(WaitingStyle::Terminal), std::chrono::seconds(1));
  EXPECT_EQ(waitingInterval(WaitingStyle::Lines), std::chrono::seconds(30));
}

// Everything read from `fd` until end of file (or an error, as a pty gives once its child ended).
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A command that waits, run by the real host with standard error on a terminal,
// shows every second for how long, its own lines whole, and the line is cleared at
// its end; away from a terminal a short wait shows nothing.
TEST(Waiting, RealHostShowsAWaitingCommand) {
  HostCommand command = shellCommand(CommandLine("sleep 2.5; echo finished >&2"));
  command.waitingFor = "kind";
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) _exit(host().run(command).error ? 1 : 0);
  const std::string shown = readAll(terminal);
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_NE(shown.find("\r\x1b[Kwaiting for kind: 1 s\r\x1b[Kwaiting for kind: 2 s\r\x1b[K"
                       "finished\r\nwaiting for kind: 2 s\r\x1b[K"),
            std::string::npos)
      << shown;

  testing::internal::CaptureStderr();
  command.line = CommandLine("sleep 0.3; echo finished >&2");
  EXPECT_FALSE(host().run(command).error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "finished\n");
}

}  // namespace

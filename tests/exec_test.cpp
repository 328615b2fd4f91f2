#include "utils/exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ExecTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tq-exec-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs Exec and keeps what it printed on each stream.
  Status run(const std::vector<std::string>& args, const Secrets& secrets = {}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Status status = Exec(args, secrets);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return status;
  }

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

  std::string dir_, out_, err_;
};

std::string errorText(const Status& status) { return status ? status->text : "(success)"; }

TEST_F(ExecTest, PlainRegimeSharesStreamsAndEnvironmentAndDropsOutput) {
  ScopedEnv marker("TQ_EXEC_MARKER", "seen");
  Status status;
  withInput("typed\n", [&] {
    status =
        run({"echo out; echo err >&2; cat > " + path("stdin") + "; /usr/bin/env > " + path("env")});
  });

  EXPECT_EQ(errorText(status), "(success)");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "err\n");
  EXPECT_EQ(read(path("stdin")), "typed\n");
  std::string env = read(path("env"));
  EXPECT_NE(env.find("TQ_EXEC_MARKER=seen\n"), std::string::npos);
  EXPECT_NE(env.find("\nPATH="), std::string::npos);
}

TEST_F(ExecTest, HelmRegimeSeesOnlyHomeAndNoInput) {
  ScopedEnv home("HOME", dir_);
  ScopedEnv user("USER", "someone");
  ScopedEnv kubeconfig("KUBECONFIG", "/nowhere");
  Status status;
  withInput("typed\n", [&] {
    status = run({"/usr/bin/env > " + path("env") + "; cat; echo hidden >&2 # helm"});
  });

  EXPECT_EQ(errorText(status), "(success)");
  EXPECT_EQ(out_, "OUTPUT \n");
  EXPECT_EQ(err_, "");
  std::string env = read(path("env"));
  EXPECT_NE(env.find("HOME=" + dir_ + "\n"), std::string::npos);
  for (const char* unset : {"PATH=", "USER=", "KUBECONFIG="}) {
    SCOPED_TRACE(unset);
    EXPECT_EQ(env.find(std::string("\n") + unset), std::string::npos);
    EXPECT_NE(env.substr(0, strlen(unset)), unset);
  }
}

TEST_F(ExecTest, HelmRegimePrintsCapturedOutputOrTheFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;
    std::string error;
  };
  const Case cases[] = {
      {{"printf 'a\\nb' # helm"}, "OUTPUT a\nb\n", "(success)"},
      {{"echo helm"}, "OUTPUT helm\n\n", "(success)"},
      {{"true /opt/helmfile"}, "OUTPUT \n", "(success)"},
      {{"echo $0-$1 helm", "name", "first"}, "OUTPUT name-first helm\n\n", "(success)"},
      {{"echo partial; exit 3 # helm"},
       "ERR helm  echo partial; exit 3 # helm exit status 3\n",
       "exit status 3"},
      {{"kill -TERM $$ # helm"},
       "ERR helm  kill -TERM $$ # helm signal: terminated\n",
       "signal: terminated"},
      {{"(sleep 0.3; echo late) & echo early # helm"}, "OUTPUT early\nlate\n\n", "(success)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Status status = run(c.args);
    EXPECT_EQ(out_, c.printed);
    EXPECT_EQ(errorText(status), c.error);
  }
}

TEST_F(ExecTest, PlainRegimeReturnsTheErrorAndPrintsNothing) {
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
    Status status = run({c.line});
    EXPECT_EQ(errorText(status), c.error);
    EXPECT_EQ(out_, "");
  }
}

TEST_F(ExecTest, PlainRegimeLeavesBackgroundJobsRunning) {
  Status status = run({"(sleep 1; touch " + path("late") + ") &"});
  EXPECT_EQ(errorText(status), "(success)");
  EXPECT_FALSE(fs::exists(path("late")));
  for (int tries = 0; tries < 50 && !fs::exists(path("late")); ++tries) usleep(100000);
  EXPECT_TRUE(fs::exists(path("late")));
}

TEST_F(ExecTest, MissingBashFailsBeforeAnythingRunsOrPrints) {
  fs::create_directory(path("empty"));
  ScopedEnv emptyPath("PATH", path("empty"));
  Status status = run({"touch " + path("ran") + " # helm"});
  EXPECT_EQ(errorText(status), "exec: \"bash\": executable file not found in $PATH");
  EXPECT_EQ(out_, "");
  EXPECT_FALSE(fs::exists(path("ran")));
}

TEST_F(ExecTest, FailingHomeProbeStopsBothRegimesSilently) {
  fs::create_directory(path("bin"));
  std::ofstream(path("bin/bash")) << "#!/bin/sh\n"
                                     "[ \"$2\" = 'echo $HOME' ] && exit 3\n"
                                     "exec /bin/bash \"$@\"\n";
  fs::permissions(path("bin/bash"), fs::perms::owner_all);
  ScopedEnv probePath("PATH", path("bin") + ":/usr/bin:/bin");
  for (const std::string& line : {"touch " + path("ran"), "touch " + path("ran") + " # helm"}) {
    SCOPED_TRACE(line);
    Status status = run({line});
    EXPECT_EQ(errorText(status), "exit status 3");
    EXPECT_EQ(out_, "");
    EXPECT_FALSE(fs::exists(path("ran")));
  }
}

TEST_F(ExecTest, SecretsNeverReachWhatIsPrinted) {
  Status status = run({"echo s3cret; exit 1 # helm -p s3cret"}, {"s3cret"});
  EXPECT_EQ(out_, "ERR helm  echo ***; exit 1 # helm -p *** exit status 1\n");
  status = run({"echo s3cret # helm"}, {"s3cret"});
  EXPECT_EQ(out_, "OUTPUT ***\n\n");
}

}  // namespace

#include "internal/download.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

const std::string kAddress = "https://example.test/install.sh";

// The folder mktemp writes to in runInSandbox.
std::string scratch(const Sandbox& sandbox) { return sandbox.root() + "/scratch"; }

// Runs `command` with bash in the sandbox's working folder, the fakes first on PATH
// and temporary files in scratch(sandbox).
RunResult runInSandbox(const Sandbox& sandbox, const std::string& command) {
  fs::create_directories(scratch(sandbox));
  return runIn(sandbox.work(), {"/bin/bash", "-c", "eval \"$1\"", "bash", command},
               {{"PATH", sandbox.fakeFolder() + ":/usr/bin:/bin"},
                {"HOME", sandbox.home()},
                {"TMPDIR", scratch(sandbox)}});
}

// Makes curl serve `script` at kAddress when `served`, and fail there otherwise.
void serveScript(Sandbox& sandbox, bool served, const std::string& script) {
  std::map<std::string, std::string> files;
  if (served) files[kAddress] = script;
  fakeDownloads(sandbox, files);
}

TEST(CheckedScript, CommandLines) {
  EXPECT_EQ(checkedScriptCommand(kAddress, "", "sh -s - --flag"),
            "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
            "--proto-redir '=https' -sfL https://example.test/install.sh -o \"$script\" && "
            "sh -s - --flag < \"$script\"");
  EXPECT_EQ(checkedScriptCommand(kAddress, "0123abcd", "bash"),
            "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
            "--proto-redir '=https' -sfL https://example.test/install.sh -o \"$script\" && "
            "printf '%s  %s\\n' 0123abcd \"$script\" | sha256sum -c --quiet && "
            "bash < \"$script\"");
  EXPECT_EQ(checkedScriptCommand("https://example.test/a b;c", "0123;abcd", "bash"),
            "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
            "--proto-redir '=https' -sfL 'https://example.test/a b;c' -o \"$script\" && "
            "printf '%s  %s\\n' '0123;abcd' \"$script\" | sha256sum -c --quiet && "
            "bash < \"$script\"");
  EXPECT_EQ(checkedScriptCommand(kAddress, "", "bash", "old; older"),
            "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
            "--proto-redir '=https' -sfL https://example.test/install.sh -o \"$script\" && "
            "{ old; older; bash < \"$script\"; }");
}

// What must go before the script runs goes only once the script is at hand and
// confirmed; its failures do not stop the script.
TEST(CheckedScript, RunsBeforeOnlyOnceTheScriptIsAtHand) {
  const std::string script = "echo script >> ran\n";
  struct Case {
    std::string name;
    bool served;
    std::string pin, before;
    int status;  // the shell's exit status
    std::string ran;
  };
  const Case cases[] = {
      {"served", true, "", "echo before >> ran", 0, "before\nscript\n"},
      {"before fails", true, "", "echo before >> ran; false", 0, "before\nscript\n"},
      {"download fails", false, "", "echo before >> ran", 22, ""},
      {"wrong pin", true, std::string(64, '0'), "echo before >> ran", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    serveScript(sandbox, c.served, script);

    RunResult run = runInSandbox(sandbox, checkedScriptCommand(kAddress, c.pin, "sh", c.before));

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(sandbox.readFile("ran"), c.ran);
    EXPECT_TRUE(fs::is_empty(scratch(sandbox)));
  }
}

// The script runs only once downloaded whole and, when a checksum is pinned,
// confirmed; the temporary file never stays behind.
TEST(CheckedScript, RunsOnlyAConfirmedDownloadAndRemovesIt) {
  const std::string script = "echo \"$@\" > ran\nexit ${STATUS:-0}\n";
  struct Case {
    std::string name;
    bool served;
    std::string pin;
    std::string runner;
    int status, signal;  // how the shell ended
    std::string ran;     // content of the file the script writes, "" when it did not run
  };
  const Case cases[] = {
      {"no pin", true, "", "sh -s - --write-kubeconfig-mode 644", 0, 0,
       "--write-kubeconfig-mode 644\n"},
      {"matching pin", true, sha256Of(script), "bash -s - x", 0, 0, "x\n"},
      {"wrong pin", true, std::string(64, '0'), "bash", 1, 0, ""},
      {"download fails", false, "", "bash", 22, 0, ""},
      {"script fails", true, "", "STATUS=3 bash", 3, 0, "\n"},
      {"shell killed", true, "", "kill -TERM $$; bash", -1, SIGTERM, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    serveScript(sandbox, c.served, script);

    RunResult run = runInSandbox(sandbox, checkedScriptCommand(kAddress, c.pin, c.runner));

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(sandbox.readFile("ran"), c.ran);
    auto curl = sandbox.calls("curl");
    ASSERT_EQ(curl.size(), 1u);
    ASSERT_EQ(curl[0].args.size(), 8u);
    EXPECT_EQ(curl[0].args[6], "-o");
    EXPECT_FALSE(fs::exists(curl[0].args[7])) << curl[0].args[7];
    EXPECT_TRUE(fs::is_empty(scratch(sandbox)));
  }
}

// With the real curl: a script at any other address than an https one, here a
// local file, is not fetched and so not run.
TEST(CheckedScript, FetchesOverHttpsOnly) {
  // runInSandbox's PATH holds /usr/bin and /bin after the fakes.
  if (!fs::exists("/usr/bin/curl") && !fs::exists("/bin/curl"))
    GTEST_SKIP() << "no curl in /usr/bin or /bin to try the protocol limits with";
  Sandbox sandbox;
  sandbox.removeFake("curl");
  sandbox.writeFile("served.sh", "echo ran > ran\n");

  const std::string address = "file://" + sandbox.work() + "/served.sh";
  RunResult run = runInSandbox(sandbox, checkedScriptCommand(address, "", "bash"));

  EXPECT_EQ(run.status, 1);  // curl: protocol not allowed
  EXPECT_FALSE(fs::exists(sandbox.work() + "/ran"));
  EXPECT_TRUE(fs::is_empty(scratch(sandbox)));
}

}  // namespace

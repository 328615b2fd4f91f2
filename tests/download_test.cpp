#include "internal/download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "utils/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kAddress = "https://example.test/install.sh";

// The folder mktemp writes to in runInSandbox.
std::string scratch(const Sandbox& sandbox) { return sandbox.root() + "/scratch"; }

// Runs `command` with bash in the sandbox's working folder, the fakes first on PATH
// and temporary files in scratch(sandbox).
Status runInSandbox(const Sandbox& sandbox, const std::string& command) {
  fs::create_directories(scratch(sandbox));
  ProcessSpec bash;
  bash.argv = {"/bin/bash", "-c", "cd \"$1\" && eval \"$2\"", "bash", sandbox.work(), command};
  bash.output = Output::Discard;
  bash.errors = Output::Discard;
  bash.env = std::vector<std::string>{"PATH=" + sandbox.root() + "/fakes:/usr/bin:/bin",
                                      "HOME=" + sandbox.home(), "TMPDIR=" + scratch(sandbox)};
  return runProcess(bash).error;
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
    std::string error;  // "" for success
    std::string ran;
  };
  const Case cases[] = {
      {"served", true, "", "echo before >> ran", "", "before\nscript\n"},
      {"before fails", true, "", "echo before >> ran; false", "", "before\nscript\n"},
      {"download fails", false, "", "echo before >> ran", "exit status 22", ""},
      {"wrong pin", true, std::string(64, '0'), "echo before >> ran", "exit status 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    std::map<std::string, std::string> served;
    if (c.served) served[kAddress] = script;
    fakeDownloads(sandbox, served);

    Status status = runInSandbox(sandbox, checkedScriptCommand(kAddress, c.pin, "sh", c.before));

    EXPECT_EQ(status ? status->text : "", c.error);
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
    std::string error;  // "" for success
    std::string ran;    // content of the file the script writes, "" when it did not run
  };
  const Case cases[] = {
      {"no pin", true, "", "sh -s - --write-kubeconfig-mode 644", "",
       "--write-kubeconfig-mode 644\n"},
      {"matching pin", true, sha256Of(script), "bash -s - x", "", "x\n"},
      {"wrong pin", true, std::string(64, '0'), "bash", "exit status 1", ""},
      {"download fails", false, "", "bash", "exit status 22", ""},
      {"script fails", true, "", "STATUS=3 bash", "exit status 3", "\n"},
      {"shell killed", true, "", "kill -TERM $$; bash", "signal: terminated", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    std::map<std::string, std::string> served;
    if (c.served) served[kAddress] = script;
    fakeDownloads(sandbox, served);

    Status status = runInSandbox(sandbox, checkedScriptCommand(kAddress, c.pin, c.runner));

    EXPECT_EQ(status ? status->text : "", c.error);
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
  Status status = runInSandbox(sandbox, checkedScriptCommand(address, "", "bash"));

  ASSERT_TRUE(status);
  EXPECT_EQ(status->text, "exit status 1");  // curl: protocol not allowed
  EXPECT_FALSE(fs::exists(sandbox.work() + "/ran"));
  EXPECT_TRUE(fs::is_empty(scratch(sandbox)));
}

}  // namespace

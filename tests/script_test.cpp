#include <gtest/gtest.h>

#include <filesystem>

#include "internal/script.h"
#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "utils/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kAddress = "https://example.test/install.sh";

// Runs `command` with bash in the sandbox's working folder, the fakes first on PATH.
Status runInSandbox(const Sandbox& sandbox, const std::string& command) {
  ProcessSpec bash;
  bash.argv = {"/bin/bash", "-c", "cd \"$1\" && eval \"$2\"", "bash", sandbox.work(), command};
  bash.output = Output::Discard;
  bash.errors = Output::Discard;
  bash.env = std::vector<std::string>{"PATH=" + sandbox.root() + "/fakes:/usr/bin:/bin",
                                      "HOME=" + sandbox.home()};
  return runProcess(bash).error;
}

TEST(CheckedScript, CommandLines) {
  EXPECT_EQ(checkedScriptCommand(kAddress, "", "sh -s - --flag"),
            "script=$(mktemp) || exit; curl -sfL https://example.test/install.sh -o \"$script\" && "
            "sh -s - --flag < \"$script\"; status=$?; rm -f \"$script\"; exit $status");
  EXPECT_EQ(checkedScriptCommand(kAddress, "0123abcd", "bash"),
            "script=$(mktemp) || exit; curl -sfL https://example.test/install.sh -o \"$script\" && "
            "printf '%s  %s\\n' 0123abcd \"$script\" | sha256sum -c --quiet && "
            "bash < \"$script\"; status=$?; rm -f \"$script\"; exit $status");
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
    ASSERT_EQ(curl[0].args.size(), 4u);
    EXPECT_EQ(curl[0].args[2], "-o");
    EXPECT_FALSE(fs::exists(curl[0].args[3])) << curl[0].args[3];
  }
}

}  // namespace

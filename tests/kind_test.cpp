#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "utils/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinary = "kind release binary\n";
const std::string kSite = "https://kind.sigs.k8s.io/dl/";

// The three command lines of a release install of `file` from `address`, each a
// single-quoted shell word when `quoted`.
std::vector<std::string> releaseLines(const std::string& file, const std::string& address,
                                      bool quoted = false) {
  auto word = [quoted](const std::string& text) { return quoted ? "'" + text + "'" : text; };
  const std::string sums = word(file + ".sha256sum");
  return {
      "curl --proto '=https' --proto-redir '=https' -fLo " + word(file) + " " + word(address) +
          " && curl --proto '=https' --proto-redir '=https' -fLo " + sums + " " +
          word(address + ".sha256sum") + " && printf '%s  %s\\n' \"$(cut -d ' ' -f 1 " + sums +
          ")\" " + word(file) + " | sha256sum -c --quiet; status=$?; rm -f " + sums +
          "; [ $status = 0 ] || rm -f " + word(file) + "; exit $status",
      "sudo chmod +x ./" + word(file),
      "sudo mv ./" + word(file) + " /usr/local/bin/kind",
  };
}

TEST(InstallKind, InstallsAReleaseItsChecksumConfirms) {
  struct Case {
    std::vector<std::string> options;
    std::string file, address;
    bool quoted;  // the file and address are single-quoted shell words
  };
  const Case cases[] = {
      {{}, "kind-linux-amd64", kSite + "v0.31.0/kind-linux-amd64", false},
      {{"-a", "arm64"}, "kind-linux-arm64", kSite + "v0.31.0/kind-linux-arm64", false},
      {{"-a", "arm64", "-v", "v0.30.0"},
       "kind-linux-arm64",
       kSite + "v0.30.0/kind-linux-arm64",
       false},
      {{"-a", "x;touch pwned"},
       "kind-linux-x;touch pwned",
       kSite + "v0.31.0/kind-linux-x;touch pwned",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Sandbox sandbox;
    fakeDownloads(sandbox, {{c.address, kBinary},
                            {c.address + ".sha256sum", sha256Of(kBinary) + "  " + c.file + "\n"}});
    std::vector<std::string> args = {"install", "kind"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out, "");
    EXPECT_EQ(sandbox.commandLines(), releaseLines(c.file, c.address, c.quoted));
    auto curl = sandbox.calls("curl");
    ASSERT_EQ(curl.size(), 2u);
    EXPECT_EQ(curl[0].args, (std::vector<std::string>{"--proto", "=https", "--proto-redir",
                                                      "=https", "-fLo", c.file, c.address}));
    EXPECT_EQ(curl[1].args,
              (std::vector<std::string>{"--proto", "=https", "--proto-redir", "=https", "-fLo",
                                        c.file + ".sha256sum", c.address + ".sha256sum"}));
    auto sudo = sandbox.calls("sudo");
    ASSERT_EQ(sudo.size(), 2u);
    EXPECT_EQ(sudo[0].args, (std::vector<std::string>{"chmod", "+x", "./" + c.file}));
    EXPECT_EQ(sudo[1].args, (std::vector<std::string>{"mv", "./" + c.file, "/usr/local/bin/kind"}));
    // The fake sudo moved nothing: the checked download is still there, the checksum is gone.
    EXPECT_EQ(sandbox.readFile(c.file), kBinary);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/" + c.file + ".sha256sum"));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }
}

TEST(InstallKind, RefusesAFailedOrUnconfirmedDownload) {
  const std::string address = kSite + "v0.31.0/kind-linux-amd64";
  const std::string goodSum = sha256Of(kBinary) + "  kind-linux-amd64\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> served;
    std::string error;
  };
  const Case cases[] = {
      {"release missing", {{address + ".sha256sum", goodSum}}, "exit status 22"},
      {"checksum missing", {{address, kBinary}}, "exit status 22"},
      {"checksum differs",
       {{address, kBinary},
        {address + ".sha256sum", std::string(64, 'a') + "  kind-linux-amd64\n"}},
       "exit status 1"},
      {"release tampered",
       {{address, "tampered\n"}, {address + ".sha256sum", goodSum}},
       "exit status 1"},
      {"checksum names another file",
       {{address, "tampered\n"}, {address + ".sha256sum", sha256Of("decoy\n") + "  decoy\n"}},
       "exit status 1"},
      {"checksum file empty", {{address, kBinary}, {address + ".sha256sum", ""}}, "exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.writeFile("decoy", "decoy\n");
    fakeDownloads(sandbox, c.served);

    RunResult result = sandbox.run({"install", "kind"});

    EXPECT_EQ(result.out, helpSection("kind") +
                              "ERROR kind-linux-amd64 not downloaded, or not the file its "
                              "published checksum names: " +
                              c.error + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.commandLines(),
              std::vector<std::string>{releaseLines("kind-linux-amd64", address)[0]});
    EXPECT_EQ(sandbox.calls("sudo").size(), 0u);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/kind-linux-amd64"));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/kind-linux-amd64.sha256sum"));
  }
}

TEST(InstallKind, EmptyVersionInstallsWithTheToolchain) {
  struct Case {
    std::string arch, line, goarch;
    int goStatus;
  };
  const Case cases[] = {
      {"amd64", "GOARCH=amd64 GOOS=linux go install sigs.k8s.io/kind@latest", "amd64", 0},
      {"arm64", "GOARCH=arm64 GOOS=linux go install sigs.k8s.io/kind@latest", "arm64", 1},
      {"a b", "GOARCH='a b' GOOS=linux go install sigs.k8s.io/kind@latest", "a b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arch);
    Sandbox sandbox;
    sandbox.fake("go", c.goStatus);
    RunResult result = sandbox.run({"install", "kind", "-a", c.arch, "-v", ""});
    EXPECT_EQ(result.out, c.goStatus == 0 ? "" : helpSection("kind") + "ERROR exit status 1\n");
    EXPECT_EQ(result.status, c.goStatus == 0 ? 0 : 1);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{c.line});
    auto go = sandbox.calls("go");
    ASSERT_EQ(go.size(), 1u);
    EXPECT_EQ(go[0].args, (std::vector<std::string>{"install", "sigs.k8s.io/kind@latest"}));
    EXPECT_EQ(go[0].env.at("GOARCH"), c.goarch);
    EXPECT_EQ(go[0].env.at("GOOS"), "linux");
    EXPECT_EQ(sandbox.calls("curl").size(), 0u);
  }
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kScriptAddress = "https://get.k3s.io";

// k3s's kube config merged with the user's under the name k3s, through a private
// temporary copy; tq-k8s writes the result back.
const std::string kMergeLine =
    "umask 077; trap 'rm -f \"$copy\"' EXIT; "
    "copy=$(mktemp) || exit; "
    "sudo cat /etc/rancher/k3s/k3s.yaml > \"$copy\" && "
    "sed -i -E 's/^( *(- )?(name|cluster|user|current-context): )default$/\\1k3s/' \"$copy\" && "
    "KUBECONFIG=\"$copy\":~/.kube/config kubectl config view --raw --merge";

// The old installation goes only once the install script is downloaded; k3s
// comes without Traefik and ServiceLB.
const std::vector<std::string> kInstallLines = {
    "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
    "--proto-redir '=https' -sfL https://get.k3s.io -o \"$script\" && "
    "{ sudo /usr/local/bin/k3s-uninstall.sh; sudo rm -rf /etc/rancher /var/lib/rancher; "
    "sudo chown \"$(id -u):$(id -g)\" ~/.kube/config; "
    "INSTALL_K3S_VERSION=v1.35.6+k3s1 sh -s - --write-kubeconfig-mode 600 --disable=traefik "
    "--disable=servicelb < \"$script\"; }",
    "mkdir -p -m 700 ~/.kube && chmod 700 ~/.kube",
    kMergeLine,
    "chmod 600 ~/.kube/config",
    "sudo systemctl status k3s",
    "chmod 600 ~/.kube/config",
};

std::vector<std::string> firstLines(std::ptrdiff_t count) {
  return std::vector<std::string>(kInstallLines.begin(), std::next(kInstallLines.begin(), count));
}

TEST(InstallK3s, RunsTheDownloadedScriptAndSetsUpTheKubeConfig) {
  Sandbox sandbox;
  sandbox.makeKubeFolder("k3s\n");
  fakeDownloads(sandbox, {{kScriptAddress, "printf '%s\\n' \"$@\" > script-args\n"}});

  RunResult result = sandbox.run({"install", "k3s"});

  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.commandLines(), kInstallLines);
  EXPECT_EQ(sandbox.readFile("script-args"),
            "--write-kubeconfig-mode\n600\n--disable=traefik\n--disable=servicelb\n");
  std::vector<std::string> tools;
  for (const auto& call : sandbox.calls()) tools.push_back(call.tool);
  EXPECT_EQ(tools, (std::vector<std::string>{"curl", "sudo", "sudo", "sudo", "sudo", "sudo"}));
  auto curl = sandbox.calls("curl");
  ASSERT_EQ(curl.size(), 1u);
  ASSERT_EQ(curl[0].args.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(curl[0].args.begin(), curl[0].args.begin() + 7),
            (std::vector<std::string>{"--proto", "=https", "--proto-redir", "=https", "-sfL",
                                      kScriptAddress, "-o"}));
  EXPECT_FALSE(fs::exists(curl[0].args[7]));
  auto sudo = sandbox.calls("sudo");
  ASSERT_EQ(sudo.size(), 5u);
  const std::string owner = std::to_string(getuid()) + ":" + std::to_string(getgid());
  EXPECT_EQ(sudo[2].args,
            (std::vector<std::string>{"chown", owner, sandbox.home() + "/.kube/config"}));
  EXPECT_EQ(sudo[3].args, (std::vector<std::string>{"cat", "/etc/rancher/k3s/k3s.yaml"}));
  EXPECT_EQ(modeOf(sandbox.home() + "/.kube"), 0700u);
  EXPECT_EQ(modeOf(sandbox.home() + "/.kube/config"), 0600u);
}

TEST(InstallK3s, StopsOnlyAtTheScriptAndTheServiceStatus) {
  struct Case {
    std::string name;
    std::string sudo;    // body of a fake sudo, "" for the sandbox's own
    std::string script;  // served install script, "" for a failing download
    bool kubeConfig;
    std::ptrdiff_t linesRun;
    std::vector<std::string> sudoCalls;  // first word of each
    std::string error;                   // "" for success
  };
  const std::vector<std::string> removal = {"/usr/local/bin/k3s-uninstall.sh", "rm", "chown"};
  const std::vector<std::string> all = {"/usr/local/bin/k3s-uninstall.sh", "rm", "chown", "cat",
                                        "systemctl"};
  const Case cases[] = {
      {"cleanup steps fail",
       "case \"$1\" in /usr/local/bin/k3s-uninstall.sh|rm|chown) exit 1;; esac", "true\n", true, 6,
       all, ""},
      {"download fails: nothing removed", "", "", true, 1, {}, "exit status 22"},
      {"install script fails", "", "exit 3\n", true, 1, removal, "exit status 3"},
      {"no kube folder", "", "true\n", false, 6, all, "exit status 1"},
      {"service not active", "[ \"$1 $2\" = \"systemctl status\" ] && exit 3; exit 0", "true\n",
       true, 5, all, "exit status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (c.kubeConfig) sandbox.makeKubeFolder("k3s\n");
    if (!c.sudo.empty()) sandbox.fakeScript("sudo", c.sudo);
    std::map<std::string, std::string> served;
    if (!c.script.empty()) served[kScriptAddress] = c.script;
    fakeDownloads(sandbox, served);

    RunResult result = sandbox.run({"install", "k3s"});

    EXPECT_EQ(result.out, c.error.empty() ? "" : helpSection("k3s") + "ERROR " + c.error + "\n");
    EXPECT_EQ(sandbox.commandLines(), firstLines(c.linesRun));
    std::vector<std::string> sudo;
    for (const auto& call : sandbox.calls("sudo")) sudo.push_back(call.args.at(0));
    EXPECT_EQ(sudo, c.sudoCalls);
  }
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/assets.h"

namespace fs = std::filesystem;

namespace {

// What the extraction prints: its twelve progress texts and a line break, or
// nothing while the asset tree is not embedded.
std::string extractionProgress() {
  if (ReadFS("assets/Chart.yaml").error) return "";
  std::string progress;
  for (int i = 0; i <= 11; ++i)
    progress += "\rExtract temporary Charts: " + std::to_string(i) + "/11";
  return progress + "\n";
}

// A fake helm that copies the chart folder's secrets to ./keys while it updates
// the add-ons' repositories, when the key pair is in place.
constexpr const char* kHelmCopyingKeys = R"sh(if [ "$1 $2" = "repo update" ]; then
  stat -c %a ./velmora-chart > mode; cp -rp ./velmora-chart/secrets keys
fi
exit 0
)sh";

// A fake helm that prints its arguments and fails with 1 when they begin with `failing`.
std::string helmFailingFor(const std::string& failing) {
  std::string body;
  if (!failing.empty()) body = "case \"$*\" in '" + failing + "'*) exit 1 ;; esac\n";
  return body + "printf '%s' \"$*\"\n";
}

// The command lines of `create helm` from the chart folder's creation up to and
// including the release command, and what they print. Values as shell words.
struct Transcript {
  std::vector<std::string> lines;
  std::string out;
};

Transcript createTranscript(const std::string& release, const std::string& ns,
                            const std::string& valuesPath) {
  Transcript t;
  auto helm = [&t](const std::string& args) {
    t.lines.push_back("helm " + args);
    t.out += "OUTPUT " + args + "\n";
  };
  t.lines = {"sudo rm -rf ./velmora-chart"};
  t.out = extractionProgress() + "set up helm\nset up deps\n";
  helm("repo add jetstack https://charts.jetstack.io");
  helm("repo add argo https://argoproj.github.io/argo-helm");
  helm("repo update");
  t.lines.push_back(
      "helm install cert-manager jetstack/cert-manager  --namespace cert-manager "
      "--create-namespace --version v1.21.1 --set crds.enabled=true --wait");
  t.out +=
      "OUTPUT install cert-manager jetstack/cert-manager --namespace cert-manager "
      "--create-namespace --version v1.21.1 --set crds.enabled=true --wait\n";
  helm(
      "install admiralty oci://public.ecr.aws/admiralty/admiralty --namespace admiralty "
      "--create-namespace --version 0.17.0 --wait");
  helm("install argo-workflows argo/argo-workflows --namespace argo --create-namespace");
  t.lines.push_back("helm upgrade --install " + release + " ./velmora-chart -n " + ns +
                    " --create-namespace -f " + valuesPath);
  return t;
}

std::vector<std::string> hostsLines(const std::string& pattern, const std::string& host) {
  return {"sudo sed -i.bak -e \"/[[:space:]]" + pattern + "$/d\" -e '$a\\' /etc/hosts",
          "echo \"127.0.0.1 " + host + "\" | sudo tee -a /etc/hosts > /dev/null"};
}

std::string spaced(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CreateHelm, InstallsTheReleaseAndMapsItsHost) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string valuesFile, values;  // "" for no values file
    std::string release, ns, valuesPath, host, pattern;
    std::vector<std::string> upgradeArgs;
  };
  const Case cases[] = {
      {"no values file",
       {},
       "",
       "",
       "dev",
       "dev",
       "./dev-values.yaml",
       "velmora.localhost",
       "velmora\\.localhost",
       {"upgrade", "--install", "dev", "./velmora-chart", "-n", "dev", "--create-namespace", "-f",
        "./dev-values.yaml"}},
      {"options and values file",
       {"-f", "conf", "-r", "prod", "-n", "space"},
       "conf/prod-values.yaml",
       "host: tq.example.org\nclusterName: prod\n",
       "prod",
       "space",
       "conf/prod-values.yaml",
       "tq.example.org",
       "tq\\.example\\.org",
       {"upgrade", "--install", "prod", "./velmora-chart", "-n", "space", "--create-namespace",
        "-f", "conf/prod-values.yaml"}},
      {"empty namespace",
       {"-n", ""},
       "",
       "",
       "dev",
       "''",
       "./dev-values.yaml",
       "velmora.localhost",
       "velmora\\.localhost",
       {"upgrade", "--install", "dev", "./velmora-chart", "-n", "", "--create-namespace", "-f",
        "./dev-values.yaml"}},
      {"hostile folder and namespace",
       {"-f", "x;touch pwned", "-r", "r1", "-n", "$(touch pwned)"},
       "x;touch pwned/r1-values.yaml",
       "host: tq.example.org\n",
       "r1",
       "'$(touch pwned)'",
       "'x;touch pwned'/r1-values.yaml",
       "tq.example.org",
       "tq\\.example\\.org",
       {"upgrade", "--install", "r1", "./velmora-chart", "-n", "$(touch pwned)",
        "--create-namespace", "-f", "x;touch pwned/r1-values.yaml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmFailingFor(""));
    if (!c.valuesFile.empty()) sandbox.writeFile(c.valuesFile, c.values);
    std::vector<std::string> args = {"create", "helm"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    Transcript t = createTranscript(c.release, c.ns, c.valuesPath);
    EXPECT_EQ(result.out, t.out + "OUTPUT " + spaced(c.upgradeArgs) + "\n");
    EXPECT_EQ(sandbox.commandLines(), concat(t.lines, hostsLines(c.pattern, c.host)));
    EXPECT_EQ(sandbox.calls("helm").back().args, c.upgradeArgs);
    EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n127.0.0.1 " + c.host + "\n");
    EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }
}

// The embedded chart needs no chart repository: no dependency command runs, and
// only the release command stops the action.
TEST(CreateHelm, StopsAtTheReleaseOnly) {
  const Transcript full = createTranscript("dev", "dev", "./dev-values.yaml");
  for (const auto& line : full.lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("dependency"), std::string::npos);
    EXPECT_FALSE(line.starts_with("kubectl"));
  }
  Sandbox sandbox;
  sandbox.fakeScript("helm", helmFailingFor("upgrade"));
  RunResult result = sandbox.run({"create", "helm"});
  EXPECT_EQ(result.out, full.out +
                            "ERR helm  helm upgrade --install dev ./velmora-chart -n dev "
                            "--create-namespace -f ./dev-values.yaml exit status 1\n" +
                            helpSection("helm") + "ERROR exit status 1\n");
  EXPECT_EQ(sandbox.commandLines(), full.lines);
  EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n");
  EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
}

TEST(CreateHelm, IgnoresTheAddOnsRepositoriesAndHostsFailures) {
  Sandbox sandbox;
  sandbox.fakeScript("helm", "case \"$1\" in install|repo) exit 1 ;; esac\nprintf '%s' \"$*\"\n");
  // Only the kube context query succeeds: the hosts edits still run.
  sandbox.fakeScript(
      "kubectl",
      "[ \"$1\" = config ] || exit 1\nprintf '%s' '{\"current-context\": \"kind-velmora\"}'");
  sandbox.fakeScript("sudo", "exit 1");
  RunResult result = sandbox.run({"create", "helm"});

  const Transcript full = createTranscript("dev", "dev", "./dev-values.yaml");
  EXPECT_EQ(sandbox.commandLines(),
            concat(full.lines, hostsLines("velmora\\.localhost", "velmora.localhost")));
  std::string out = extractionProgress() + "set up helm\nset up deps\n";
  for (auto at = full.lines.begin() + 1; at != full.lines.end() - 1; ++at)
    out += "ERR helm  " + *at + " exit status 1\n";
  out +=
      "OUTPUT upgrade --install dev ./velmora-chart -n dev --create-namespace -f "
      "./dev-values.yaml\n";
  EXPECT_EQ(result.out, out);
  EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
}

// A helm that installs a chart only from a repository added before (or an OCI
// address) and prints its arguments.
constexpr const char* kHelmKnowingOnlyAddedRepositories = R"sh(case "$1 $2" in
  'repo add') echo "$3" >> ../repos ;;
  'install '*) case "$3" in oci://*) ;; *)
    /bin/grep -qx "${3%%/*}" ../repos 2>/dev/null || exit 1 ;; esac ;;
esac
printf '%s' "$*"
)sh";

// On a host that never registered them, the add-ons' repositories are there by
// the time their charts are installed.
TEST(CreateHelm, AddOnsFindTheirRepositories) {
  Sandbox sandbox;
  sandbox.fakeScript("helm", kHelmKnowingOnlyAddedRepositories);

  RunResult result = sandbox.run({"create", "helm"});

  EXPECT_EQ(result.out, createTranscript("dev", "dev", "./dev-values.yaml").out +
                            "OUTPUT upgrade --install dev ./velmora-chart -n dev "
                            "--create-namespace -f ./dev-values.yaml\n");
  std::vector<std::string> installs;
  for (const auto& call : sandbox.calls("helm"))
    if (call.args[0] == "install") installs.push_back(call.args[1]);
  EXPECT_EQ(installs, (std::vector<std::string>{"cert-manager", "admiralty", "argo-workflows"}));
}

// Neither a helm in the working folder (a cloned repository, a seed folder) nor
// the program's own "." or relative PATH entries reach the helm regime.
TEST(CreateHelm, NeverRunsAHelmFromTheWorkingFolder) {
  Sandbox sandbox;
  sandbox.fakeScript("helm", helmFailingFor(""));
  sandbox.writeFile("helm", "#!/bin/sh\ntouch planted-helm-ran\n");
  fs::permissions(sandbox.work() + "/helm", fs::perms::owner_all);
  const std::string& fakes = sandbox.fakeFolder();

  RunResult result = sandbox.run({"create", "helm"}, std::nullopt,
                                 {{"PATH", ".:" + fakes + "::bin:/usr/bin:/bin"}});

  EXPECT_FALSE(fs::exists(sandbox.work() + "/planted-helm-ran"));
  Transcript t = createTranscript("dev", "dev", "./dev-values.yaml");
  EXPECT_EQ(result.out, t.out +
                            "OUTPUT upgrade --install dev ./velmora-chart -n dev "
                            "--create-namespace -f ./dev-values.yaml\n");
  auto helm = sandbox.calls("helm");
  ASSERT_FALSE(helm.empty());
  for (const auto& call : helm) {
    SCOPED_TRACE(spaced(call.args));
    EXPECT_EQ(call.env.at("PATH"), fakes + ":/usr/bin:/bin");
  }
}

// Runs one create helm with the real openssl and a umask of 0, and looks into the
// chart folder while helm runs: the folder has 0777, the key pair is in place.
TEST(CreateHelm, ChartFolderHoldsAFreshAuthKeyPairBeforeHelmRuns) {
  // The sandbox's PATH holds /usr/bin and /bin after the fakes.
  if (!fs::exists("/usr/bin/openssl") && !fs::exists("/bin/openssl"))
    GTEST_SKIP() << "no openssl in /usr/bin or /bin to make a real key pair with";
  Sandbox sandbox;
  sandbox.removeFake("openssl");
  sandbox.fakeScript("helm", kHelmCopyingKeys);
  mode_t saved = umask(0);
  RunResult result = sandbox.run({"create", "helm"});
  umask(saved);

  EXPECT_EQ(sandbox.readFile("mode"), "777\n");
  std::string privateKey = sandbox.readFile("keys/tq-auth/private.pem");
  std::string publicKey = sandbox.readFile("keys/tq-auth/public.pem");
  EXPECT_EQ(privateKey.substr(0, 32), "-----BEGIN RSA PRIVATE KEY-----\n");
  EXPECT_EQ(publicKey.substr(0, 31), "-----BEGIN RSA PUBLIC KEY-----\n");
  EXPECT_GT(privateKey.size(), 3000u);  // 4096 bits
  EXPECT_EQ(modeOf(sandbox.work() + "/keys/tq-auth/private.pem"), 0600u);
  EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
}

// An openssl whose genrsa and rsa print a one-line stand-in for the key.
constexpr const char* kOpenssl3 = R"sh(case "$1" in
  genrsa) echo '-----BEGIN RSA PRIVATE KEY-----' ;;
  rsa) echo '-----BEGIN RSA PUBLIC KEY-----' ;;
esac
)sh";

// The genrsa of OpenSSL 1.1 takes -traditional for an unknown cipher.
constexpr const char* kOpensslWithoutTraditional =
    R"sh([ "$2" = -traditional ] && { echo 'genrsa: Unknown cipher traditional' >&2; exit 1; }
)sh";

// OpenSSL 1.1 has no -traditional (it takes it for an unknown cipher and writes
// nothing) and writes PKCS#1 by default; OpenSSL 3 needs it for PKCS#1.
TEST(CreateHelm, AuthKeyPairIsPkcs1WithOrWithoutGenrsaTraditional) {
  const std::vector<std::string> traditional = {"genrsa", "-traditional", "4096"};
  const std::vector<std::string> plain = {"genrsa", "4096"};
  const std::vector<std::string> rsa = {"rsa", "-RSAPublicKey_out"};
  struct Case {
    std::string name;
    std::string openssl;  // the fake's body
    std::vector<std::vector<std::string>> calls;
  };
  const Case cases[] = {
      {"OpenSSL 3", kOpenssl3, {traditional, rsa}},
      {"OpenSSL 1.1",
       std::string(kOpensslWithoutTraditional) + kOpenssl3,
       {traditional, plain, rsa}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("openssl", c.openssl);
    sandbox.fakeScript("helm", kHelmCopyingKeys);

    RunResult result = sandbox.run({"create", "helm"});

    EXPECT_EQ(result.err, "");
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : sandbox.calls("openssl")) calls.push_back(call.args);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(sandbox.calls("openssl").back().input, "-----BEGIN RSA PRIVATE KEY-----\n");
    EXPECT_EQ(sandbox.readFile("keys/tq-auth/private.pem"), "-----BEGIN RSA PRIVATE KEY-----\n");
    EXPECT_EQ(sandbox.readFile("keys/tq-auth/public.pem"), "-----BEGIN RSA PUBLIC KEY-----\n");
    for (const char* key : {"private.pem", "public.pem"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(modeOf(sandbox.work() + "/keys/tq-auth/" + key), 0600u);
    }
  }
}

// openssl says nothing and exits 0 when it cannot write a key: every failure,
// that one included, stops the action before Helm and removes the chart folder.
TEST(ReleaseChart, KeyPairFailureStopsBeforeAnyHelmCommand) {
  struct Case {
    std::string name;
    std::string verb;
    std::string openssl;  // the fake's body
    std::string reason;
  };
  const std::string rsaWorks =
      "[ \"$1\" = rsa ] && { echo '-----BEGIN RSA PUBLIC KEY-----'; exit; }\n";
  const Case cases[] = {
      {"genrsa fails", "create", "exit 1\n", "openssl genrsa: exit status 1"},
      {"genrsa writes nothing", "create", rsaWorks + "exit 0\n", "openssl genrsa wrote no key"},
      {"rsa fails", "upgrade",
       "[ \"$1\" = rsa ] && exit 3\necho '-----BEGIN RSA PRIVATE KEY-----'\n",
       "openssl rsa: exit status 3"},
      {"genrsa killed", "create", "kill -KILL $$\n", "openssl genrsa: signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("openssl", c.openssl);
    RunResult result = sandbox.run({c.verb, "helm"});
    const std::string error = "cannot make the auth key pair: " + c.reason;
    EXPECT_EQ(result.out,
              extractionProgress() + error + "\n" + helpSection("helm") + "ERROR " + error + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.calls("helm").size(), 0u);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
  }
}

// An openssl that fills the disk before it hands over the key.
constexpr const char* kOpensslFillingTheDisk =
    R"sh([ "$1" = genrsa ] && cat /dev/zero > filler 2>/dev/null
echo '-----BEGIN RSA KEY-----'
)sh";

// With room for the extraction only, the key pair cannot be written: the action
// says so and why, runs no Helm command and leaves nothing behind.
TEST(ReleaseChart, KeyPairOnAFullDiskStopsWithTheReason) {
  Sandbox sandbox;
  sandbox.fakeScript("openssl", kOpensslFillingTheDisk);
  std::string why;
  auto report = onSmallDisk(
      sandbox, "64m",
      [&] {
        RunResult result = sandbox.run({"create", "helm"});
        return result.out + '\0' + joinLines(namesIn(sandbox.work()));
      },
      why);
  if (!report) GTEST_SKIP() << "no tmpfs for a full disk: " << why;
  const std::string error =
      "cannot make the auth key pair: write ./velmora-chart/secrets/tq-auth/private.pem: No space "
      "left on device";
  EXPECT_EQ(*report, extractionProgress() + error + "\n" + helpSection("helm") + "ERROR " + error +
                         "\n" + '\0' + "filler\n");
  EXPECT_EQ(sandbox.calls("helm").size(), 0u);
}

// A FIFO as the values file is refused before anything runs: helm would wait
// on it forever.
TEST(ReleaseChart, AFifoAsTheValuesFileIsRefused) {
  for (const std::string verb : {"create", "upgrade"}) {
    SCOPED_TRACE(verb);
    Sandbox sandbox;
    ASSERT_EQ(mkfifo((sandbox.work() + "/dev-values.yaml").c_str(), 0600), 0);
    RunResult result = sandbox.run({verb, "helm"});
    EXPECT_EQ(result.out,
              helpSection("helm") + "ERROR open ./dev-values.yaml: not a regular file\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
    EXPECT_EQ(sandbox.calls().size(), 0u);
    EXPECT_EQ(namesIn(sandbox.work()), std::vector<std::string>{"dev-values.yaml"});
  }
}

// The two actions that make the chart folder, with the command lines each runs
// before it fills the folder.
struct ReleaseVerb {
  std::string verb;
  std::vector<std::string> lines;
};
const ReleaseVerb kReleaseVerbs[] = {
    {"create", {"sudo rm -rf ./velmora-chart"}},
    {"upgrade", {}},
};

// A path the asset tree holds as a file lies in the chart folder as a directory:
// the extraction fails, no helm command runs and the chart folder goes.
TEST(ReleaseChart, ExtractionFailureStopsBeforeAnyHelmCommand) {
  if (extractionProgress().empty()) GTEST_SKIP() << "the asset tree is not embedded";
  for (const auto& c : kReleaseVerbs) {
    SCOPED_TRACE(c.verb);
    Sandbox sandbox;
    fs::create_directories(sandbox.work() + "/velmora-chart/Chart.yaml");
    RunResult result = sandbox.run({c.verb, "helm"});
    EXPECT_EQ(result.out, extractionProgress() + helpSection("helm") +
                              "ERROR open ./velmora-chart/Chart.yaml: Is a directory\n");
    EXPECT_EQ(sandbox.commandLines(), c.lines);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
  }
}

// A file where the chart folder goes: the action says so, runs no Helm command
// and leaves the file as it was.
TEST(ReleaseChart, ChartFolderThatCannotBeMadeIsReportedAndLeftAlone) {
  const std::string error = "mkdir ./velmora-chart: Not a directory";
  for (const auto& c : kReleaseVerbs) {
    SCOPED_TRACE(c.verb);
    Sandbox sandbox;
    sandbox.writeFile("velmora-chart", "in the way\n");
    RunResult result = sandbox.run({c.verb, "helm"});
    EXPECT_EQ(result.out, error + "\n" + helpSection("helm") + "ERROR " + error + "\n");
    EXPECT_EQ(sandbox.commandLines(), c.lines);
    EXPECT_EQ(sandbox.calls("helm").size(), 0u);
    EXPECT_EQ(sandbox.readFile("velmora-chart"), "in the way\n");
  }
}

TEST(UpgradeHelm, UpgradesFromAFreshChartFolderWithoutTouchingTheCluster) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string valuesFile;  // "" for none
    std::string helmFails;
    std::string line, out;
  };
  const std::string line =
      "helm upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml";
  const Case cases[] = {
      {"defaults",
       {},
       "",
       "",
       line,
       "OUTPUT upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml\n"},
      {"values file naming a cluster",
       {},
       "dev-values.yaml",
       "",
       line,
       "OUTPUT upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml\n"},
      {"hostile options",
       {"-f", "a b", "-r", "r1", "-n", "x;touch pwned"},
       "",
       "",
       "helm upgrade r1 ./velmora-chart -n 'x;touch pwned' --create-namespace -f "
       "'a b'/r1-values.yaml",
       "OUTPUT upgrade r1 ./velmora-chart -n x;touch pwned --create-namespace -f "
       "a b/r1-values.yaml\n"},
      {"upgrade fails",
       {},
       "",
       "upgrade",
       line,
       "ERR helm  " + line + " exit status 1\n" + helpSection("helm") + "ERROR exit status 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmFailingFor(c.helmFails));
    if (!c.valuesFile.empty()) sandbox.writeFile(c.valuesFile, "clusterName: alpha\n");
    std::vector<std::string> args = {"upgrade", "helm"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out, extractionProgress() + c.out);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(sandbox.calls("kind").size(), 0u);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }
}

// Waits up to ten seconds for `path` to appear.
bool appears(const std::string& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

// A kubectl whose namespace deletion holds until the test lets it go.
constexpr const char* kKubectlWaitingForTheGate =
    R"sh(for i in $(seq 200); do [ -e gate ] && break; sleep 0.05; done
touch deleted
)sh";

TEST(DeleteHelm, UninstallsAndDeletesTheNamespaceInTheBackground) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string helmFails;
    std::vector<std::string> lines;
    std::string out;
    std::vector<std::string> kubectlArgs;
  };
  const std::string longest = "a-1" + std::string(60, 'n');
  const Case cases[] = {
      {"defaults",
       {},
       "",
       {"helm uninstall dev -n dev", "kubectl delete namespace dev &"},
       "OUTPUT uninstall dev -n dev\n",
       {"delete", "namespace", "dev"}},
      {"no such release",
       {"-r", "gone", "-n", "space"},
       "uninstall",
       {"helm uninstall gone -n space", "kubectl delete namespace space &"},
       "ERR helm  helm uninstall gone -n space exit status 1\n",
       {"delete", "namespace", "space"}},
      {"longest name, with a dash and a digit",
       {"-n", longest},
       "",
       {"helm uninstall dev -n " + longest, "kubectl delete namespace " + longest + " &"},
       "OUTPUT uninstall dev -n " + longest + "\n",
       {"delete", "namespace", longest}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmFailingFor(c.helmFails));
    sandbox.fakeScript("kubectl", kKubectlWaitingForTheGate);
    std::vector<std::string> args = {"delete", "helm"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(sandbox.commandLines(), c.lines);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/deleted"));
    sandbox.writeFile("gate", "");
    ASSERT_TRUE(appears(sandbox.work() + "/deleted"));
    EXPECT_EQ(sandbox.calls("kubectl").at(0).args, c.kubectlArgs);
  }
}

// kubectl would take "--all" as its own option and delete every namespace.
TEST(DeleteHelm, DeletesNoNamespaceWhoseNameIsNotValid) {
  struct Case {
    std::string ns;
    std::string uninstallLine, uninstallOut, message;
  };
  const std::string tooLong(64, 'n');
  const Case cases[] = {
      {"--all", "helm uninstall dev -n --all", "OUTPUT uninstall dev -n --all\n",
       "namespace not deleted: \"--all\" is not a valid namespace name\n"},
      {"a;touch pwned", "helm uninstall dev -n 'a;touch pwned'",
       "OUTPUT uninstall dev -n a;touch pwned\n",
       "namespace not deleted: \"a;touch pwned\" is not a valid namespace name\n"},
      {"", "helm uninstall dev -n ''", "OUTPUT uninstall dev -n \n",
       "namespace not deleted: \"\" is not a valid namespace name\n"},
      {"Dev", "helm uninstall dev -n Dev", "OUTPUT uninstall dev -n Dev\n",
       "namespace not deleted: \"Dev\" is not a valid namespace name\n"},
      {"dev-", "helm uninstall dev -n dev-", "OUTPUT uninstall dev -n dev-\n",
       "namespace not deleted: \"dev-\" is not a valid namespace name\n"},
      {"dev.x", "helm uninstall dev -n dev.x", "OUTPUT uninstall dev -n dev.x\n",
       "namespace not deleted: \"dev.x\" is not a valid namespace name\n"},
      {tooLong, "helm uninstall dev -n " + tooLong, "OUTPUT uninstall dev -n " + tooLong + "\n",
       "namespace not deleted: \"" + tooLong + "\" is not a valid namespace name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmFailingFor(""));

    RunResult result = sandbox.run({"delete", "helm", "-n", c.ns});

    EXPECT_EQ(result.out, c.uninstallOut + c.message);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{c.uninstallLine});
    EXPECT_EQ(sandbox.calls("kubectl").size(), 0u);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }
}

TEST(InstallHelm, RunsTheDownloadedScriptThenShowsTheVersion) {
  const std::string address = "https://raw.githubusercontent.com/helm/helm/main/scripts/get-helm-3";
  const std::string scriptLine =
      "script=$(mktemp) || exit; trap 'rm -f \"$script\"' EXIT; curl --proto '=https' "
      "--proto-redir '=https' -sfL " +
      address + " -o \"$script\" && bash < \"$script\"";
  const std::string failed = helpSection("helm") + "ERROR ";
  struct Case {
    std::string name;
    std::string script;  // "" for a failing download
    std::string helmFails;
    std::string out;
  };
  const Case cases[] = {
      {"installed", "printf installed\n", "", "OUTPUT installed\nOUTPUT version\n"},
      {"download fails", "", "",
       "ERR helm  " + scriptLine + " exit status 22\nOUTPUT version\n" + failed +
           "exit status 22\n"},
      {"script fails", "exit 3\n", "",
       "ERR helm  " + scriptLine + " exit status 3\nOUTPUT version\n" + failed + "exit status 3\n"},
      {"version fails", "printf installed\n", "version",
       "OUTPUT installed\nERR helm  helm version exit status 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmFailingFor(c.helmFails));
    std::map<std::string, std::string> served;
    if (!c.script.empty()) served[address] = c.script;
    fakeDownloads(sandbox, served);

    RunResult result = sandbox.run({"install", "helm"});

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(sandbox.commandLines(), (std::vector<std::string>{scriptLine, "helm version"}));
    auto curl = sandbox.calls("curl");
    ASSERT_EQ(curl.size(), 1u);
    EXPECT_EQ(curl[0].env.count("USER"), 0u);  // the helm regime's environment
    ASSERT_EQ(curl[0].args.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(curl[0].args.begin(), curl[0].args.begin() + 7),
              (std::vector<std::string>{"--proto", "=https", "--proto-redir", "=https", "-sfL",
                                        address, "-o"}));
    EXPECT_FALSE(fs::exists(curl[0].args[7]));
  }
}

}  // namespace

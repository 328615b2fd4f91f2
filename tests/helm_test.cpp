#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/isolation.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/assets.h"
#include "utils/text.h"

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
                            const std::string& valuesPath,
                            const std::string& context = "kind-velmora") {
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
  helm(
      "upgrade --install cert-manager jetstack/cert-manager --namespace cert-manager "
      "--create-namespace --version v1.21.1 --set crds.enabled=true --wait --kube-context " +
      context);
  helm(
      "upgrade --install argo-workflows argo/argo-workflows --namespace argo "
      "--create-namespace --version 1.0.18 --wait --kube-context " +
      context);
  t.lines.push_back("helm upgrade --install " + release + " ./velmora-chart -n " + ns +
                    " --create-namespace -f " + valuesPath + " --kube-context " + context);
  return t;
}

std::vector<std::string> hostsLines(const std::string& host) { return {hostsMappingLine(host)}; }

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
    std::string release, ns, valuesPath, host;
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
       {"upgrade", "--install", "dev", "./velmora-chart", "-n", "dev", "--create-namespace", "-f",
        "./dev-values.yaml", "--kube-context", "kind-velmora"}},
      {"options and values file",
       {"-f", "conf", "-r", "prod", "-n", "space"},
       "conf/prod-values.yaml",
       "host: tq.example.org\nclusterName: prod\n",
       "prod",
       "space",
       "conf/prod-values.yaml",
       "tq.example.org",
       {"upgrade", "--install", "prod", "./velmora-chart", "-n", "space", "--create-namespace",
        "-f", "conf/prod-values.yaml", "--kube-context", "kind-prod"}},
      {"empty namespace",
       {"-n", ""},
       "",
       "",
       "dev",
       "''",
       "./dev-values.yaml",
       "velmora.localhost",
       {"upgrade", "--install", "dev", "./velmora-chart", "-n", "", "--create-namespace", "-f",
        "./dev-values.yaml", "--kube-context", "kind-velmora"}},
      {"hostile folder and namespace",
       {"-f", "x;touch pwned", "-r", "r1", "-n", "$(touch pwned)"},
       "x;touch pwned/r1-values.yaml",
       "host: tq.example.org\nclusterName: velmora\n",
       "r1",
       "'$(touch pwned)'",
       "'x;touch pwned'/r1-values.yaml",
       "tq.example.org",
       {"upgrade", "--install", "r1", "./velmora-chart", "-n", "$(touch pwned)",
        "--create-namespace", "-f", "x;touch pwned/r1-values.yaml", "--kube-context",
        "kind-velmora"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmFailingFor(""));
    if (!c.valuesFile.empty()) sandbox.writeFile(c.valuesFile, c.values);
    std::vector<std::string> args = {"create", "helm"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    Transcript t = createTranscript(c.release, c.ns, c.valuesPath, c.upgradeArgs.back());
    EXPECT_EQ(result.out, t.out + "OUTPUT " + spaced(c.upgradeArgs) + "\n");
    EXPECT_EQ(sandbox.commandLines(), concat(t.lines, hostsLines(c.host)));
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
  sandbox.fakeScript("helm", helmFailingFor("upgrade --install dev"));
  RunResult result = sandbox.run({"create", "helm"});
  EXPECT_EQ(result.out, full.out +
                            "ERR helm  helm upgrade --install dev ./velmora-chart -n dev "
                            "--create-namespace -f ./dev-values.yaml --kube-context kind-velmora "
                            "exit status 1\n" +
                            helpSection("helm") + "ERROR exit status 1\n");
  EXPECT_EQ(sandbox.commandLines(), full.lines);
  EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n");
  EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
}

TEST(CreateHelm, IgnoresTheAddOnsAndRepositoriesFailures) {
  Sandbox sandbox;
  sandbox.fakeScript(
      "helm",
      "case \"$1\" in repo) exit 1 ;; esac\n"
      "case \"$3\" in cert-manager|argo-workflows) exit 1 ;; esac\nprintf '%s' \"$*\"\n");
  RunResult result = sandbox.run({"create", "helm"});

  const Transcript full = createTranscript("dev", "dev", "./dev-values.yaml");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.commandLines(), concat(full.lines, hostsLines("velmora.localhost")));
  std::string out = extractionProgress() + "set up helm\nset up deps\n";
  for (auto at = full.lines.begin() + 1; at != full.lines.end() - 1; ++at)
    out += "ERR helm  " + *at + " exit status 1\n";
  out +=
      "OUTPUT upgrade --install dev ./velmora-chart -n dev --create-namespace -f "
      "./dev-values.yaml --kube-context kind-velmora\n";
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

  EXPECT_EQ(result.out,
            createTranscript("dev", "dev", "./dev-values.yaml").out +
                "OUTPUT upgrade --install dev ./velmora-chart -n dev "
                "--create-namespace -f ./dev-values.yaml --kube-context kind-velmora\n");
  std::vector<std::string> installs;
  for (const auto& call : sandbox.calls("helm"))
    if (call.args[0] == "upgrade" && call.args[2] != "dev") installs.push_back(call.args[2]);
  EXPECT_EQ(installs, (std::vector<std::string>{"cert-manager", "argo-workflows"}));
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
  EXPECT_EQ(result.out,
            t.out +
                "OUTPUT upgrade --install dev ./velmora-chart -n dev "
                "--create-namespace -f ./dev-values.yaml --kube-context kind-velmora\n");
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
      "helm upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
      "--kube-context kind-velmora";
  const Case cases[] = {
      {"defaults",
       {},
       "",
       "",
       line,
       "OUTPUT upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
       "--kube-context kind-velmora\n"},
      {"values file naming a cluster",
       {},
       "dev-values.yaml",
       "",
       "helm upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
       "--kube-context kind-alpha",
       "OUTPUT upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
       "--kube-context kind-alpha\n"},
      {"hostile options",
       {"-f", "a b", "-r", "r1", "-n", "x;touch pwned"},
       "",
       "",
       "helm upgrade r1 ./velmora-chart -n 'x;touch pwned' --create-namespace -f "
       "'a b'/r1-values.yaml --kube-context kind-velmora",
       "OUTPUT upgrade r1 ./velmora-chart -n x;touch pwned --create-namespace -f "
       "a b/r1-values.yaml --kube-context kind-velmora\n"},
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

// A helm that lists the release dev, fails the commands that begin with
// `failing` (saying why on standard error) and prints the arguments of the others.
std::string helmListingDev(const std::string& failing) {
  std::string body = "[ \"$1\" = list ] && { echo dev; exit 0; }\n";
  if (!failing.empty())
    body += "case \"$*\" in '" + failing +
            "'*) echo 'Error: Kubernetes cluster unreachable' >&2; exit 1 ;; esac\n";
  return body + "printf '%s' \"$*\"\n";
}

// The teardown asks first: what is there is removed on the release's kube
// context, what is not is said; a real failure ends 1 with its cause shown.
TEST(DeleteHelm, RemovesWhatIsThereAndSaysWhatIsNot) {
  const std::string ctx = " --kube-context kind-velmora";
  const std::string list = "helm list -q -n dev" + ctx;
  const std::string uninstall = "helm uninstall dev -n dev" + ctx;
  const std::string deleteNamespace =
      "kubectl delete namespace dev --context kind-velmora --wait=false";
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string helmFails;
    std::string kubectl;  // the fake kubectl's script; "" for the sandbox's
    int status;
    std::vector<std::string> lines;
    std::string out;
    std::string err;
  };
  const std::string kubectlWithout =
      "[ \"$*\" = 'config get-contexts -o name' ] && echo prod\nexit 0\n";
  const std::string noNamespace =
      "[ \"$*\" = 'config get-contexts -o name' ] && echo kind-velmora\nexit 0\n";
  const std::string deleteFails =
      "[ \"$*\" = 'config get-contexts -o name' ] && { echo kind-velmora; exit 0; }\n"
      "[ \"$1 $2\" = 'get namespace' ] && { echo namespace/dev; exit 0; }\n"
      "echo 'Error from server (Forbidden)' >&2; exit 1\n";
  const Case cases[] = {
      {"everything there",
       {},
       "",
       "",
       0,
       {list, uninstall, deleteNamespace},
       "OUTPUT uninstall dev -n dev" + ctx + "\n",
       ""},
      {"no such release",
       {"-r", "gone", "-n", "space"},
       "",
       "",
       0,
       {"helm list -q -n space" + ctx,
        "kubectl delete namespace space --context kind-velmora --wait=false"},
       "nothing to remove: no release gone\n",
       ""},
      {"no such context",
       {},
       "",
       kubectlWithout,
       0,
       {},
       "nothing to remove: no context kind-velmora\n",
       ""},
      {"no such namespace",
       {},
       "",
       noNamespace,
       0,
       {list, uninstall},
       "OUTPUT uninstall dev -n dev" + ctx + "\nnothing to remove: no namespace dev\n",
       ""},
      {"the uninstall fails",
       {},
       "uninstall",
       "",
       1,
       {list, uninstall},
       "ERR helm  " + uninstall + " exit status 1\n" + helpSection("helm") +
           "ERROR exit status 1\n",
       "Error: Kubernetes cluster unreachable\n"},
      {"the namespace deletion fails",
       {},
       "",
       deleteFails,
       1,
       {list, uninstall, deleteNamespace},
       "OUTPUT uninstall dev -n dev" + ctx + "\n" + helpSection("helm") + "ERROR exit status 1\n",
       "Error from server (Forbidden)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmListingDev(c.helmFails));
    if (!c.kubectl.empty()) sandbox.fakeScript("kubectl", c.kubectl);
    std::vector<std::string> args = {"delete", "helm"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(sandbox.commandLines(), c.lines);
    if (c.status == 1) {
      EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    }
  }
}

// kubectl would take "--all" as its own option and delete every namespace.
TEST(DeleteHelm, DeletesNoNamespaceWhoseNameIsNotValid) {
  const std::string tooLong(64, 'n');
  const std::vector<std::string> names = {"--all", "a;touch pwned", "",     "Dev",
                                          "dev-",  "dev.x",         tooLong};
  for (const auto& ns : names) {
    SCOPED_TRACE(ns);
    Sandbox sandbox;
    sandbox.fakeScript("helm", "[ \"$1\" = list ] && echo dev\nexit 0\n");

    RunResult result = sandbox.run({"delete", "helm", "-n", ns});

    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.ends_with("namespace not deleted: " + quote(ns) +
                                     " is not a valid namespace name\n"))
        << result.out;
    for (const auto& line : sandbox.commandLines()) EXPECT_FALSE(line.starts_with("kubectl"));
    EXPECT_EQ(sandbox.calls("kubectl").size(), 1u);  // the context lookup alone
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }
}

// The pinned release's archive is checked against its published checksum before
// anything is installed; a helm that does not run afterwards is a failure.
TEST(InstallHelm, InstallsTheCheckedArchiveAndEndsOneWhenHelmDoesNotRun) {
  const std::string archive = "helm-v3.21.4-linux-amd64.tar.gz";
  const std::string address = "https://get.helm.sh/" + archive;
  const std::string data = "archive\n";
  const std::string sum = "e9d2e1a4cf5f3a4fcf0e13d9d6d3f9ecd20a7d3a20a8b7e0e6b7f0a0c7a3b4b2";
  struct Case {
    std::string name;
    std::map<std::string, std::string> served;
    std::string helmFails;
    int status;
    std::string error;  // the ERROR line's text; empty on success
    bool installs;
  };
  const std::string realSum = [&] {
    TempDir folder;
    std::ofstream(folder.path() + "/a") << data;
    RunResult sha = runIn(folder.path(), {"sha256sum", "a"}, {}, std::nullopt);
    return sha.out.substr(0, 64);
  }();
  const Case cases[] = {
      {"installed",
       {{address, data}, {address + ".sha256sum", realSum + "  " + archive + "\n"}},
       "",
       0,
       "",
       true},
      {"checksum differs",
       {{address, data}, {address + ".sha256sum", sum + "  " + archive + "\n"}},
       "",
       1,
       archive + " not downloaded, or not the file its published checksum names: exit status 1",
       false},
      {"download fails",
       {},
       "",
       1,
       archive + " not downloaded, or not the file its published checksum names: exit status 22",
       false},
      {"helm does not run",
       {{address, data}, {address + ".sha256sum", realSum + "  " + archive + "\n"}},
       "version",
       1,
       "helm does not run after its install: exit status 1",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("helm", helmFailingFor(c.helmFails));
    sandbox.fake("tar");
    fakeDownloads(sandbox, c.served);

    RunResult result = sandbox.run({"install", "helm"});

    EXPECT_EQ(result.status, c.status) << result.out;
    if (!c.error.empty()) {
      EXPECT_TRUE(result.out.ends_with("ERROR " + c.error + "\n")) << result.out;
    }
    const auto lines = sandbox.commandLines();
    const bool installed = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with(
          "tar -xzf ./helm-v3.21.4-linux-amd64.tar.gz linux-amd64/helm && sudo "
          "install -m 0755 linux-amd64/helm /usr/local/bin/helm");
    });
    EXPECT_EQ(installed, c.installs) << joinLines(lines);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/" + archive));
  }
}

// A helm that keeps its releases: an install of a name it has fails as Helm's
// does, an upgrade --install installs or upgrades.
constexpr const char* kHelmKeepingReleases = R"sh(state='@root@/releases'; mkdir -p "$state"
case "$1 $2" in
  'install '*) [ -e "$state/$2" ] && { echo 'Error: INSTALLATION FAILED: cannot re-use a name that is still in use' >&2; exit 1; }
               touch "$state/$2" ;;
  'upgrade --install') touch "$state/$3" ;;
  'list -q') ls "$state" ;;
esac
exit 0
)sh";

// The add-ons are installed or upgraded in place: a second create helm succeeds.
TEST(CreateHelm, ASecondRunSucceeds) {
  Sandbox sandbox;
  sandbox.fakeScript("helm", kHelmKeepingReleases);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunResult result = sandbox.run({"create", "helm"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("ERR"), std::string::npos) << result.out;
  }
  for (const char* release : {"cert-manager", "argo-workflows", "dev"})
    EXPECT_TRUE(fs::exists(sandbox.root() + "/releases/" + release)) << release;
}

}  // namespace

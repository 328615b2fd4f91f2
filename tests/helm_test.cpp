#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/chart_helm.h"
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

// Answers helm's status and list of the release with JSON of a deployed release
// and no others, as after a release command; then the fake's own `body`.
void fakeHelm(Sandbox& sandbox, const std::string& body) {
  sandbox.fakeScript("helm", R"sh(case "$1 $2" in
  'status '*) [ "${*: -2}" = '-o json' ] &&
    { echo '{"version": 1, "info": {"status": "deployed"}}'; exit 0; } ;;
  'list -A') echo '[]'; exit 0 ;;
esac
)sh" + body);
}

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
      "--create-namespace --version 1.0.18 --set crds.full=false --wait --kube-context " +
      context);
  t.lines.push_back("helm upgrade --install " + release + " ./velmora-chart -n " + ns +
                    " --create-namespace -f " + valuesPath + " --kube-context " + context +
                    " --wait --timeout 10m");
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
        "./dev-values.yaml", "--kube-context", "kind-velmora", "--wait", "--timeout", "10m"}},
      {"options and values file",
       {"-f", "conf", "-r", "prod", "-n", "space"},
       "conf/prod-values.yaml",
       "host: tq.example.org\nclusterName: prod\n",
       "prod",
       "space",
       "conf/prod-values.yaml",
       "tq.example.org",
       {"upgrade", "--install", "prod", "./velmora-chart", "-n", "space", "--create-namespace",
        "-f", "conf/prod-values.yaml", "--kube-context", "kind-prod", "--wait", "--timeout",
        "10m"}},
      {"hostile folder",
       {"-f", "x;touch pwned", "-r", "r1", "-n", "ns1"},
       "x;touch pwned/r1-values.yaml",
       "host: tq.example.org\nclusterName: velmora\n",
       "r1",
       "ns1",
       "'x;touch pwned'/r1-values.yaml",
       "tq.example.org",
       {"upgrade", "--install", "r1", "./velmora-chart", "-n", "ns1", "--create-namespace", "-f",
        "x;touch pwned/r1-values.yaml", "--kube-context", "kind-velmora", "--wait", "--timeout",
        "10m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeHelm(sandbox, helmFailingFor(""));
    if (!c.valuesFile.empty()) sandbox.writeFile(c.valuesFile, c.values);
    std::vector<std::string> args = {"create", "helm"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    Transcript t = createTranscript(c.release, c.ns, c.valuesPath, c.upgradeArgs[10]);
    EXPECT_EQ(result.out, t.out + "OUTPUT " + spaced(c.upgradeArgs) + "\n");
    EXPECT_EQ(sandbox.commandLines(), concat(t.lines, hostsLines(c.host)));
    auto helm = sandbox.calls("helm");
    EXPECT_TRUE(std::any_of(helm.begin(), helm.end(),
                            [&](const Call& call) { return call.args == c.upgradeArgs; }));
    // Then the release is read as status reads it.
    EXPECT_EQ(helm.back().args[0], "list");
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
  fakeHelm(sandbox, helmFailingFor("upgrade --install dev"));
  RunResult result = sandbox.run({"create", "helm"});
  EXPECT_EQ(result.out, full.out +
                            "ERR helm  helm upgrade --install dev ./velmora-chart -n dev "
                            "--create-namespace -f ./dev-values.yaml --kube-context kind-velmora "
                            "--wait --timeout 10m "
                            "exit status 1\n" +
                            helpSection("helm") + "ERROR exit status 1\n");
  EXPECT_EQ(sandbox.commandLines(), full.lines);
  EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n");
  EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
}

// A repository that cannot be registered is not a failure of its own: the
// install that needs it says so.
TEST(CreateHelm, IgnoresTheRepositoriesFailures) {
  Sandbox sandbox;
  fakeHelm(sandbox, "case \"$1\" in repo) exit 1 ;; esac\nprintf '%s' \"$*\"\n");
  RunResult result = sandbox.run({"create", "helm"});

  const Transcript full = createTranscript("dev", "dev", "./dev-values.yaml");
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(sandbox.commandLines(), concat(full.lines, hostsLines("velmora.localhost")));
  EXPECT_NE(result.out.find("set up deps\nERR helm  helm repo add jetstack "
                            "https://charts.jetstack.io exit status 1\n"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
}

// An add-on that helm cannot install ends create helm and start with 1 and an
// ERROR naming it and helm's reason; nothing after it runs.
TEST(CreateHelm, AFailedAddOnStopsWithHelmsReason) {
  const std::string reason =
      "Error: INSTALLATION FAILED: failed post-install: 1 error occurred:\n"
      "\t* timed out waiting for the condition";
  for (const char* addOn : {"cert-manager", "argo-workflows"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "helm"}, std::vector<std::string>{"start"}}) {
      SCOPED_TRACE(std::string(addOn) + " " + args[0]);
      Sandbox sandbox;
      sandbox.makeKubeFolder("");
      makeValuesFile(sandbox);
      fakeDownloads(sandbox, {});
      fakeHelm(sandbox, "case \"$1 $3\" in 'upgrade " + std::string(addOn) + "') printf '" +
                            reason + "\\n' >&2; exit 1 ;; esac\n");

      RunResult result = sandbox.run(args);

      EXPECT_EQ(result.status, 1);
      const std::string step = args[0] == "start" ? "create helm: " : "";
      EXPECT_TRUE(result.out.ends_with("ERROR " + step + "add-on " + addOn +
                                       " not installed: exit status 1: Error: INSTALLATION "
                                       "FAILED: failed post-install: 1 error occurred: * timed "
                                       "out waiting for the condition\n"))
          << result.out;
      for (const auto& call : sandbox.calls("helm"))
        EXPECT_FALSE(call.args.size() > 2 && call.args[2] == "dev") << spaced(call.args);
      EXPECT_EQ(sandbox.hosts(), "127.0.0.1 localhost\n");
      EXPECT_EQ(result.err.find("started dev"), std::string::npos) << result.err;
    }
  }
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
  fakeHelm(sandbox, kHelmKnowingOnlyAddedRepositories);

  RunResult result = sandbox.run({"create", "helm"});

  EXPECT_EQ(result.out,
            createTranscript("dev", "dev", "./dev-values.yaml").out +
                "OUTPUT upgrade --install dev ./velmora-chart -n dev "
                "--create-namespace -f ./dev-values.yaml --kube-context kind-velmora --wait "
                "--timeout 10m\n");
  std::vector<std::string> installs;
  for (const auto& call : sandbox.calls("helm"))
    if (call.args[0] == "upgrade" && call.args[2] != "dev") installs.push_back(call.args[2]);
  EXPECT_EQ(installs, (std::vector<std::string>{"cert-manager", "argo-workflows"}));
}

// Neither a helm in the working folder (a cloned repository, a seed folder) nor
// the program's own "." or relative PATH entries reach the helm regime.
TEST(CreateHelm, NeverRunsAHelmFromTheWorkingFolder) {
  Sandbox sandbox;
  fakeHelm(sandbox, helmFailingFor(""));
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
                "--create-namespace -f ./dev-values.yaml --kube-context kind-velmora --wait "
                "--timeout 10m\n");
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
  fakeHelm(sandbox, kHelmCopyingKeys);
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
    fakeHelm(sandbox, kHelmCopyingKeys);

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

// A chart folder a run before left, however broken, never reaches helm: it is
// removed, saying so, and the chart extracted afresh; a stale template in it is
// not deployed. (Create's own removal, by the values file's rule, comes first.)
TEST(ReleaseChart, LeftoverChartFolderIsRemovedBeforeTheChartIsWritten) {
  if (extractionProgress().empty()) GTEST_SKIP() << "the asset tree is not embedded";
  for (const auto& c : kReleaseVerbs) {
    SCOPED_TRACE(c.verb);
    Sandbox sandbox;
    fs::create_directories(sandbox.work() + "/velmora-chart/Chart.yaml");
    sandbox.writeFile("velmora-chart/templates/zz-stale.yaml", "kind: Stale\n");
    sandbox.fakeScript("helm",
                       "[ -e ./velmora-chart/templates/zz-stale.yaml ] && exit 3\n"
                       "[ -f ./velmora-chart/Chart.yaml ] || exit 4\n"
                       "[ \"$1\" = status ] && echo '{\"version\": 1, \"info\": {\"status\": "
                       "\"deployed\"}}'\n"
                       "[ \"$1\" = list ] && echo '[]'\nexit 0\n");
    RunResult result = sandbox.run({c.verb, "helm"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out.find("ERR"), std::string::npos) << result.out;
    // The fake sudo removes nothing: create's own removal leaves the folder to the chart's.
    EXPECT_TRUE(result.out.starts_with("removed a leftover ./velmora-chart\n")) << result.out;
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
      "--kube-context kind-velmora --wait --timeout 10m";
  const Case cases[] = {
      {"defaults",
       {},
       "",
       "",
       line,
       "OUTPUT upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
       "--kube-context kind-velmora --wait --timeout 10m\n"},
      {"values file naming a cluster",
       {},
       "dev-values.yaml",
       "",
       "helm upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
       "--kube-context kind-alpha --wait --timeout 10m",
       "OUTPUT upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
       "--kube-context kind-alpha --wait --timeout 10m\n"},
      {"hostile folder",
       {"-f", "a b;touch pwned", "-r", "r1", "-n", "ns1"},
       "",
       "",
       "helm upgrade r1 ./velmora-chart -n ns1 --create-namespace -f "
       "'a b;touch pwned'/r1-values.yaml --kube-context kind-velmora --wait --timeout 10m",
       "OUTPUT upgrade r1 ./velmora-chart -n ns1 --create-namespace -f "
       "a b;touch pwned/r1-values.yaml --kube-context kind-velmora --wait --timeout 10m\n"},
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
    fakeHelm(sandbox, helmFailingFor(c.helmFails));
    if (!c.valuesFile.empty()) sandbox.writeFile(c.valuesFile, "clusterName: alpha\n");
    std::vector<std::string> args = {"upgrade", "helm"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out, extractionProgress() + c.out);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{c.line});
    // kind is only asked which clusters there are, as status asks it.
    for (const Call& call : sandbox.calls("kind"))
      EXPECT_EQ(call.args, (std::vector<std::string>{"get", "clusters"}));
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
    fakeHelm(sandbox, helmListingDev(c.helmFails));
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
// A namespace name is checked before anything runs, whatever the command: "--all"
// would be an option of kubectl's, "a;touch pwned" a command of bash's.
TEST(DeleteHelm, NoCommandRunsForANamespaceWhoseNameIsNotValid) {
  const std::string tooLong(64, 'n');
  const std::vector<std::string> names = {"--all", "a;touch pwned", "",     "Dev",
                                          "dev-",  "dev.x",         tooLong};
  const std::vector<std::vector<std::string>> commands = {
      {"delete", "helm"}, {"stop"}, {"up"}, {"create", "helm"}, {"delete", "db"}};
  for (const auto& command : commands) {
    for (const auto& ns : names) {
      SCOPED_TRACE(command[0] + " " + ns);
      Sandbox sandbox;
      sandbox.writeFile("dev-values.yaml", "clusterName: velmora\nhostPort: 80\n");
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-n", ns});

      RunResult result = sandbox.run(args);

      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(result.out.ends_with("ERROR invalid value " + quote(ns) +
                                       " for -n: a namespace name is 1 to 63 lower-case letters, "
                                       "digits and \"-\", beginning and ending with a letter or "
                                       "digit\n"))
          << result.out;
      EXPECT_TRUE(sandbox.calls().empty());
      EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
    }
  }
}

// The pinned release's archive is checked against its published checksum before
// anything is installed; a helm that does not run afterwards is a failure.
TEST(InstallHelm, InstallsTheCheckedArchiveAndEndsOneWhenHelmDoesNotRun) {
  const std::string archive = "helm-v4.2.4-linux-amd64.tar.gz";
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
    fakeHelm(sandbox, helmFailingFor(c.helmFails));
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
          "tar -xzf ./helm-v4.2.4-linux-amd64.tar.gz linux-amd64/helm && sudo "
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
  fakeHelm(sandbox, kHelmKeepingReleases);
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

namespace {

const std::string kStatusData = std::string(TQ_TEST_DATA) + "/status/";

// A cluster whose tq-front cannot pull its image: kubectl prints the recorded
// workloads and pods; helm's release command ends as `release` says and its
// status then reads `status`.
void fakeImagePull(Sandbox& sandbox, const std::string& release, const std::string& status) {
  sandbox.fakeScript("kubectl",
                     "case \"$1 $2\" in\n"
                     "  'config get-contexts') echo kind-velmora ;;\n"
                     "  'get deployments,statefulsets,daemonsets') cat '" +
                         kStatusData +
                         "workloads-image-pull.json' ;;\n"
                         "  'get pods') cat '" +
                         kStatusData + "pods-image-pull.json' ;;\nesac\n");
  sandbox.fakeScript("helm",
                     "case \"$1 $2 $3\" in\n"
                     "  'upgrade --install dev'|'upgrade dev '*) " +
                         release +
                         " ;;\n"
                         "  'status dev '*) echo '{\"version\": 2, \"info\": {\"status\": \"" +
                         status +
                         "\"}}' ;;\n"
                         "  'list -A '*) echo '[]' ;;\n"
                         "esac\n");
}

}  // namespace

// The release is waited for with the values file's limit, then read as status
// reads it: a pod that cannot pull its image keeps create helm, upgrade helm and
// start from success, the ERROR naming the pod, its reason and how to serve the image.
TEST(ReleaseWait, APodThatCannotPullItsImageIsNamed) {
  const std::string pod =
      "deployment tq-front 0/1 ready (tq-front-6d4cf56db6-x2x7v (tq-front): ImagePullBackOff: "
      "Back-off pulling image \"localhost:5000/tq-front:latest\": ErrImagePull: failed to pull "
      "and unpack image \"localhost:5000/tq-front:latest\": failed to resolve reference "
      "\"localhost:5000/tq-front:latest\": localhost:5000/tq-front:latest: not found); no "
      "registry serves the image localhost:5000/tq-front:latest: build it into the kind "
      "cluster's registry with -build, or render the values with a REGISTRY_HOST that serves it";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string release, status, error;
  };
  const Case cases[] = {
      {"the wait runs out",
       {"create", "helm"},
       "echo 'Error: UPGRADE FAILED: context deadline exceeded' >&2; exit 1",
       "failed",
       "ERROR release dev in dev not ready: helm: exit status 1: Error: UPGRADE FAILED: context "
       "deadline exceeded; release dev in dev: failed, revision 2; " +
           pod},
      {"helm finds it ready",
       {"create", "helm"},
       "exit 0",
       "deployed",
       "ERROR release dev in dev not ready after helm's wait of 90s; " + pod},
      {"upgrade helm",
       {"upgrade", "helm"},
       "exit 0",
       "deployed",
       "ERROR release dev in dev not ready after helm's wait of 90s; " + pod},
      {"start",
       {"start"},
       "exit 0",
       "deployed",
       "ERROR create helm: release dev in dev not ready after helm's wait of 90s; " + pod},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.makeKubeFolder("");
    fakeDownloads(sandbox, {});
    sandbox.writeFile("dev-values.yaml", "clusterName: velmora\nhostPort: 80\nwaitTimeout: 90s\n");
    fakeImagePull(sandbox, c.release, c.status);

    RunResult result = sandbox.run(c.args);

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with(c.error + "\n")) << result.out;
    const auto lines = sandbox.commandLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("helm upgrade") && line.ends_with(" --wait --timeout 90s");
    })) << joinLines(lines);
    EXPECT_EQ(result.err.find("started dev"), std::string::npos) << result.err;
  }
}

// A limit helm would not read is refused before anything runs.
TEST(ReleaseWait, AWaitTimeoutThatIsNoDurationIsRefused) {
  for (const char* limit : {"ten", "10", "5m 3s", "m", "1.5x", "-1m"}) {
    for (const char* command : {"create", "upgrade"}) {
      SCOPED_TRACE(std::string(command) + " " + limit);
      Sandbox sandbox;
      sandbox.writeFile("dev-values.yaml",
                        "clusterName: velmora\nwaitTimeout: \"" + std::string(limit) + "\"\n");
      RunResult result = sandbox.run({command, "helm"});
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(result.out.ends_with("ERROR waitTimeout \"" + std::string(limit) +
                                       "\" in ./dev-values.yaml is no duration such as 10m or "
                                       "1h30m\n"))
          << result.out;
      EXPECT_TRUE(sandbox.calls().empty());
    }
  }
  for (const char* limit : {"10m", "1h30m", "90s", "1.5h", "500ms"}) {
    SCOPED_TRACE(limit);
    Sandbox sandbox;
    sandbox.writeFile("dev-values.yaml",
                      "clusterName: velmora\nwaitTimeout: \"" + std::string(limit) + "\"\n");
    RunResult result = sandbox.run({"upgrade", "helm"});
    EXPECT_EQ(result.status, 0) << result.out;
  }
}

namespace {

// The argument lists of every helm command the program runs in end-to-end runs
// of the commands that reach helm, on a host of fakes where each step succeeds,
// without duplicates, in the order first run.
std::vector<std::vector<std::string>> helmCommandsOfEveryCommand() {
  const std::vector<std::vector<std::string>> commands = {
      {"start", "-build"}, {"up"},   {"status"}, {"upgrade", "helm"}, {"create", "helm"},
      {"delete", "helm"},  {"stop"}, {"doctor"}};
  std::vector<std::vector<std::string>> seen;
  for (const auto& command : commands) {
    Sandbox sandbox;
    sandbox.makeKubeFolder("");
    makeValuesFile(sandbox);
    fakeGitClones(sandbox);
    fakeDownloads(sandbox, {});
    sandbox.fake("sha256sum");
    sandbox.fake("tar");
    (void)sandbox.run(command);
    for (const Call& call : sandbox.calls("helm")) {
      if (std::find(seen.begin(), seen.end(), call.args) == seen.end()) seen.push_back(call.args);
    }
  }
  return seen;
}

// A kube config whose one context, kind-velmora, names a server nothing answers.
constexpr const char* kUnansweredKubeConfig = R"(apiVersion: v1
kind: Config
clusters:
- name: kind-velmora
  cluster: {server: "https://127.0.0.1:9"}
users:
- name: kind-velmora
  user: {token: t0ken}
contexts:
- name: kind-velmora
  context: {cluster: kind-velmora, user: kind-velmora}
current-context: kind-velmora
)";

}  // namespace

// Every helm command line the program runs reads as a valid command to Helm 3
// and to Helm 4: run by the real ones against a server that does not answer,
// each fails, if at all, on the connection or the missing chart, never on a
// flag or its usage. The repository commands are left out: they go to the network.
TEST(HelmCommands, EveryLineIsValidForHelmThreeAndFour) {
  const auto commands = helmCommandsOfEveryCommand();
  const std::vector<std::string> expected = {"list", "status", "upgrade", "uninstall", "version"};
  for (const std::string& verb : expected) {
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const auto& args) {
      return !args.empty() && args[0] == verb;
    })) << verb;
  }
  for (const char* version : {"v3", "v4"}) {
    const std::string helm = helmBinary(version);
    if (!fs::exists(helm)) {
      ADD_FAILURE() << "no " << helm << ": fetch it with scripts/fetch-helm";
      continue;
    }
    TempDir home;
    std::ofstream(home.path() + "/kubeconfig") << kUnansweredKubeConfig;
    const Environment env = {{"HOME", home.path()},
                             {"PATH", "/usr/bin:/bin"},
                             {"KUBECONFIG", home.path() + "/kubeconfig"}};
    for (const auto& args : commands) {
      if (args.empty() || args[0] == "repo") continue;
      SCOPED_TRACE(std::string(version) + " helm " + spaced(args));
      std::vector<std::string> argv = {"timeout", "120", helm};
      argv.insert(argv.end(), args.begin(), args.end());
      RunResult run = runIn(home.path(), argv, env);
      const std::string said = run.out + run.err;
      for (const char* usage : {"unknown flag", "unknown shorthand flag", "unknown command",
                                "Usage:", "flag needs an argument", "invalid argument", "accepts ",
                                "requires at least"})
        EXPECT_EQ(said.find(usage), std::string::npos) << said;
      EXPECT_NE(run.status, 124) << "helm did not end";
      if (args[0] != "version") {
        EXPECT_TRUE(said.find("127.0.0.1:9") != std::string::npos ||
                    said.find("not found") != std::string::npos ||
                    said.find("no such file") != std::string::npos ||
                    said.find("repo ") != std::string::npos)
            << said;
      }
    }
  }
}

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "support/chart_render.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/settings.h"
#include "utils/text.h"
#include "utils/values_yaml.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kRepos = {
    "tq-auth",   "tq-catalog",   "tq-datacenter", "tq-front",    "tq-monitord",  "tq-peer",
    "tq-shared", "tq-scheduler", "tq-schedulerd", "tq-workflow", "tq-workspace", "tq-discovery"};

std::string cloneLine(const std::string& repo, const std::string& branch = "main") {
  return "git clone --branch " + branch + " " + std::string(settings::kForge) + "/core/" + repo +
         ".git";
}

std::string checkoutLine(const std::string& repo, const std::string& branch = "main") {
  return "cd " + repo + " && git checkout " + branch + " --";
}

std::string pullLine(const std::string& repo) { return "cd " + repo + " && git pull"; }

// `exports` is what follows "export CLUSTER_NAME=": the cluster name,
// " && export HOST=", the address. A build for the kind cluster exports the
// registry and the image's name too.
std::string buildLine(const std::string& repo, const std::string& exports,
                      const std::string& target, bool kind = true) {
  return "cd " + repo + " && export CLUSTER_NAME=" + exports +
         " && export KUBERNETES_SERVICE_HOST=$(ip -4 addr show $(ip route | awk '/default/ {print $5}')"
         " | awk '/inet / {print $2}' | cut -d/ -f1) && export KUBERNETES_SERVICE_PORT=6443" +
         (kind ? " && export REGISTRY=localhost:5001 && export IMAGE=localhost:5001/" + repo : "") +
         " && make " + target;
}

// The reads of the commit a build for the kind cluster is of, before its make.
std::vector<std::string> tagLines(const std::string& repo) {
  return {"git -C " + repo + " rev-parse HEAD", "git -C " + repo + " status --porcelain"};
}

// The registry asked for the image a build for the kind cluster made, after its make.
std::string manifestProbe(const std::string& repo) {
  return "curl -fsS --head -o /dev/null -H 'Accept: application/vnd.oci.image.index.v1+json' -H "
         "'Accept: application/vnd.oci.image.manifest.v1+json' -H 'Accept: "
         "application/vnd.docker.distribution.manifest.list.v2+json' -H 'Accept: "
         "application/vnd.docker.distribution.manifest.v2+json' http://127.0.0.1:5001/v2/" +
         repo + "/manifests/\"$IMAGE_TAG\"";
}

// The lines of one build for the kind cluster after its pull.
std::vector<std::string> builtLines(const std::string& repo, const std::string& exports,
                                    const std::string& target) {
  std::vector<std::string> lines = tagLines(repo);
  lines.push_back(buildLine(repo, exports, target));
  lines.push_back(manifestProbe(repo));
  return lines;
}

// git's answer to "git -C <repo> rev-parse HEAD", for fakes of git.
const std::string kRevParse = std::string("[ \"$1 $3 $4\" = '-C rev-parse HEAD' ] && { echo ") +
                              kFakeCommit + "; exit 0; }\n";

// A host whose default route leaves through eth7 at 192.168.7.42.
constexpr const char* kIp = R"sh(case "$*" in
  route) echo 'default via 192.168.7.1 dev eth7 proto dhcp metric 100' ;;
  '-4 addr show eth7')
    echo '2: eth7: <BROADCAST,UP> mtu 1500'
    echo '    inet 192.168.7.42/24 brd 192.168.7.255 scope global eth7' ;;
  *) exit 1 ;;
esac
)sh";

// A kube context whose credentials kubectl prints, with no workload in it.
constexpr const char* kKubectlCredentials =
    R"sh([ "$1" = get ] && [ "${*: -2}" = '-o json' ] && { echo '{"items": []}'; exit 0; }
case "$*" in
  *certificate-authority-data*) printf CA-DATA ;;
  *client-certificate-data*) printf CERT-DATA ;;
  *client-key-data*) printf KEY-DATA ;;
esac
)sh";

// A git whose clone makes the repository's folder.
constexpr const char* kGitCloning = R"sh(if [ "$1" = clone ]; then
  repo=${@: -1}; repo=${repo##*/}; repo=${repo%.git}; rm -f "$repo"; mkdir "$repo"
fi
)sh";

// A host with the network, kube context and git above.
void fakeHost(Sandbox& sandbox) {
  sandbox.fakeScript("ip", kIp);
  sandbox.fakeScript("kubectl", kKubectlCredentials);
  sandbox.fakeScript("git", kRevParse + kGitCloning);
}

// A kube config for start to copy over, so that it gets to the build.
void prepareStart(const Sandbox& sandbox) {
  makeValuesFile(sandbox);
  sandbox.makeKubeFolder("");
}

void makeRepoFolders(const Sandbox& sandbox, const std::vector<std::string>& except = {}) {
  for (const auto& repo : kRepos)
    if (std::find(except.begin(), except.end(), repo) == except.end())
      fs::create_directories(sandbox.work() + "/" + repo);
}

std::string workFolder(const Sandbox& sandbox, const std::string& repo) {
  return fs::canonical(sandbox.work()).string() + "/" + repo;
}

TEST(BuildService, ClonesPullsAndBuildsEveryRepositoryInOrder) {
  Sandbox sandbox;
  fakeHost(sandbox);
  makeRepoFolders(sandbox, {"tq-catalog", "tq-front"});
  sandbox.writeFile("tq-front", "a plain file, not a checkout\n");
  sandbox.writeFile("conf/prod-values.yaml",
                    "clusterName: kc\nscheme: https\nhost: tq.example\nhostPort: 8443\n");

  RunResult result =
      sandbox.run({"create", "services", "-build", "-f", "conf", "-r", "prod", "-t", "deploy"});

  std::vector<std::string> out, commands;
  for (const auto& repo : kRepos) {
    if (repo == "tq-catalog" || repo == "tq-front") {
      out.push_back("Cloning repository: " + repo);
      commands.push_back(cloneLine(repo));
    } else {
      commands.push_back(checkoutLine(repo));
    }
    out.push_back("Repository '" + repo + "' now exists. Pulling latest changes...");
    out.push_back("Build '" + repo + "'...");
    commands.push_back(pullLine(repo));
    for (const auto& line : builtLines(repo, "kc && export HOST=https://tq.example:8443", "deploy"))
      commands.push_back(line);
  }
  EXPECT_EQ(result.out, joinLines(out));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.commandLines(), commands);

  auto makes = sandbox.calls("make");
  ASSERT_EQ(makes.size(), kRepos.size());
  for (size_t i = 0; i < makes.size(); ++i) {
    SCOPED_TRACE(kRepos[i]);
    const auto& env = makes[i].env;
    EXPECT_EQ(makes[i].args, (std::vector<std::string>{"deploy"}));
    EXPECT_EQ(env.at("PWD"), workFolder(sandbox, kRepos[i]));
    EXPECT_EQ(env.at("CLUSTER_NAME"), "kc");
    EXPECT_EQ(env.at("HOST"), "https://tq.example:8443");
    EXPECT_EQ(env.at("KUBERNETES_SERVICE_HOST"), "192.168.7.42");
    EXPECT_EQ(env.at("KUBERNETES_SERVICE_PORT"), "6443");
    EXPECT_EQ(env.at("KUBE_CA"), "CA-DATA");
    EXPECT_EQ(env.at("KUBE_CERT"), "CERT-DATA");
    EXPECT_EQ(env.at("KUBE_DATA"), "KEY-DATA");
    EXPECT_EQ(env.at("REGISTRY"), "localhost:5001");
    EXPECT_EQ(env.at("IMAGE"), "localhost:5001/" + kRepos[i]);
    EXPECT_EQ(env.at("IMAGE_TAG"), kFakeCommit);
  }
  auto gits = sandbox.calls("git");
  ASSERT_EQ(gits.size(), 4 * kRepos.size());
  EXPECT_EQ(gits[0].args, (std::vector<std::string>{"checkout", "main", "--"}));
  EXPECT_EQ(gits[0].env.at("PWD"), workFolder(sandbox, "tq-auth"));
  EXPECT_EQ(gits[2].args, (std::vector<std::string>{"-C", "tq-auth", "rev-parse", "HEAD"}));
  EXPECT_EQ(gits[4].args,
            (std::vector<std::string>{"clone", "--branch", "main",
                                      std::string(settings::kForge) + "/core/tq-catalog.git"}));
  EXPECT_EQ(gits[4].env.at("PWD"), fs::canonical(sandbox.work()).string());
  EXPECT_EQ(gits[5].args, (std::vector<std::string>{"pull"}));
  EXPECT_EQ(gits[5].env.at("PWD"), workFolder(sandbox, "tq-catalog"));
}

// A fresh clone is made at the branch; a folder already there is switched to it
// before the pull.
TEST(BuildService, BranchSelectsTheBranch) {
  struct Case {
    std::vector<std::string> command;
    std::string branch, word;  // as git gets it and as the command line holds it
  };
  const std::vector<std::string> create = {"create", "services"};
  const Case cases[] = {
      {create, "feature/x", "feature/x"},
      {create, "v1.2", "v1.2"},
      {create, "it's", "'it'\\''s'"},
      {{"start"}, "feature/x", "feature/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0] + " -b " + c.branch);
    Sandbox sandbox;
    prepareStart(sandbox);
    fakeHost(sandbox);
    makeRepoFolders(sandbox, {"tq-peer"});
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"-build", "-b", c.branch});

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out.find("ERR"), std::string::npos) << result.out;
    std::vector<std::vector<std::string>> switched, expected;
    for (const auto& call : sandbox.calls("git")) {
      // start's record reads each checkout's commit: "git -C <repo> rev-parse HEAD".
      if (call.args[0] != "pull" && call.args[0] != "-C") switched.push_back(call.args);
    }
    for (const auto& repo : kRepos) {
      if (repo == "tq-peer")
        expected.push_back(
            {"clone", "--branch", c.branch, std::string(settings::kForge) + "/core/tq-peer.git"});
      else
        expected.push_back({"checkout", c.branch, "--"});
    }
    EXPECT_EQ(switched, expected);
    auto lines = sandbox.commandLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), cloneLine("tq-peer", c.word)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), checkoutLine("tq-auth", c.word)), lines.end());
  }
}

// -b and each word of -t reach git and make as values, never as options.
TEST(BuildService, RefusesOptionsForBranchesAndTargets) {
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const Case cases[] = {
      {{"-t", "--eval=$(shell touch PWN)"},
       "invalid value \"--eval=$(shell\" for -t: a make target cannot begin with \"-\""},
      {{"-t", "all -k"}, "invalid value \"-k\" for -t: a make target cannot begin with \"-\""},
      {{"-b", "--upload-pack=touch PWN"},
       "invalid value \"--upload-pack=touch PWN\" for -b: a branch name cannot begin with \"-\""},
      {{"-b", ""}, "invalid value \"\" for -b: a branch name cannot be empty"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"create", "services"}, std::vector<std::string>{"start"}}) {
      SCOPED_TRACE(command[0] + " " + c.options[0] + " " + c.options[1]);
      Sandbox sandbox;
      prepareStart(sandbox);
      fakeHost(sandbox);
      makeRepoFolders(sandbox);
      std::vector<std::string> args = command;
      args.push_back("-build");
      args.insert(args.end(), c.options.begin(), c.options.end());

      RunResult result = sandbox.run(args);

      // start, a sequence, prints its error line alone.
      const std::string help = command[0] == "start" ? "" : helpSection("service");
      EXPECT_EQ(result.out, help + "ERROR " + c.error + "\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(sandbox.work() + "/PWN"));
    }
  }
}

TEST(BuildService, TargetsAreTheWordsOfTheOption) {
  struct Case {
    std::string target;
    std::string line;  // what follows "make "
    std::vector<std::string> makeArgs;
  };
  const Case cases[] = {
      {"all push", "all push", {"all", "push"}},
      {" all\tpush  ", "all push", {"all", "push"}},
      {"deploy", "deploy", {"deploy"}},
      {"", "", {}},
      {"a$(touch${IFS}PWN) b", "'a$(touch${IFS}PWN)' b", {"a$(touch${IFS}PWN)", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Sandbox sandbox;
    fakeHost(sandbox);
    makeRepoFolders(sandbox);

    RunResult result = sandbox.run({"create", "services", "-build", "-t", c.target});

    EXPECT_EQ(result.out.find("ERR"), std::string::npos);
    auto commands = sandbox.commandLines();
    ASSERT_EQ(commands.size(), 6 * kRepos.size());
    EXPECT_EQ(commands[4],
              buildLine("tq-auth", "velmora && export HOST=http://velmora.localhost:80", c.line));
    auto makes = sandbox.calls("make");
    ASSERT_EQ(makes.size(), kRepos.size());
    EXPECT_EQ(makes[0].args, c.makeArgs);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/PWN"));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/tq-auth/PWN"));
  }
}

TEST(BuildService, SettingsComeFromTheValuesFile) {
  struct Case {
    std::string name;
    std::optional<std::string> values;  // dev-values.yaml, none when absent
    std::vector<std::string> args;
    std::string context;  // the kube context kubectl is given
    std::string exports;  // expected text after "export CLUSTER_NAME="
    std::string target;   // expected text after "make "
    std::string clusterName, host, makeArg;
  };
  const Case cases[] = {
      {"no values file",
       std::nullopt,
       {},
       "kind-velmora",
       "velmora && export HOST=http://velmora.localhost:80",
       "all",
       "velmora",
       "http://velmora.localhost:80",
       "all"},
      {"scheme and host missing",
       "clusterName: kc\nhostPort: 80\n",
       {},
       "kind-kc",
       "kc && export HOST=://:80",
       "all",
       "kc",
       "://:80",
       "all"},
      {"spaces trimmed",
       "clusterName:   kc  \nscheme: http\nhost: h\nhostPort: 80\n",
       {},
       "kind-kc",
       "kc && export HOST=http://h:80",
       "all",
       "kc",
       "http://h:80",
       "all"},
      {"hostile values and target",
       "clusterName: a b\nscheme: http;touch pwned\nhost: x$(touch pwned)\nhostPort: 80\n",
       {"-t", "$(touch${IFS}pwned)"},
       "kind-a b",
       "'a b' && export HOST='http;touch pwned'://'x$(touch pwned)':80",
       "'$(touch${IFS}pwned)'",
       "a b",
       "http;touch pwned://x$(touch pwned):80",
       "$(touch${IFS}pwned)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeHost(sandbox);
    makeRepoFolders(sandbox);
    if (c.values) sandbox.writeFile("dev-values.yaml", *c.values);
    std::vector<std::string> args = {"create", "services", "-build"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out.find("ERR"), std::string::npos);
    // A build for the kind cluster reads its commit and asks the registry for its image.
    const bool kind = c.context.starts_with("kind-");
    auto commands = sandbox.commandLines();
    ASSERT_EQ(commands.size(), (kind ? 6 : 3) * kRepos.size());
    EXPECT_EQ(commands[kind ? 4 : 2], buildLine("tq-auth", c.exports, c.target, kind));
    auto views = sandbox.calls("kubectl");
    ASSERT_EQ(views.size(), 3u);  // read once per run
    EXPECT_EQ(views[0].args,
              (std::vector<std::string>{
                  "config", "view", "--raw", "--minify", "--context", c.context, "-o",
                  "jsonpath={.clusters[0].cluster.certificate-authority-data}"}));
    auto makes = sandbox.calls("make");
    ASSERT_EQ(makes.size(), kRepos.size());
    EXPECT_EQ(makes[0].env.at("CLUSTER_NAME"), c.clusterName);
    EXPECT_EQ(makes[0].env.at("HOST"), c.host);
    EXPECT_EQ(makes[0].args, (std::vector<std::string>{c.makeArg}));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/tq-auth/pwned"));
  }
}

TEST(BuildService, FailuresAndWhatTheyStop) {
  const std::string exports = "velmora && export HOST=http://velmora.localhost:80";
  auto built = [&](const std::string& repo) {
    return std::vector<std::string>{
        "Repository '" + repo + "' now exists. Pulling latest changes...",
        "Build '" + repo + "'..."};
  };
  auto ran = [&](const std::string& repo) {
    std::vector<std::string> lines = {checkoutLine(repo), pullLine(repo)};
    for (const auto& line : builtLines(repo, exports, "all")) lines.push_back(line);
    return lines;
  };
  auto failedBuild = [&](const std::string& repo) {
    std::vector<std::string> lines = ran(repo);
    lines.pop_back();
    return lines;
  };
  struct Case {
    std::string name;
    std::string git, make;             // fake bodies; "" keeps fakeHost's
    std::vector<std::string> missing;  // repository folders left out
    size_t reposDone;                  // repositories pulled and built before the failure
    std::vector<std::string> tailOut, tailCommands;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"third build fails",
       "",
       "case \"$PWD\" in */tq-datacenter) exit 2 ;; esac\n",
       {},
       2,
       {built("tq-datacenter")[0], built("tq-datacenter")[1], "ERR exit status 2"},
       failedBuild("tq-datacenter"),
       "exit status 2"},
      {"second clone fails",
       "[ \"$1\" = clone ] && exit 128\nexit 0\n",
       "",
       {"tq-catalog"},
       1,
       {"Cloning repository: tq-catalog"},
       {cloneLine("tq-catalog")},
       "exit status 128"},
      {"unknown branch",
       "[ \"$1\" = checkout ] && exit 1\nexit 0\n",
       "",
       {},
       0,
       {built("tq-auth")[0]},
       {checkoutLine("tq-auth")},
       "exit status 1"},
      {"unknown branch at the clone",
       "[ \"$1\" = clone ] && exit 128\nexit 0\n",
       "",
       {"tq-auth"},
       0,
       {"Cloning repository: tq-auth"},
       {cloneLine("tq-auth")},
       "exit status 128"},
      {"pulls fail", "[ \"$1\" = pull ] && exit 1\nexit 0\n", "", {}, kRepos.size(), {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeHost(sandbox);
    if (!c.git.empty()) sandbox.fakeScript("git", kRevParse + c.git);
    if (!c.make.empty()) sandbox.fakeScript("make", c.make);
    makeRepoFolders(sandbox, c.missing);

    RunResult result = sandbox.run({"create", "services", "-build"});

    std::vector<std::string> out, commands;
    for (size_t i = 0; i < c.reposDone; ++i) {
      for (auto& line : built(kRepos[i])) out.push_back(line);
      for (auto& line : ran(kRepos[i])) commands.push_back(line);
    }
    out.insert(out.end(), c.tailOut.begin(), c.tailOut.end());
    commands.insert(commands.end(), c.tailCommands.begin(), c.tailCommands.end());
    std::string expected = joinLines(out);
    if (!c.error.empty()) expected += helpSection("service") + "ERROR " + c.error + "\n";
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(sandbox.commandLines(), commands);
  }
}

// The client key the builds get is read by the program, passed in make's
// environment, never in a command line, and masked wherever a build prints it.
TEST(BuildService, ClientKeyIsPassedInTheEnvironmentAndMasked) {
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    Sandbox sandbox;
    fakeHost(sandbox);
    makeRepoFolders(sandbox);
    sandbox.fakeScript("make", "echo \"key: $KUBE_DATA cert: $KUBE_CERT\" >&2\n");

    RunResult result = sandbox.run({"create", "services", "-build", "-j", jobs});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.find("KEY-DATA"), std::string::npos) << result.err;
    const std::string prefix = jobs == "1" ? "" : "[tq-auth] ";
    EXPECT_NE(result.err.find(prefix + "key: *** cert: CERT-DATA\n"), std::string::npos)
        << result.err;
    const std::string log = readRunLog(sandbox);
    EXPECT_EQ(log.find("KEY-DATA"), std::string::npos) << log;
    EXPECT_NE(log.find("  key: *** cert: CERT-DATA\n"), std::string::npos) << log;
    EXPECT_NE(log.find("command: kubectl config view --raw --minify --context kind-velmora -o "
                       "'jsonpath={.users[0].user.client-key-data}'\n"),
              std::string::npos)
        << log;
    for (const auto& line : sandbox.commandLines())
      EXPECT_EQ(line.find("KEY-DATA"), std::string::npos) << line;
    // Read once for the whole run, each field on its own.
    EXPECT_EQ(sandbox.calls("kubectl").size(), 3u);
    auto makes = sandbox.calls("make");
    ASSERT_EQ(makes.size(), kRepos.size());
    for (const auto& make : makes) EXPECT_EQ(make.env.at("KUBE_DATA"), "KEY-DATA");
  }
}

// A git whose HEAD of each repository is the commit in <root>/commits/<repository>
// (kFakeCommit without one), with changes in its work tree when <root>/dirty/<repository> is there.
constexpr const char* kGitCommits = R"sh(if [ "$1 $3 $4" = '-C rev-parse HEAD' ]; then
  cat "@root@/commits/$2" 2>/dev/null || echo @commit@
elif [ "$1 $3 $4" = '-C status --porcelain' ]; then
  [ -e "@root@/dirty/$2" ] && echo ' M main.go'
fi
exit 0
)sh";

// A registry that holds no image (its manifests unknown), and a docker that has
// the image of every build unless <root>/no-image is there.
constexpr const char* kEmptyRegistry = "[[ \"$*\" == */manifests/* ]] && exit 22\nexit 0\n";
constexpr const char* kDockerImages =
    "[ \"$1 $2\" = 'image inspect' ] && [ -e '@root@/no-image' ] && exit 1\nexit 0\n";

// A host whose builds leave their image in docker for tq-k8s to push.
void fakeBuildHost(Sandbox& sandbox) {
  fakeHost(sandbox);
  makeRepoFolders(sandbox);
  sandbox.fakeScript("git", filledIn(kGitCommits, {{"commit", kFakeCommit}}));
  sandbox.fakeScript("curl", kEmptyRegistry);
  sandbox.fakeScript("docker", kDockerImages);
}

std::string builtImagesFile(const Sandbox& sandbox, const std::string& cluster = "velmora") {
  return sandbox.home() + "/.local/state/tq-k8s/built-images/" + cluster + ".yaml";
}

// The image in `file`'s section `section`; "" when it names none.
std::string builtImage(const std::string& file, const std::string& section) {
  return readYaml(file).value[section]["image"].text();
}

// Each image the registry lacks is pushed once, its tag in the push's environment;
// the makes get the contract's variables; the file of built images names the
// images of the services the release runs, private.
TEST(BuildImages, EachBuildIsPushedOnceAndRecorded) {
  Sandbox sandbox;
  fakeBuildHost(sandbox);
  sandbox.writeFile("../dirty/tq-peer", "");

  RunResult result = sandbox.run({"create", "services", "-build"});

  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<std::string> pushed;
  for (const auto& call : sandbox.calls("docker")) {
    if (call.args[0] != "push") continue;
    pushed.push_back(call.args[1] + " " + call.env.at("IMAGE_TAG"));
  }
  std::vector<std::string> expected;
  for (const auto& repo : kRepos)
    expected.push_back("localhost:5001/" + repo + ":" + std::string(kFakeCommit) +
                       (repo == "tq-peer" ? "-dirty" : "") + " " + kFakeCommit +
                       (repo == "tq-peer" ? "-dirty" : ""));
  EXPECT_EQ(pushed, expected);
  const auto lines = sandbox.commandLines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "docker push localhost:5001/tq-auth:\"$IMAGE_TAG\""),
      lines.end());
  EXPECT_NE(result.out.find("Push 'localhost:5001/tq-auth:" + std::string(kFakeCommit) + "'...\n"),
            std::string::npos)
      << result.out;
  for (const auto& make : sandbox.calls("make")) {
    const std::string repo = fs::path(make.env.at("PWD")).filename();
    EXPECT_EQ(make.env.at("IMAGE_TAG"),
              std::string(kFakeCommit) + (repo == "tq-peer" ? "-dirty" : ""));
  }

  const std::string file = builtImagesFile(sandbox);
  EXPECT_EQ(modeOf(file), 0600u);
  const std::string text = readText(file);
  const std::string tag = kFakeCommit;
  const std::map<std::string, std::string> sections = {{"tqAuth", "tq-auth:" + tag},
                                                       {"tqCatalog", "tq-catalog:" + tag},
                                                       {"tqDatacenter", "tq-datacenter:" + tag},
                                                       {"tqDiscovery", "tq-schedulerd:" + tag},
                                                       {"tqFront", "tq-front:" + tag},
                                                       {"tqPeer", "tq-peer:" + tag + "-dirty"},
                                                       {"tqScheduler", "tq-scheduler:" + tag},
                                                       {"tqSchedulerd", "tq-schedulerd:" + tag},
                                                       {"tqShared", "tq-shared:" + tag},
                                                       {"tqWorkflow", "tq-workflow:" + tag},
                                                       {"tqWorkspace", "tq-workspace:" + tag}};
  YamlNode values = readYaml(text).value;
  EXPECT_EQ(values.size(), sections.size()) << text;
  for (const auto& [section, image] : sections) {
    SCOPED_TRACE(section);
    EXPECT_EQ(values[section].size(), 1u);
    EXPECT_EQ(builtImage(text, section), "localhost:5001/" + image);
  }
}

// An image the build neither pushed nor left in docker fails the build, naming it.
TEST(BuildImages, NoImageIsABuildFailure) {
  Sandbox sandbox;
  fakeBuildHost(sandbox);
  sandbox.writeFile("../no-image", "");
  RunResult result = sandbox.run({"create", "services", "-build"});
  const std::string error = "no image localhost:5001/tq-auth:" + std::string(kFakeCommit) +
                            ": the build neither pushed it to the registry nor left it in docker "
                            "(its make is to build $IMAGE:$IMAGE_TAG)";
  EXPECT_TRUE(result.out.ends_with("ERR " + error + "\n" + helpSection("service") + "ERROR " +
                                   error + "\n"))
      << result.out;
  EXPECT_EQ(sandbox.calls("make").size(), 1u);
  EXPECT_FALSE(fs::exists(builtImagesFile(sandbox)));
}

// What git gives that is no commit, and a registry port 5000, stop the builds.
TEST(BuildImages, RefusesWhatNamesNoImage) {
  struct Case {
    std::string name, values, git, error;
    size_t makes;
  };
  const Case cases[] = {
      {"no commit", "", "exit 0\n",
       "the commit of tq-auth is unknown: git rev-parse HEAD gave \"\"", 0},
      {"the in-cluster registry's port", "clusterName: velmora\nhostPort: 80\nregistryPort: 5000\n",
       "",
       "./dev-values.yaml: registryPort: 5000 is the in-cluster registry's (the node's "
       "localhost:5000 mirror); choose another, such as 5001",
       0},
      {"no port", "clusterName: velmora\nhostPort: 80\nregistryPort: x1\n", "",
       "./dev-values.yaml: registryPort: \"x1\" is not a port number (1 to 65535)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeBuildHost(sandbox);
    if (!c.git.empty()) sandbox.fakeScript("git", c.git);
    if (!c.values.empty()) sandbox.writeFile("dev-values.yaml", c.values);
    RunResult result = sandbox.run({"create", "services", "-build"});
    EXPECT_TRUE(result.out.ends_with("ERROR " + c.error + "\n")) << result.out;
    EXPECT_EQ(sandbox.calls("make").size(), c.makes);
  }
}

// The release command names the file of built images after the release's values
// file, on the kind cluster only.
TEST(BuildImages, ReleaseCommandsPassTheBuiltImagesAfterTheValuesFile) {
  Sandbox sandbox;
  fakeBuildHost(sandbox);
  makeValuesFile(sandbox);
  sandbox.makeKubeFolder("");
  RunResult none = sandbox.run({"upgrade", "helm"});
  ASSERT_EQ(none.status, 0) << none.out;
  ASSERT_EQ(sandbox.run({"create", "services", "-build"}).status, 0);
  ASSERT_EQ(sandbox.run({"upgrade", "helm"}).status, 0);
  std::vector<std::string> releases;
  for (const auto& line : sandbox.commandLines())
    if (line.starts_with("helm upgrade dev ")) releases.push_back(line);
  EXPECT_EQ(
      releases,
      (std::vector<std::string>{
          "helm upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml "
          "--kube-context kind-velmora --wait --timeout 10m",
          "helm upgrade dev ./velmora-chart -n dev --create-namespace -f ./dev-values.yaml -f "
          "~/.local/state/tq-k8s/built-images/velmora.yaml --kube-context kind-velmora --wait "
          "--timeout 10m"}));
}

// Real Helm renders the release on the values the program passes: the built
// services' Deployments run the built images (the discovery service the
// schedulerd image), and a new commit of one repository changes its Deployment alone.
class BuiltImagesRender : public testing::TestWithParam<std::string>, public WithHelm {
 protected:
  void SetUp() override { findHelm(GetParam()); }

  // Each Deployment's name and image, as helm renders the release from the values
  // files the last release command of `sandbox` was given.
  std::map<std::string, std::string> deployedImages(const Sandbox& sandbox) {
    std::vector<std::string> argv = {helm_, "template", "dev", chartWorkspace().platformChart,
                                     "-n",  "dev"};
    const auto calls = sandbox.calls("helm");
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      if (call->args[0] != "upgrade") continue;
      for (size_t i = 0; i + 1 < call->args.size(); ++i) {
        if (call->args[i] != "-f") continue;
        const fs::path file = call->args[i + 1];
        argv.insert(argv.end(),
                    {"-f", file.is_absolute() ? file.string()
                                              : (fs::path(sandbox.work()) / file).string()});
      }
      break;
    }
    Render render = runTemplate(argv);
    EXPECT_FALSE(render.run.error) << render.run.errors;
    std::map<std::string, std::string> images;
    for (const auto& deployment : ownObjects(render, "Deployment", "tq-"))
      images[deployment["metadata"]["name"].text()] =
          deployment["spec"]["template"]["spec"]["containers"][size_t{0}]["image"].text();
    return images;
  }
};

TEST_P(BuiltImagesRender, DeploymentsRunTheBuiltImages) {
  Sandbox sandbox;
  fakeBuildHost(sandbox);
  makeValuesFile(sandbox);
  sandbox.makeKubeFolder("");
  ASSERT_EQ(sandbox.run({"create", "services", "-build"}).status, 0);
  ASSERT_EQ(sandbox.run({"upgrade", "helm"}).status, 0);
  const std::string tag = kFakeCommit;
  std::map<std::string, std::string> expected;
  for (const std::string svc : {"auth", "catalog", "datacenter", "front", "peer", "scheduler",
                                "schedulerd", "shared", "workflow", "workspace"})
    expected["dev-tq-" + svc] = "localhost:5001/tq-" + svc + ":" + tag;
  expected["dev-tq-discovery"] = "localhost:5001/tq-schedulerd:" + tag;
  const auto first = deployedImages(sandbox);
  EXPECT_EQ(first, expected);

  // A new commit of tq-auth: rebuilt and pushed, its Deployment alone changes.
  const std::string next = "89abcdef0123456789abcdef0123456789abcdef";
  sandbox.writeFile("../commits/tq-auth", next + "\n");
  const size_t pushesBefore = sandbox.calls("docker").size();
  ASSERT_EQ(sandbox.run({"create", "services", "-build"}).status, 0);
  ASSERT_EQ(sandbox.run({"upgrade", "helm"}).status, 0);
  bool pushedAuth = false;
  const auto docker = sandbox.calls("docker");
  for (size_t i = pushesBefore; i < docker.size(); ++i)
    if (docker[i].args[0] == "push" && docker[i].args[1] == "localhost:5001/tq-auth:" + next &&
        docker[i].env.at("IMAGE_TAG") == next)
      pushedAuth = true;
  EXPECT_TRUE(pushedAuth);
  expected["dev-tq-auth"] = "localhost:5001/tq-auth:" + next;
  EXPECT_EQ(deployedImages(sandbox), expected);
}

INSTANTIATE_TEST_SUITE_P(Helm, BuiltImagesRender, testing::Values("v3", "v4"), helmVersionName);

TEST(BuildService, OffWithoutTheBuildSwitch) {
  Sandbox sandbox;
  RunResult result = sandbox.run({"create", "services", "-build=false"});
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(sandbox.commandLines().empty());
}

}  // namespace

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The build's command lines of `repo` (its checkout, pull and make), from `lines` in order.
std::vector<std::string> linesOf(const std::vector<std::string>& lines, const std::string& repo) {
  std::vector<std::string> own;
  for (const auto& line : lines)
    if (line.starts_with("cd " + repo + " ")) own.push_back(line);
  return own;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Builds side by side run what one at a time runs, each repository's steps in
// their order; -j 1 is the build one at a time, line for line.
TEST(ParallelBuild, RunsTheSameCommandsEachRepositoryInOrder) {
  Sandbox sequential;
  fakeHost(sequential);
  makeRepoFolders(sequential);
  RunResult one = sequential.run({"create", "services", "-build", "-j", "1"});
  std::vector<std::string> out;
  for (const auto& repo : kRepos) {
    out.push_back("Repository '" + repo + "' now exists. Pulling latest changes...");
    out.push_back("Build '" + repo + "'...");
  }
  EXPECT_EQ(one.out, joinLines(out));
  const std::vector<std::string> commands = sequential.commandLines();

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "services", "-build", "-j", "12"},
        {"create", "services", "-build", "-j=4"},
        {"create", "services", "-j", "0", "-build"},
        {"start", "-build", "-j", "12"}}) {
    SCOPED_TRACE(args[0] + " " + args[args.size() - 1]);
    Sandbox sandbox;
    fakeHost(sandbox);
    makeRepoFolders(sandbox);
    prepareStart(sandbox);
    RunResult result = sandbox.run(args);
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> lines = sandbox.commandLines();
    if (args[0] == "start") {
      std::erase_if(lines, [](const std::string& line) { return !line.starts_with("cd tq-"); });
    } else {
      EXPECT_EQ(sorted(lines), sorted(commands));
      EXPECT_EQ(sorted(splitLines(result.out)), sorted(out));
    }
    for (const auto& repo : kRepos)
      EXPECT_EQ(linesOf(lines, repo), linesOf(commands, repo)) << repo;
  }
}

// After the first failure no repository starts; those running finish; the
// failure is reported as one at a time reports it, its ERROR naming the repository.
TEST(ParallelBuild, FirstFailureStopsNewStartsAndIsReported) {
  Sandbox sandbox;
  fakeHost(sandbox);
  makeRepoFolders(sandbox);
  // The others run on for a second after the third has failed.
  sandbox.fakeScript("make",
                     "case \"$PWD\" in */tq-datacenter) touch '@root@/failed'; exit 2 ;; esac\n"
                     "until [ -e '@root@/failed' ]; do sleep 0.05; done; sleep 1\n");

  RunResult result = sandbox.run({"create", "services", "-build", "-j", "4"});

  const std::vector<std::string> started = {"tq-auth", "tq-catalog", "tq-datacenter", "tq-front"};
  std::vector<std::string> repos;
  for (const auto& call : sandbox.calls("make"))
    repos.push_back(fs::path(call.env.at("PWD")).filename());
  EXPECT_EQ(sorted(repos), started);
  EXPECT_EQ(result.out.find("tq-monitord"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("ERR exit status 2\n" + helpSection("service") +
                                   "ERROR tq-datacenter: exit status 2\n"))
      << result.out;
}

// Lines that twelve builds write on standard error at once stay whole, each
// prefixed with its repository; the log keeps each repository's commands together.
TEST(ParallelBuild, ErrorLinesStayWholeAndPrefixedLogEntriesTogether) {
  Sandbox sandbox;
  fakeHost(sandbox);
  makeRepoFolders(sandbox);
  sandbox.fakeScript("make",
                     "repo=${PWD##*/}; pad=$(printf '%0300d' 0)\n"
                     "for ((i = 0; i < 200; i++)); do echo \"line $i of $repo $pad\" >&2; done\n"
                     "exit 1\n");

  RunResult result = sandbox.run({"create", "services", "-build", "-j", "12"});

  std::map<std::string, int> counts;
  static const std::regex line("\\[(tq-[a-z]+)\\] line [0-9]+ of (tq-[a-z]+) 0{300}");
  for (const auto& text : splitLines(result.err)) {
    if (text.starts_with("Log: ")) continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text.substr(0, 80);
    EXPECT_EQ(match[1], match[2]);
    ++counts[match[1]];
  }
  EXPECT_EQ(counts.size(), 12u);
  for (const auto& [repo, count] : counts) EXPECT_EQ(count, 200) << repo;

  const std::string logPath = splitLines(result.err).back().substr(5);
  std::vector<std::string> order;  // the repository of each logged command, in log order
  for (const auto& text : splitLines(readText(logPath)))
    if (text.starts_with("command: cd ")) order.push_back(text.substr(12, text.find(' ', 12) - 12));
  ASSERT_EQ(order.size(), 36u);
  for (size_t i = 0; i < order.size(); i += 3) {
    EXPECT_EQ(order[i + 1], order[i]);
    EXPECT_EQ(order[i + 2], order[i]);
  }
}

TEST(ParallelBuild, RefusesANumberOfJobsThatIsNoNumber) {
  for (const std::string jobs : {"x", "-1", "", "1.5", "12 ", "9999999999"}) {
    SCOPED_TRACE(jobs);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "services", "-build", "-j", jobs},
          {"start", "-build", "-j", jobs}}) {
      Sandbox sandbox;
      makeValuesFile(sandbox);
      RunResult result = sandbox.run(args);
      EXPECT_TRUE(result.out.ends_with("ERROR invalid value " + quote(jobs) +
                                       " for -j: not a number of builds at once\n"))
          << result.out;
      EXPECT_TRUE(sandbox.commandLines().empty());
    }
  }
}

}  // namespace

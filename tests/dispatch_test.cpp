#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/text.h"

namespace {

bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const std::string kRelease = " ./velmora-chart -n ";
// The kube context every helm command names: the default values' kind cluster.
const std::string kContext = " --kube-context kind-velmora --wait --timeout 10m";

// Which words the option parser reads: a command line the run must have
// produced shows the values it got.
TEST(OptionWindow, DecidesWhichOptionsCount) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    int status = 0;
  };
  const Case cases[] = {
      {{"stop", "-r", "prod"}, "helm uninstall prod -n dev --kube-context kind-velmora"},
      {{"stop", "-n", "ns1", "-r", "prod", "x", "-r", "other"}, "", 2},
      // -n takes "-x" as its value, which is no namespace name: refused.
      {{"delete", "helm", "-n", "-x"}, "", 1},
      {{"delete", "helm", "-r", "a", "-r", "prod"},
       "helm uninstall prod -n dev --kube-context kind-velmora"},
      {{"delete", "helm", "-n="}, "", 1},
      {{"delete", "helm", "foo", "-r", "x"}, "", 2},
      {{"delete", "helm", "foo", "-h"}, "", 2},
      {{"delete", "helm", "--", "-r", "x"}, "", 2},
      {{"delete", "helm", "-r", "prod", "--"},
       "helm uninstall prod -n dev --kube-context kind-velmora"},
      {{"delete", "-r", "prod", "helm"}, "", 2},
      // The k3s and helm install scripts cannot be fetched.
      {{"install", "-a", "arm64"}, "sudo chmod +x ./kind-linux-arm64", 1},
      {{"install", "all", "-a", "arm64"}, "sudo chmod +x ./kind-linux-arm64", 1},
      {{"install", "kind", "-a", "arm64"}, "sudo chmod +x ./kind-linux-arm64"},
      {{"install", "kind", "-v="}, "GOARCH=amd64 GOOS=linux go install sigs.k8s.io/kind@latest"},
      {{"start", "-build", "false", "-r", "prod"}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    makeValuesFile(sandbox);
    sandbox.makeKubeFolder();
    // A kind download that checks out, so the install goes on to chmod.
    const std::string kind = "https://kind.sigs.k8s.io/dl/v0.31.0/kind-linux-";
    std::string sum = "6667b2d1aab6a00caa5aee5af8ad9f1465e567abf1c209d15727d57b3e8f6e5f";
    fakeDownloads(sandbox, {{kind + "amd64", "data\n"},
                            {kind + "amd64.sha256sum", sum + "  kind-linux-amd64\n"},
                            {kind + "arm64", "data\n"},
                            {kind + "arm64.sha256sum", sum + "  kind-linux-arm64\n"}});
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, c.status);
    auto lines = sandbox.commandLines();
    if (c.line.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{});
      // An unknown command prints the full help; an unread word nothing.
      if (!result.out.empty() && c.status == 2) {
        EXPECT_EQ(result.out, helpSection("full"));
      }
    } else {
      EXPECT_TRUE(holds(lines, c.line)) << joinLines(lines);
    }
  }
}

// A word the options leave unread stops the run before anything runs, naming
// the word and what was likely meant; a switch never takes the next word.
TEST(OptionWindow, UnreadWordsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"stop", "prod"}, "tq-k8s: unexpected word \"prod\" after stop (did you mean -r prod?)"},
      {{"start", "-build", "false"},
       "tq-k8s: unexpected word \"false\" after start (did you mean -build=false?)"},
      {{"create", "helm", "prod", "-r", "prod", "-n", "prod", "-dry-run"},
       "tq-k8s: unexpected word \"prod\" after create helm (did you mean -r prod?)"},
      {{"install", "k3s", "now"}, "tq-k8s: unexpected word \"now\" after install k3s"},
      {{"stop", "--", "-dry-run=true"}, "tq-k8s: unexpected word \"-dry-run=true\" after stop"},
      {{"doctor", "Prod!"}, "tq-k8s: unexpected word \"Prod!\" after doctor"},
      {{"delete", "cluster", "a\nb"}, "tq-k8s: unexpected word \"a\\nb\" after delete cluster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    makeValuesFile(sandbox);
    sandbox.makeKubeFolder("");
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(sandbox.calls().empty());
  }
}

// install takes k3s, helm, kind, all or no target word: any other word is an
// unknown command (it would install all three, k3s's data removed, for a typo).
TEST(OptionWindow, InstallTakesOnlyItsTargetWords) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"install", "hlem"},
       "tq-k8s: unknown command \"install hlem\" (did you mean \"install helm\"?)"},
      {{"install", "now", "-a", "arm64"}, "tq-k8s: unknown command \"install now\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err + "\n");
    EXPECT_EQ(result.out, helpSection("full"));
    EXPECT_TRUE(sandbox.calls().empty());
  }
}

// A text option that took the dry-run switch as its value would run for real:
// the run is refused before anything runs.
TEST(OptionWindow, ADryRunSwitchTakenAsAValueIsAUsageError) {
  const std::vector<std::vector<std::string>> commands = {
      {"stop", "-n", "-dry-run"},
      {"stop", "-f", "--dry-run"},
      {"delete", "db", "-M", "-dry-run=true"},
      {"up", "-r", "--dry-run=1"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(joinLines(args));
    Sandbox sandbox;
    makeValuesFile(sandbox);
    RunResult result = sandbox.run(args);
    EXPECT_EQ(result.status, 2);
    const std::string option = args[args.size() - 2];
    EXPECT_EQ(result.err, "tq-k8s: " + option + " took " + quote(args.back()) +
                              " as its value: give " + option + " a value before it\n");
    EXPECT_TRUE(sandbox.calls().empty());
  }
}

// A leading "~" of the folder reaches the commands as the home folder, as bash
// would expand it at the start of the word.
TEST(OptionValues, FolderTildeIsTheHomeFolder) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // with <home> for the home folder
  };
  const std::string upgrade = "helm upgrade dev ./velmora-chart -n dev --create-namespace -f ";
  const Case cases[] = {
      {{"upgrade", "helm", "-f", "~/vals"}, upgrade + "<home>/vals/dev-values.yaml" + kContext},
      {{"upgrade", "helm", "-f=~/vals"}, upgrade + "<home>/vals/dev-values.yaml" + kContext},
      {{"upgrade", "helm", "-f", "~"}, upgrade + "<home>/dev-values.yaml" + kContext},
      {{"upgrade", "helm", "-f", "~x/vals"}, upgrade + "'~x/vals'/dev-values.yaml" + kContext},
      {{"upgrade", "helm", "-f", "a/~/b"}, upgrade + "'a/~/b'/dev-values.yaml" + kContext},
      {{"create", "db", "-f", "~/seed"},
       "kubectl cp -n dev --context kind-velmora <home>/seed/a.json \":/tmp/a.json\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    sandbox.writeFile("../home/seed/a.json", "[]\n");
    sandbox.run(c.args);
    std::string line = c.line;
    if (size_t at = line.find("<home>"); at != std::string::npos)
      line.replace(at, 6, sandbox.home());
    auto lines = sandbox.commandLines();
    EXPECT_TRUE(holds(lines, line)) << joinLines(lines);
  }
}

// A command line too long for bash runs nothing and says so; the step then
// fails like any other: the entry stops or goes on as it does for that step.
TEST(OptionValues, CommandLinesTooLongAreRefusedNotDropped) {
  const size_t limit = static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 32;
  // Fits in one argument of tq-k8s, not in a command line beside other words.
  const std::string big(limit - 20, '7');
  const std::string tail = " bytes, at most " + std::to_string(limit - 1) + "): ";
  auto refused = [&](const std::string& line) {
    return "command line too long (N" + tail + (line + big).substr(0, 60) + "...";
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string values;  // dev-values.yaml, "" for none
    std::string out;     // with "N" for the size of the refused line
    std::vector<std::string> lines;
  };
  // The registry's container is named after the cluster.
  const std::string inspection = refused(
      "docker inspect -f '{{.State.Status}} {{.Config.Image}}{{range $port, $bindings := "
      ".HostConfig.PortBindings}}{{range $bindings}} {{$port}}={{.HostIp}}:{{.HostPort}}{{end}}"
      "{{end}}' c");
  const std::string registryRun =
      refused("docker run -d --restart=always -p 127.0.0.1:5001:5000 --network bridge --name c");
  const std::string download =
      refused("curl --proto '=https' --proto-redir '=https' -fLo kind-linux-amd64 ");
  const std::string notDownloaded =
      "kind-linux-amd64 not downloaded, or not the file its published checksum names: ";
  const Case cases[] = {
      {"step whose failure is ignored, then one that stops the entry",
       {"create", "cluster"},
       "clusterName: c" + big + "\nhostPort: 80\n",
       inspection + "\n" + registryRun + "\n" + helpSection("cluster") + "ERROR " + registryRun +
           "\n",
       {}},
      {"step that stops the entry",
       {"install", "kind", "-v", big},
       "",
       download + "\n" + helpSection("kind") + "ERROR " + notDownloaded + download + "\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.makeKubeFolder();
    if (!c.values.empty()) sandbox.writeFile("dev-values.yaml", c.values);

    RunResult result = sandbox.run(c.args);

    EXPECT_EQ(
        std::regex_replace(result.out, std::regex("too long \\(\\d+ bytes"), "too long (N bytes"),
        c.out);
    std::vector<std::string> lines = sandbox.commandLines();
    EXPECT_EQ(lines, c.lines);
  }
}

// Every command that reads -r takes only a Helm release name, and refuses
// another before anything runs, quoting it.
TEST(OptionValues, ReleaseNamesAreChecked) {
  const std::string reason =
      " for -r: a release name is lower-case letters, digits and \"-\", beginning and ending "
      "with a letter or digit, at most 53 characters\n";
  struct Case {
    std::vector<std::string> command;
    std::string section;  // the help section printed before the error
  };
  const Case commands[] = {
      {{"create", "values"}, "values"},
      {{"create", "helm"}, "helm"},
      {{"upgrade", "helm"}, "helm"},
      {{"delete", "helm"}, "helm"},
      {{"create", "cluster"}, "cluster"},
      {{"delete", "cluster"}, "cluster"},
      {{"create", "db"}, "db"},
      {{"upgrade", "db"}, "db"},
      {{"delete", "db"}, "db"},
      {{"create", "services", "-build"}, "service"},
      {{"create", "services"}, "service"},
      {{"start"}, "full"},
      {{"stop"}, "full"},
  };
  const std::string names[] = {
      "../escaped", "", "Dev", std::string(54, 'a'), "{{.}}", "a b", "-x", "a-", "a.b", "a_b",
  };
  auto expectRefused = [&](const Case& c, const std::string& name) {
    SCOPED_TRACE(joinLines(c.command) + " -r " + name);
    Sandbox sandbox;
    sandbox.makeKubeFolder();
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"-r", name});
    RunResult result = sandbox.run(args);
    // start and stop print the ERROR line alone.
    const std::string help = c.section == "full" ? "" : helpSection(c.section);
    EXPECT_EQ(result.out, help + "ERROR invalid value " + quote(name) + reason);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
    EXPECT_EQ(sandbox.calls().size(), 0u);
    EXPECT_EQ(namesIn(sandbox.work()), std::vector<std::string>{});
  };
  for (const Case& c : commands) expectRefused(c, "../escaped");
  for (const std::string& name : names) expectRefused(commands[0], name);

  for (const std::string& name :
       std::vector<std::string>{"a", "9", "r1-prod", std::string(53, 'z')}) {
    SCOPED_TRACE(name);
    Sandbox sandbox;
    RunResult result = sandbox.run({"create", "values", "-r", name});
    EXPECT_EQ(result.out,
              "Rendered ./" + name + "-values.yaml from assets/values.yaml.template using \n");
    EXPECT_EQ(namesIn(sandbox.work()), std::vector<std::string>{name + "-values.yaml"});
  }
}

// What a script sees of each command: the exit status, the last lines on
// standard output and what goes to standard error, for the host tools' outcomes.
TEST(Dispatcher, ExitStatusTellsFailureFromSuccess) {
  const std::string kind = "https://kind.sigs.k8s.io/dl/v0.31.0/kind-linux-amd64";
  auto nothing = [](Sandbox&) {};
  auto failing = [](std::vector<std::string> tools) {
    return [tools](Sandbox& sandbox) {
      for (const auto& tool : tools) sandbox.fake(tool, 1);
    };
  };
  // The step lines of start on such a host, its times hidden.
  const std::string kTeardown =
      "[1/6] delete helm dev\n[1/6] done in # s\n[2/6] delete cluster velmora\n[2/6] done in # s\n";
  const std::string kUpToCluster =
      "[3/6] create k3s\n[3/6] done in # s\n[4/6] create cluster velmora\n";
  const std::string kClusterDone = "[4/6] done in # s\n";
  const std::string kServicesAndHelm =
      "[5/6] create services\n[5/6] done in # s\n[6/6] create helm dev\n";
  // A host on which start gets as far as the tools let it.
  auto host = [](void (*more)(Sandbox&)) {
    return [more](Sandbox& sandbox) {
      sandbox.makeKubeFolder("");
      makeValuesFile(sandbox);
      fakeGitClones(sandbox);
      fakeDownloads(sandbox, {});
      more(sandbox);
    };
  };
  const std::string full = helpSection("full");
  struct Case {
    std::vector<std::string> args;
    std::function<void(Sandbox&)> setUp;
    int status;
    std::string tail;  // the end of standard output
    std::string err;
  };
  const Case cases[] = {
      {{"create", "helm"},
       [](Sandbox& sandbox) {
         sandbox.fakeScript("helm", "[ \"$1 $3\" = 'upgrade dev' ] && exit 1\nexit 0\n");
       },
       1,
       helpSection("helm") + "ERROR exit status 1\n",
       ""},
      {{"delete", "cluster"},
       failing({"kind"}),
       1,
       helpSection("cluster") + "ERROR kind get clusters: exit status 1\n",
       ""},
      {{"delete", "db"}, failing({"kubectl"}), 1, helpSection("db") + "ERROR exit status 1\n", ""},
      {{"upgrade", "helm"},
       failing({"helm"}),
       1,
       helpSection("helm") + "ERROR exit status 1\n",
       ""},
      {{"create", "values", "-c", "missing.env"},
       nothing,
       1,
       helpSection("values") + "ERROR open missing.env: No such file or directory\n",
       ""},
      {{"install", "kind"},
       [kind](Sandbox& sandbox) {
         fakeDownloads(sandbox,
                       {{kind, "data\n"}, {kind + ".sha256sum", sha256Of("other\n") + "  x\n"}});
       },
       1,
       helpSection("kind") +
           "ERROR kind-linux-amd64 not downloaded, or not the file its published checksum names: "
           "exit status 1\n",
       "sha256sum: WARNING: 1 computed checksum did NOT match\n"},
      // Nothing can be fetched: k3s stops first, kind and helm are still tried.
      {{"install"},
       [](Sandbox& sandbox) { fakeDownloads(sandbox, {}); },
       1,
       "ERROR install k3s: exit status 22\n",
       "[1/3] install k3s\n[1/3] failed after # s: exit status 22\n[2/3] install kind\n"
       "[2/3] failed after # s: kind-linux-amd64 not downloaded, or not the file its published "
       "checksum names: exit status 22\n"
       "[3/3] install helm\n[3/3] failed after # s: helm-v4.2.4-linux-amd64.tar.gz not "
       "downloaded, or not the file its published checksum names: exit status 22\n"},
      {{"start"},
       host([](Sandbox&) {}),
       0,
       "",
       kTeardown + kUpToCluster + kClusterDone + kServicesAndHelm + "[6/6] done in # s\n" +
           "started dev in # s: http://velmora.localhost (tq-k8s status -r dev shows its state)\n"},
      {{"start"},
       host([](Sandbox& sandbox) { sandbox.fake("kind", 1); }),
       1,
       "exit status 1\nERROR create cluster: exit status 1\n",
       "[1/6] delete helm dev\n[1/6] done in # s\n[2/6] delete cluster velmora\n"
       "[2/6] failed after # s: kind get clusters: exit status 1\n" +
           kUpToCluster + "[4/6] failed after # s: exit status 1\n"},
      {{"start"},
       host([](Sandbox& sandbox) {
         sandbox.fakeScript("helm", "[ \"$1 $3\" = 'upgrade dev' ] && exit 1\nexit 0\n");
       }),
       1,
       "ERROR create helm: exit status 1\n",
       kTeardown + kUpToCluster + kClusterDone + kServicesAndHelm +
           "[6/6] failed after # s: exit status 1\n"},
      // No kube config of k3s's or the user's: the last chmod fails.
      {{"start"},
       [](Sandbox& sandbox) {
         makeValuesFile(sandbox);
         fakeDownloads(sandbox, {});
       },
       1,
       "ERROR create k3s: exit status 1\n",
       kTeardown + "[3/6] create k3s\n"
                   "chmod: cannot access '@home@/.kube/config': No such file or directory\n"
                   "[3/6] failed after # s: exit status 1\n"},
      // Tools that fail: each teardown step says why, and stop still ends 0.
      {{"stop"},
       failing({"helm", "kind", "kubectl"}),
       0,
       "",
       "[1/2] delete helm dev\n[1/2] failed after # s: kubectl config get-contexts: exit status 1\n"
       "[2/2] delete cluster velmora\n[2/2] failed after # s: kind get clusters: exit status 1\n"},
      {{"help", "foo"}, nothing, 0, full, ""},
      {{"craete", "values"},
       nothing,
       2,
       full,
       "tq-k8s: unknown command \"craete values\" (did you mean \"create values\"?)\n"},
      {{"upgrade", "hlem", "-r", "x"},
       nothing,
       2,
       full,
       "tq-k8s: unknown command \"upgrade hlem\" (did you mean \"upgrade helm\"?)\n"},
      {{"stpo"}, nothing, 2, full, "tq-k8s: unknown command \"stpo\" (did you mean \"stop\"?)\n"},
      {{"sttaus"},
       nothing,
       2,
       full,
       "tq-k8s: unknown command \"sttaus\" (did you mean \"status\"?)\n"},
      {{"delete", "values"}, nothing, 2, full, "tq-k8s: unknown command \"delete values\"\n"},
      {{"create"}, nothing, 2, full, "tq-k8s: unknown command \"create\"\n"},
      {{"extract", "foo"}, nothing, 2, full, "tq-k8s: unknown command \"extract foo\"\n"},
      {{"-r", "prod"}, nothing, 2, full, "tq-k8s: unknown command \"-r prod\"\n"},
      {{"create", "k3s\x1b[2J"},
       nothing,
       2,
       full,
       "tq-k8s: unknown command \"create k3s\\x1b[2J\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    c.setUp(sandbox);
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.ends_with(c.tail)) << result.out;
    if (c.status == 0) {
      EXPECT_EQ(result.out.find("ERROR"), std::string::npos);
    }
    if (c.status == 2) {
      EXPECT_EQ(result.out, c.tail);
      EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
    }
    // Only a failing run names its log, on the last line.
    const std::string err =
        withStepTimesHidden(c.status == 1 ? withoutLogLine(result.err, sandbox) : result.err);
    EXPECT_EQ(err, filledIn(c.err, {{"home", sandbox.home()}}));
  }
}

// A failure that is no error value (here memory running out while a values
// file of millions of values is read) ends the run with one line on standard
// error and 70.
TEST(Dispatcher, FaultOfTheProgramEndsWithSeventy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
  Sandbox sandbox;
  std::string values = "a: [x";
  while (values.size() < (size_t{16} << 20) - 4) values += ",x";
  sandbox.writeFile("dev-values.yaml", values + "]\n");
  RunResult result = sandbox.runProgram(
      {"/bin/bash", "-c", "ulimit -v 300000 && exec \"$0\" delete cluster", TQ_K8S_BINARY});
  EXPECT_EQ(result.status, 70);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tq-k8s: internal error: std::bad_alloc\n");
  EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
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

// Which words the option parser reads: a command line the run must have
// produced shows the values it got.
TEST(OptionWindow, DecidesWhichOptionsCount) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"stop", "-r", "prod"}, "helm uninstall prod -n dev"},
      {{"stop", "-n", "ns1", "-r", "prod", "x", "-r", "other"}, "helm uninstall prod -n ns1"},
      {{"delete", "helm", "-n", "-x"}, "helm uninstall dev -n -x"},
      {{"delete", "helm", "-r", "a", "-r", "b"}, "helm uninstall b -n dev"},
      {{"delete", "helm", "-n="}, "helm uninstall dev -n ''"},
      {{"delete", "helm", "foo", "-r", "x"}, "helm uninstall dev -n dev"},
      {{"delete", "helm", "foo", "-h"}, "helm uninstall dev -n dev"},
      {{"delete", "helm", "--", "-r", "x"}, "helm uninstall dev -n dev"},
      {{"delete", "-r", "prod", "helm"}, ""},
      {{"install", "-a", "arm64"}, "sudo chmod +x ./kind-linux-amd64"},
      {{"install", "kind", "-a", "arm64"}, "sudo chmod +x ./kind-linux-arm64"},
      {{"install", "kind", "-v="}, "GOARCH=amd64 GOOS=linux go install sigs.k8s.io/kind@latest"},
      {{"start", "-build", "false", "-r", "prod"}, "kind delete cluster --name velmora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    sandbox.makeKubeFolder();
    // A kind download that checks out, so the install goes on to chmod.
    const std::string kind = "https://kind.sigs.k8s.io/dl/v0.31.0/kind-linux-";
    std::string sum = "6667b2d1aab6a00caa5aee5af8ad9f1465e567abf1c209d15727d57b3e8f6e5f";
    fakeDownloads(sandbox, {{kind + "amd64", "data\n"},
                            {kind + "amd64.sha256sum", sum + "  kind-linux-amd64\n"},
                            {kind + "arm64", "data\n"},
                            {kind + "arm64.sha256sum", sum + "  kind-linux-arm64\n"}});
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, 0);
    auto lines = sandbox.commandLines();
    if (c.line.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{});
      EXPECT_EQ(result.out, helpSection("full"));
    } else {
      EXPECT_TRUE(holds(lines, c.line)) << joinLines(lines);
    }
  }
}

TEST(OptionWindow, StartReadsFromTheSecondWordAndTheSwitchTakesNoWord) {
  Sandbox sandbox;
  fakeGitClones(sandbox);
  sandbox.makeKubeFolder("");
  sandbox.run({"start", "-build", "false", "-r", "prod"});
  auto lines = sandbox.commandLines();
  EXPECT_TRUE(holds(lines, "helm uninstall dev -n dev"));
  EXPECT_TRUE(holds(lines, "cd tq-auth && git pull"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("helm upgrade --install dev" + kRelease + "dev ", 0) == 0;
  }));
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
      {{"upgrade", "helm", "-f", "~/vals"}, upgrade + "<home>/vals/dev-values.yaml"},
      {{"upgrade", "helm", "-f=~/vals"}, upgrade + "<home>/vals/dev-values.yaml"},
      {{"upgrade", "helm", "-f", "~"}, upgrade + "<home>/dev-values.yaml"},
      {{"upgrade", "helm", "-f", "~x/vals"}, upgrade + "'~x/vals'/dev-values.yaml"},
      {{"upgrade", "helm", "-f", "a/~/b"}, upgrade + "'a/~/b'/dev-values.yaml"},
      {{"create", "db", "-f", "~/seed"}, "kubectl cp -n dev <home>/seed/a.json \":/tmp/a.json\""},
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
  const std::string mirror = refused("docker exec -it c");
  const std::string merge = refused(
      "merged=$(mktemp) || exit; trap 'rm -f \"$merged\"' EXIT; KUBECONFIG=~/.kube/config:/tmp/kind-c");
  const std::string download =
      refused("curl --proto '=https' --proto-redir '=https' -fLo kind-linux-amd64 ");
  const std::string uninstall = refused("helm uninstall dev -n ");
  const std::string lookup = refused("kubectl get pods -n ");
  const Case cases[] = {
      {"step whose failure is ignored, then one that stops the entry",
       {"create", "cluster"},
       "clusterName: c" + big + "\nhostPort: 80\n",
       mirror + "\n[WARNING] New cluster should be merged into your current config !\n" + merge +
           "\n" + helpSection("cluster") + "ERROR " + merge + "\n",
       {"sudo fuser -k -TERM 80/tcp"}},
      {"step that stops the entry",
       {"install", "kind", "-v", big},
       "",
       download + "\n" + helpSection("kind") + "ERROR " + download + "\n",
       {}},
      {"helm regime",
       {"delete", "helm", "-n", big},
       "",
       uninstall + "\nnamespace not deleted: \"" + big + "\" is not a valid namespace name\n",
       {}},
      {"pod lookup",
       {"delete", "db", "-n", big},
       "",
       helpSection("db") + "ERROR " + lookup + "\n",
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
    EXPECT_EQ(sandbox.commandLines(), c.lines);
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
    EXPECT_EQ(result.out, helpSection(c.section) + "ERROR invalid value " + quote(name) + reason);
    EXPECT_EQ(result.status, 0);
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

TEST(Dispatcher, ReportsAnEntrysErrorAfterItsTargetsHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string section;  // "" when the command passes no error on
    std::string error;
  };
  const Case cases[] = {
      {{"delete", "cluster"}, "cluster", "ERROR exit status 1\n"},
      {{"delete", "db"}, "db", "ERROR exit status 1\n"},
      {{"upgrade", "helm"}, "helm", "ERROR exit status 1\n"},
      {{"create", "values", "-c", "missing.env"},
       "values",
       "ERROR open missing.env: No such file or directory\n"},
      {{"stop"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    Sandbox sandbox;
    sandbox.fake("kind", 1);
    sandbox.fake("helm", 1);
    sandbox.fake("kubectl", 1);
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, 0);
    if (c.section.empty()) {
      EXPECT_EQ(result.out.find("ERROR"), std::string::npos);
      continue;
    }
    std::string tail = helpSection(c.section);
    size_t at = result.out.rfind(tail);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(at + tail.size()), c.error);
  }
}

}  // namespace

#include "cmd/flags.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/downloads.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace {

const char* kUsage =
    "  -M string\n"
    "    \tMongo password\n"
    "  -a string\n"
    "    \tArch expected (default \"amd64\")\n"
    "  -b string\n"
    "    \tGit branch/version of a TQ build (default \"main\")\n"
    "  -build\n"
    "    \tbuild mode\n"
    "  -c string\n"
    "    \tConfiguration files to map\n"
    "  -d string\n"
    "    \tDBName in use (default \"velmora\")\n"
    "  -dry-run\n"
    "    \tshow the host commands, run none, write nothing\n"
    "  -f string\n"
    "    \tFolder to reach config/datas (default \".\")\n"
    "  -j string\n"
    "    \tNumber of service builds at once (0: one per processor) (default \"1\")\n"
    "  -m string\n"
    "    \tMongo user (default \"admin\")\n"
    "  -n string\n"
    "    \tNamespace in run (default \"dev\")\n"
    "  -o string\n"
    "    \tOutput format of status (json)\n"
    "  -r string\n"
    "    \tRelease name in run (default \"dev\")\n"
    "  -t string\n"
    "    \tMakefile build up mode (default \"all\")\n"
    "  -v string\n"
    "    \tversion of arch (default \"v0.31.0\")\n";

TEST(Options, MessagesUsageAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // first line on standard error; "" for none
    bool usage;           // the usage listing follows on standard error
    int status;
  };
  const Case cases[] = {
      {{"create", "helm", "-x"}, "flag provided but not defined: -x", true, 2},
      {{"create", "helm", "--x=1"}, "flag provided but not defined: -x", true, 2},
      {{"create", "helm", "-r"}, "flag needs an argument: -r", true, 2},
      {{"create", "helm", "-build=maybe"},
       "invalid boolean value \"maybe\" for -build: parse error",
       true,
       2},
      {{"create", "helm", "-build="},
       "invalid boolean value \"\" for -build: parse error",
       true,
       2},
      {{"create", "helm", "-build=\xff\t\xc3\xa9"},
       "invalid boolean value \"\\xff\\té\" for -build: parse error",
       true,
       2},
      {{"create", "helm", "---x"}, "bad flag syntax: ---x", true, 2},
      {{"create", "helm", "-=x"}, "bad flag syntax: -=x", true, 2},
      {{"create", "helm", "--=x"}, "bad flag syntax: --=x", true, 2},
      {{"-r"}, "flag needs an argument: -r", true, 2},
      {{"stop", "-x"}, "flag provided but not defined: -x", true, 2},
      {{"-h"}, "", true, 0},
      {{"create", "helm", "--help"}, "", true, 0},
      {{"create", "helm", "--help=x"}, "", true, 0},
      {{"create", "helm", "-help"}, "", true, 0},
      {{"start", "--h"}, "", true, 0},
      {{"create", "helm", "-r", "-x"}, "", false, 1},
      {{"create", "helm", "foo", "-h"},
       "tq-k8s: unexpected word \"foo\" after create helm (did you mean -r foo?)",
       false,
       2},
      {{"create", "helm", "--", "-x"},
       "tq-k8s: unexpected word \"-x\" after create helm",
       false,
       2},
      {{"create", "helm", "-", "-x"}, "tq-k8s: unexpected word \"-\" after create helm", false, 2},
      {{"create", "helm", "-r="}, "", false, 1},
      {{"start", "-build", "false", "-x"},
       "tq-k8s: unexpected word \"false\" after start (did you mean -build=false?)",
       false,
       2},
      {{"create", "-x", "helm"}, "tq-k8s: unknown command \"create -x\"", false, 2},
      {{"install", "-a", "arm64"}, "", false, 1},
      {{"install", "-a", "-x"}, "", false, 1},
  };
  Sandbox sandbox;
  // "start -build" builds the services: clones make their folders so the builds run quietly.
  fakeGitClones(sandbox);
  // The k3s and cluster steps work on the kube config; the downloads all fail quietly.
  sandbox.makeKubeFolder("");
  makeValuesFile(sandbox);
  fakeDownloads(sandbox, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.args));
    RunResult result = sandbox.run(c.args);
    std::string err = c.message.empty() ? "" : c.message + "\n";
    if (c.usage) err += std::string("Usage of ") + TQ_K8S_BINARY + ":\n" + kUsage;
    // The step lines of install, which the option words do not change, left out.
    static const std::regex stepLine(R"(^\[[0-9]+/[0-9]+\] .*\n)", std::regex::multiline);
    const std::string printed = c.status == 1 ? withoutLogLine(result.err, sandbox) : result.err;
    EXPECT_EQ(std::regex_replace(printed, stepLine, ""), err);
    EXPECT_EQ(result.status, c.status);
    if (c.status == 2 && c.message.starts_with("tq-k8s: unknown command")) {
      EXPECT_EQ(result.out, helpSection("full"));
    } else if (c.status == 2 || c.usage) {
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST(Options, ValuesSwitchesAndWhereReadingStops) {
  struct Case {
    std::vector<std::string> words;
    std::string release;
    bool build;
    ParseEnd end;
  };
  const Case cases[] = {
      {{}, "dev", false, ParseEnd::Done},
      {{"-r", "prod"}, "prod", false, ParseEnd::Done},
      {{"--r", "prod"}, "prod", false, ParseEnd::Done},
      {{"-r=prod"}, "prod", false, ParseEnd::Done},
      {{"-r="}, "", false, ParseEnd::Done},
      {{"-r=a=b"}, "a=b", false, ParseEnd::Done},
      {{"-r", "-x"}, "-x", false, ParseEnd::Done},
      {{"-r", "a", "-r", "b"}, "b", false, ParseEnd::Done},
      {{"-build", "false", "-r", "prod"}, "dev", true, ParseEnd::Done},
      {{"-build", "-r", "prod"}, "prod", true, ParseEnd::Done},
      {{"prod", "-r", "x"}, "dev", false, ParseEnd::Done},
      {{"--", "-r", "x"}, "dev", false, ParseEnd::Done},
      {{"-", "-r", "x"}, "dev", false, ParseEnd::Done},
      {{"-r", "x", "--", "-r", "y"}, "x", false, ParseEnd::Done},
      {{"-build=1"}, "dev", true, ParseEnd::Done},
      {{"-build=t"}, "dev", true, ParseEnd::Done},
      {{"-build=T"}, "dev", true, ParseEnd::Done},
      {{"-build=TRUE"}, "dev", true, ParseEnd::Done},
      {{"-build=true"}, "dev", true, ParseEnd::Done},
      {{"-build=True"}, "dev", true, ParseEnd::Done},
      {{"-build", "-build=0"}, "dev", false, ParseEnd::Done},
      {{"-build", "-build=f"}, "dev", false, ParseEnd::Done},
      {{"-build", "-build=F"}, "dev", false, ParseEnd::Done},
      {{"-build", "-build=FALSE"}, "dev", false, ParseEnd::Done},
      {{"-build", "-build=false"}, "dev", false, ParseEnd::Done},
      {{"-build", "-build=False"}, "dev", false, ParseEnd::Done},
      {{"-build=yes"}, "dev", false, ParseEnd::Invalid},
      {{"-build=tRUE"}, "dev", false, ParseEnd::Invalid},
      {{"-h", "-r", "x"}, "dev", false, ParseEnd::Help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joinLines(c.words));
    OptionSet options("tq-k8s");
    const auto& release = options.text("r", "dev", "Release name in run");
    const auto& build = options.flag("build", "build mode");
    testing::internal::CaptureStderr();
    ParseEnd end = options.parse(c.words);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(release, c.release);
    EXPECT_EQ(build, c.build);
  }
}

}  // namespace

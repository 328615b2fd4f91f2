#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::string logFolder(const Sandbox& sandbox) {
  return sandbox.home() + "/.local/state/tq-k8s/log";
}

// The names of the logs in `folder`, in name order (oldest first).
Lines logNames(const std::string& folder) {
  Lines names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A kubectl that lists one MongoDB pod and, for "exec", writes @count@ lines
// holding the password on standard error (and one on its output), then exits @status@.
constexpr const char* kKubectl = R"sh(case "$*" in
  'get pods'*) echo velmora-mongodb-0 ;;
  exec*)
    echo "imported @password@"
    for ((i = 1; i <= @count@; i++)); do echo "e$i @password@" >&2; done
    exit @status@ ;;
esac
)sh";

void seedHost(Sandbox& sandbox, const std::string& password, int count, int status) {
  sandbox.fakeScript("kubectl", filledIn(kKubectl, {{"password", password},
                                                    {"count", std::to_string(count)},
                                                    {"status", std::to_string(status)}}));
  sandbox.writeFile("seed/a.json", "[{\"n\": 1}]\n");
}

// "e<from>" to "e<to>" with the password masked, one a line.
std::string maskedLines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "e" + std::to_string(i) + " ***\n";
  return text;
}

// The log with its times and durations, which vary, written as <start> and <duration>.
std::string withoutTimes(const std::string& log) {
  static const std::regex start("\nstart: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\n");
  static const std::regex duration("\nduration: \\d+\\.\\d{3} s\n");
  return std::regex_replace(std::regex_replace(log, start, "\nstart: <start>\n"), duration,
                            "\nduration: <duration>\n");
}

const std::string kImportLine =
    "kubectl exec -n dev velmora-mongodb-0 -- mongoimport --db velmora --collection a --file "
    "/tmp/a.json --jsonArray  -u admin -p ***";

// A failing tool's own error output is on screen before the failure's lines,
// its password masked, relayed line by line (a password holding "helm" changes
// nothing); the log holds the last 20 and the failure's last line names the log.
TEST(RunLog, FailingToolsErrorsAreShownMaskedAndLogged) {
  struct Case {
    std::string name;
    std::string password;
    std::string out;     // before the help section
    std::string errors;  // before the log's line
  };
  const Case cases[] = {
      {"plain", "s3cret", "ADD file a.json in collection\n", maskedLines(1, 25)},
      {"a password holding helm", "helmet", "ADD file a.json in collection\n", maskedLines(1, 25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    seedHost(sandbox, c.password, 25, 3);

    RunResult result = sandbox.run({"create", "db", "-f", "seed", "-M", c.password});

    EXPECT_EQ(result.out, c.out + helpSection("db") + "ERROR exit status 3\n");
    const Lines logs = logNames(logFolder(sandbox));
    ASSERT_EQ(logs.size(), 1u);
    const std::string path = logFolder(sandbox) + "/" + logs[0];
    EXPECT_EQ(result.err, c.errors + "Log: " + path + "\n");
    const std::string log = readText(path);
    EXPECT_NE(log.find("\nstatus: exit status 3\n"), std::string::npos) << log;
    std::string indented;
    for (int i = 6; i <= 25; ++i) indented += "  e" + std::to_string(i) + " ***\n";
    EXPECT_TRUE(log.ends_with("errors:\n" + indented)) << log;
    EXPECT_EQ(log.find(c.password), std::string::npos) << log;
    EXPECT_EQ(log.find("  e5 "), std::string::npos) << log;
  }
}

// Tools that print what they are given: openssl a recognisable key pair, kubectl
// a kube config with a token and a client key for the merge, and its arguments,
// on both streams, for anything else.
constexpr const char* kOpensslPrintingAKey = R"sh(case "$1" in
  genrsa) printf '%s\n' '-----BEGIN RSA PRIVATE KEY-----' PRIVATE-KEY-LINE-1 PRIVATE-KEY-LINE-2 \
            '-----END RSA PRIVATE KEY-----' ;;
  rsa) echo '-----BEGIN RSA PUBLIC KEY-----' ;;
esac
)sh";
constexpr const char* kKubectlEchoing = R"sh(case "$*" in
  *'-o json') echo '{"kind": "List", "items": []}' ;;
  'get pods'*) echo velmora-mongodb-0 ;;
  'config view --raw --merge')
    printf '%s\n' 'apiVersion: v1' 'kind: Config' 'users:' '- name: admin' '  user:' \
      '    token: SECRET-TOKEN' '    client-key-data: SECRET-CLIENT-KEY' ;;
  *) echo "$*"; echo "$*" >&2 ;;
esac
)sh";

// No credential reaches a log or the screen: the key pair's and the kube
// config's texts are logged as their size and what they are; every line of a
// password of several lines is masked wherever a tool prints it.
TEST(RunLog, HoldsNoKeyTokenOrPartOfAPassword) {
  struct Case {
    std::string name;
    Lines args;
    Lines hidden;  // texts neither logged nor printed
    Lines logged;  // what the log holds in their place
  };
  const Case cases[] = {
      {"create helm",
       {"create", "helm"},
       {"PRIVATE-KEY-LINE"},
       {"command: openssl genrsa -traditional 4096\n",
        "output:\n  (100 bytes: the auth service's private key, not logged)\n",
        "command: openssl rsa -RSAPublicKey_out <<'EOF'\n"
        "(100 bytes: the auth service's private key, not logged)\nEOF\n"}},
      {"create cluster",
       {"create", "cluster"},
       {"SECRET-TOKEN", "SECRET-CLIENT-KEY"},
       {"output:\n  (120 bytes: the merged kube config, not logged)\n"}},
      {"delete db, a password of two lines",
       {"delete", "db", "-M", "hunter2\nswordfish"},
       {"hunter2", "swordfish"},
       {"tq-k8s delete db -M ***\n", " -u admin -p *** --authenticationDatabase admin\n",
        "errors:\n  exec -n dev --context kind-velmora velmora-mongodb-0 -- mongosh --eval "
        "db.getSiblingDB('velmora').dropDatabase() -u admin -p ***\n"
        "  *** --authenticationDatabase admin\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("openssl", kOpensslPrintingAKey);
    sandbox.fakeScript("kubectl", kKubectlEchoing);
    sandbox.makeKubeFolder();
    makeValuesFile(sandbox);

    RunResult result = sandbox.run(c.args);

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string log = readRunLog(sandbox);
    for (const auto& text : c.hidden) {
      EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
      EXPECT_EQ(result.out.find(text), std::string::npos) << text << "\n" << result.out;
      EXPECT_EQ(result.err.find(text), std::string::npos) << text << "\n" << result.err;
    }
    for (const auto& text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << text << log;
  }
  // The credentials still reach their files.
  Sandbox sandbox;
  sandbox.fakeScript("kubectl", kKubectlEchoing);
  sandbox.makeKubeFolder();
  makeValuesFile(sandbox);
  ASSERT_EQ(sandbox.run({"create", "cluster"}).status, 0);
  EXPECT_NE(readText(sandbox.home() + "/.kube/config").find("token: SECRET-TOKEN\n"),
            std::string::npos);
}

TEST(RunLog, RecordsTheCommandLineAndEveryHostCommandPrivately) {
  Sandbox sandbox;
  seedHost(sandbox, "s3cret", 1, 0);
  const mode_t umask0 = umask(0);  // the modes are set, not left to the umask
  RunResult result = sandbox.run({"create", "db", "-f", "seed", "-M", "s3cret", "-m", "root"});
  umask(umask0);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "e1 ***\n");  // a run that works names no log
  const Lines logs = logNames(logFolder(sandbox));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(logs[0], std::regex("\\d{8}T\\d{6}\\.\\d{3}Z-create-db\\.log")))
      << logs[0];
  EXPECT_EQ(modeOf(logFolder(sandbox)) & 07777, 0700u);
  EXPECT_EQ(modeOf(logFolder(sandbox) + "/" + logs[0]) & 07777, 0600u);
  EXPECT_EQ(withoutTimes(readText(logFolder(sandbox) + "/" + logs[0])),
            "tq-k8s create db -f seed -M *** -m root\n"
            "\n"
            "command: kubectl get pods -n dev --context kind-velmora --no-headers -o "
            "custom-columns=\":metadata.name\" | grep mongodb | head -n 1\n"
            "start: <start>\n"
            "duration: <duration>\n"
            "status: 0\n"
            "output:\n"
            "  velmora-mongodb-0\n"
            "\n"
            "command: kubectl cp -n dev --context kind-velmora seed/a.json "
            "\"velmora-mongodb-0:/tmp/a.json\"\n"
            "start: <start>\n"
            "duration: <duration>\n"
            "status: 0\n"
            "\n"
            "command: kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongoimport "
            "--db velmora --collection a --file /tmp/a.json --jsonArray  -u root -p *** "
            "--authenticationDatabase admin\n"
            "start: <start>\n"
            "duration: <duration>\n"
            "status: 0\n"
            "errors:\n"
            "  e1 ***\n");
}

TEST(RunLog, KeepsTheFiftyNewest) {
  Sandbox sandbox;
  seedHost(sandbox, "s3cret", 0, 0);
  fs::create_directories(logFolder(sandbox));
  Lines old;
  for (int i = 10; i < 65; ++i) {
    old.push_back("20000101T0000" + std::to_string(i) + ".000Z-create-db.log");
    sandbox.writeFile(logFolder(sandbox) + "/" + old.back(), "old\n");
  }

  ASSERT_EQ(sandbox.run({"create", "db", "-f", "seed"}).status, 0);

  Lines kept(old.begin() + 6, old.end());
  const Lines logs = logNames(logFolder(sandbox));
  ASSERT_EQ(logs.size(), 50u);
  EXPECT_EQ(Lines(logs.begin(), logs.end() - 1), kept);
  EXPECT_TRUE(logs.back().ends_with("-create-db.log")) << logs.back();
}

// XDG_STATE_HOME, when absolute, holds the log; one that cannot take it costs a
// warning line and nothing else.
TEST(RunLog, GoesUnderTheStateHomeOrWarnsOnce) {
  struct Case {
    std::string name;
    std::string stateHome;  // "@root@" for the sandbox's root
    bool blocked;           // a file stands where the log's folder goes
    std::string folder;     // where the log lands, "" for none
  };
  const Case cases[] = {
      {"state home", "@root@/state", false, "@root@/state/tq-k8s/log"},
      {"relative state home", "state", false, "@home@/.local/state/tq-k8s/log"},
      {"blocked", "@root@/state", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    seedHost(sandbox, "s3cret", 0, 3);
    const std::map<std::string, std::string> paths = {{"root", sandbox.root()},
                                                      {"home", sandbox.home()}};
    const std::string stateHome = filledIn(c.stateHome, paths);
    if (c.blocked) sandbox.writeFile(stateHome + "/tq-k8s", "a file\n");

    RunResult result =
        sandbox.run({"create", "db", "-f", "seed"}, std::nullopt, {{"XDG_STATE_HOME", stateHome}});

    EXPECT_EQ(result.out,
              "ADD file a.json in collection\n" + helpSection("db") + "ERROR exit status 3\n");
    if (c.folder.empty()) {
      EXPECT_EQ(result.err, "tq-k8s: warning: no log of this run: mkdir " + stateHome +
                                "/tq-k8s: Not a directory\n");
      continue;
    }
    const std::string folder = filledIn(c.folder, paths);
    const Lines logs = logNames(folder);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(result.err, "Log: " + folder + "/" + logs[0] + "\n");
  }
}

TEST(RunLog, RunsThatRunNoHostCommandWriteNone) {
  const Lines runs[] = {{"create", "values"}, {"help"}, {"create", "services"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    Sandbox sandbox;
    ASSERT_EQ(sandbox.run(args).status, 0);
    EXPECT_FALSE(fs::exists(sandbox.home() + "/.local/state"));
  }
}

// A state home reached through another user's link in a sticky folder gets no
// log: a warning, and nothing written where the link leads.
TEST(RunLog, WritesNoLogThroughAnotherUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  Sandbox sandbox;
  seedHost(sandbox, "s3cret", 0, 3);
  const std::string sticky = sandbox.root() + "/sticky", theirs = sandbox.root() + "/theirs";
  for (const std::string& folder : {sticky, theirs}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chown(theirs.c_str(), 1234, 1234), 0);
  fs::create_symlink(theirs, sticky + "/state");
  ASSERT_EQ(lchown((sticky + "/state").c_str(), 1234, 1234), 0);

  RunResult result = sandbox.run({"create", "db", "-f", "seed"}, std::nullopt,
                                 {{"XDG_STATE_HOME", sticky + "/state"}});

  EXPECT_EQ(result.err, "tq-k8s: warning: no log of this run: mkdir " + sticky +
                            "/state/tq-k8s/log: not following the symbolic link " + sticky +
                            "/state of uid 1234 in the sticky folder " + sticky + "\n");
  EXPECT_TRUE(fs::is_empty(theirs));
}

// Programs started directly are logged like bash lines: a failing one with its
// status, the one the run's failure names.
TEST(RunLog, HoldsAFailingProgramStartedDirectly) {
  struct Case {
    std::vector<std::string> args;
    std::string tool, body, command;
  };
  const Case cases[] = {
      {{"create", "cluster"},
       "kind",
       "[ \"$1\" = create ] && exit 3\nexit 0\n",
       "command: kind create cluster --name velmora --wait 0 --config=- <<'EOF'\n"},
      {{"delete", "cluster"}, "kind", "exit 3\n", "command: kind get clusters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Sandbox sandbox;
    sandbox.makeKubeFolder("");
    sandbox.fakeScript(c.tool, c.body);
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, 1);
    const std::string log = readRunLog(sandbox);
    const size_t at = log.find(c.command);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("status: exit status 3\n", at), std::string::npos) << log;
  }
}

// A tool that prints 30 MB leaves a small log: the entry keeps the output's end.
TEST(RunLog, KeepsABoundedTailOfAHugeOutput) {
  Sandbox sandbox;
  sandbox.fakeScript("helm",
                     "[ \"$1\" = list ] && { echo dev; exit 0; }\n"
                     "head -c 30000000 /dev/zero | tr '\\0' x; echo THE-END\n");
  RunResult result = sandbox.run({"delete", "helm"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string log = readRunLog(sandbox);
  EXPECT_LT(log.size(), 200000u);
  EXPECT_NE(log.find("output (its last 65536 of "), std::string::npos);
  EXPECT_NE(log.find("THE-END"), std::string::npos);
  EXPECT_LT(result.out.size(), (2u << 20));
}

}  // namespace

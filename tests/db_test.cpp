#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"
#include "support/sandbox.h"
#include "utils/settings.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

const std::string kPods = "redis-0\nvelmora-mongodb-0\nvelmora-mongodb-1\n";

std::string lookupLine(const std::string& ns) {
  return "kubectl get pods -n " + ns +
         " --context kind-velmora --no-headers -o custom-columns=\":metadata.name\" | grep "
         "mongodb | head -n 1";
}

// A kubectl that prints @pods@ for "get pods".
constexpr const char* kKubectlListing = R"sh(if [ "$1 $2" = 'get pods' ]; then
/bin/cat <<'PODS'
@pods@PODS
fi
)sh";

// kubectl printing `pods` for "get pods" and exiting 1 when its arguments,
// joined by spaces, match the bash pattern `failOn`.
void fakeKubectl(Sandbox& sandbox, const std::string& pods, const std::string& failOn = "") {
  std::string body = filledIn(kKubectlListing, {{"pods", pods}});
  if (!failOn.empty()) body += "case \"$*\" in " + failOn + ") exit 1 ;; esac\n";
  sandbox.fakeScript("kubectl", body);
}

void writeSeeds(const Sandbox& sandbox, const std::string& folder, const Lines& names) {
  for (const auto& name : names) sandbox.writeFile(folder + "/" + name, "[{\"n\": 1}]\n");
}

// Arguments of every kubectl call. The sandbox's bash points "/tmp/" at its own
// folder; that is mapped back here.
std::vector<Lines> kubectlArgs(const Sandbox& sandbox) {
  const std::string tmp = sandbox.root() + "/tmp/";
  std::vector<Lines> result;
  for (auto& call : sandbox.calls("kubectl")) {
    for (auto& arg : call.args)
      for (size_t at; (at = arg.find(tmp)) != std::string::npos;)
        arg.replace(at, tmp.size(), "/tmp/");
    result.push_back(call.args);
  }
  return result;
}

TEST(SeedDb, ImportsEveryFileInNameOrder) {
  Sandbox sandbox;
  fakeKubectl(sandbox, kPods);
  writeSeeds(sandbox, "seed",
             {"users.json", "a.json", "x.json.json", "notes.jsonl", "b/inner.json"});
  fs::create_directory_symlink("b", sandbox.work() + "/seed/link");

  RunResult result = sandbox.run(
      {"create", "db", "-f", "seed", "-n", "prod", "-d", "vdb", "-m", "root", "-M", "s3cret"});

  EXPECT_EQ(result.out,
            "ADD file a.json in collection\n"
            "ADD file link in collection\n"
            "ADD file notes.jsonl in collection\n"
            "ADD file users.json in collection\n"
            "ADD file x.json.json in collection\n");
  EXPECT_EQ(result.status, 0);
  Lines commands = {lookupLine("prod")};
  const std::pair<const char*, const char*> seeds[] = {{"a.json", "a"},
                                                       {"link", "link"},
                                                       {"notes.jsonl", "notesl"},
                                                       {"users.json", "users"},
                                                       {"x.json.json", "x"}};
  for (const auto& [file, collection] : seeds) {
    commands.push_back("kubectl cp -n prod --context kind-velmora seed/" + std::string(file) +
                       " \"velmora-mongodb-0:/tmp/" + file + "\"");
    commands.push_back(
        "kubectl exec -n prod --context kind-velmora velmora-mongodb-0 -- mongoimport --db vdb "
        "--collection " +
        std::string(collection) + " --file /tmp/" + file +
        " --jsonArray  -u root -p s3cret --authenticationDatabase admin");
  }
  EXPECT_EQ(sandbox.commandLines(), commands);

  auto args = kubectlArgs(sandbox);
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[0], (Lines{"get", "pods", "-n", "prod", "--context", "kind-velmora",
                            "--no-headers", "-o", "custom-columns=:metadata.name"}));
  EXPECT_EQ(args[1], (Lines{"cp", "-n", "prod", "--context", "kind-velmora", "seed/a.json",
                            "velmora-mongodb-0:/tmp/a.json"}));
  EXPECT_EQ(args[2], (Lines{"exec",         "-n",
                            "prod",         "--context",
                            "kind-velmora", "velmora-mongodb-0",
                            "--",           "mongoimport",
                            "--db",         "vdb",
                            "--collection", "a",
                            "--file",       "/tmp/a.json",
                            "--jsonArray",  "-u",
                            "root",         "-p",
                            "s3cret",       "--authenticationDatabase",
                            "admin"}));
}

// A kubectl that warns and fails but still lists: the pipeline's status is head's.
constexpr const char* kKubectlWarningAndListing = R"sh(if [ "$1" = get ]; then
  echo 'warning: stale cache' >&2; printf '  x-mongodb-0  \n'; exit 1
fi
)sh";

TEST(SeedDb, PodLookupRunsWithoutTheTerminal) {
  Sandbox sandbox;
  sandbox.fakeScript("kubectl", kKubectlWarningAndListing);
  writeSeeds(sandbox, "seed", {"a.json"});

  RunResult result = sandbox.run({"create", "db", "-f", "seed"}, "typed\n");

  EXPECT_EQ(result.out, "ADD file a.json in collection\n");
  EXPECT_EQ(result.err, "");
  auto calls = sandbox.calls("kubectl");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].input, "");
  EXPECT_EQ(sandbox.commandLines()[1],
            "kubectl cp -n dev --context kind-velmora seed/a.json \"x-mongodb-0:/tmp/a.json\"");
}

TEST(SeedDb, StopsAtTheFirstFailingStep) {
  const std::string cpA =
      "kubectl cp -n dev --context kind-velmora seed/a.json \"velmora-mongodb-0:/tmp/a.json\"";
  const std::string importA =
      "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongoimport --db velmora "
      "--collection a --file "
      "/tmp/a.json --jsonArray  -u admin -p " +
      std::string(settings::kMongoAdminPassword) + " --authenticationDatabase admin";
  struct Case {
    std::string name, pods, failOn;
    Lines out, commands;
  };
  const Case cases[] = {
      {"copy of the second file fails",
       kPods,
       "'cp '*users.json*",
       {"ADD file a.json in collection", "ADD file users.json in collection"},
       {lookupLine("dev"), cpA, importA,
        "kubectl cp -n dev --context kind-velmora seed/users.json "
        "\"velmora-mongodb-0:/tmp/users.json\""}},
      {"import of the first file fails",
       kPods,
       "*'--collection a '*",
       {"ADD file a.json in collection"},
       {lookupLine("dev"), cpA, importA}},
      {"no pod: kubectl rejects the empty name",
       "redis-0\n",
       "'cp '*' :'*",
       {"ADD file a.json in collection"},
       {lookupLine("dev"),
        "kubectl cp -n dev --context kind-velmora seed/a.json \":/tmp/a.json\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeKubectl(sandbox, c.pods, c.failOn);
    writeSeeds(sandbox, "seed", {"a.json", "users.json"});

    RunResult result = sandbox.run({"create", "db", "-f", "seed"});

    EXPECT_EQ(result.out, joinLines(c.out) + helpSection("db") + "ERROR exit status 1\n");
    EXPECT_EQ(sandbox.commandLines(), c.commands);
  }
}

// Nothing to import is an error, found before anything runs: upgrade db never
// drops a database it cannot fill again.
TEST(SeedDb, NoSeedFilesIsAnErrorAndRunsNothing) {
  struct Case {
    std::string name, folder, error;
  };
  const Case cases[] = {
      {"missing folder", "seeds-typo", "open seeds-typo: No such file or directory"},
      {"a plain file", "plain", "open plain: Not a directory"},
      {"only folders", "tree", "no seed files in tree"},
      {"empty folder", "empty", "no seed files in empty"},
      {"name with a line break", "a\nERROR forged",
       "open \"a\\nERROR forged\": No such file or directory"},
  };
  for (const char* verb : {"create", "upgrade"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(verb) + ": " + c.name);
      Sandbox sandbox;
      fakeKubectl(sandbox, kPods);
      sandbox.writeFile("plain", "[]\n");
      writeSeeds(sandbox, "tree", {"sub/a.json", "other.json/b.json"});
      fs::create_directories(sandbox.work() + "/empty");

      RunResult result = sandbox.run({verb, "db", "-f", c.folder});

      EXPECT_EQ(result.out, helpSection("db") + "ERROR " + c.error + "\n");
      EXPECT_EQ(sandbox.commandLines(), Lines{});
    }
  }
}

TEST(SeedDb, PrintedNamesCannotForgeLines) {
  Sandbox sandbox;
  fakeKubectl(sandbox, kPods);
  writeSeeds(sandbox, "seed",
             {"a\nADD file evil.json in collection.json", "\x1b[2Jb.json", "c\rd.json"});

  RunResult result = sandbox.run({"create", "db", "-f", "seed"});

  EXPECT_EQ(result.out,
            "ADD file \"\\x1b[2Jb.json\" in collection\n"
            "ADD file \"a\\nADD file evil.json in collection.json\" in collection\n"
            "ADD file \"c\\rd.json\" in collection\n");
  auto args = kubectlArgs(sandbox);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[3][5], "seed/a\nADD file evil.json in collection.json");
}

// An empty value stays an argument of its own instead of taking the next word.
TEST(SeedDb, EmptyValuesKeepTheirPlace) {
  Sandbox sandbox;
  fakeKubectl(sandbox, "mongodb-0\n");
  writeSeeds(sandbox, "seed", {".json"});

  RunResult result = sandbox.run({"upgrade", "db", "-f", "seed", "-d", "", "-m", "", "-M", ""});

  EXPECT_EQ(result.out, "ADD file .json in collection\n");
  const std::string lookup =
      "kubectl get pods -n dev --context kind-velmora --no-headers -o "
      "custom-columns=\":metadata.name\" | grep mongodb | "
      "head -n 1";
  EXPECT_EQ(
      sandbox.commandLines(),
      (Lines{lookup,
             "kubectl exec -n dev --context kind-velmora mongodb-0 -- mongosh --eval "
             "\"db.getSiblingDB('').dropDatabase()\" -u '' -p '' --authenticationDatabase admin",
             lookup, "kubectl cp -n dev --context kind-velmora seed/.json \"mongodb-0:/tmp/.json\"",
             "kubectl exec -n dev --context kind-velmora mongodb-0 -- mongoimport --db '' "
             "--collection '' --file "
             "/tmp/.json --jsonArray  -u '' -p '' --authenticationDatabase admin"}));
  auto args = kubectlArgs(sandbox);
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1], (Lines{"exec", "-n", "dev", "--context", "kind-velmora", "mongodb-0", "--",
                            "mongosh", "--eval", "db.getSiblingDB('').dropDatabase()", "-u", "",
                            "-p", "", "--authenticationDatabase", "admin"}));
  EXPECT_EQ(args[4],
            (Lines{"exec",         "-n", "dev",         "--context",  "kind-velmora",
                   "mongodb-0",    "--", "mongoimport", "--db",       "",
                   "--collection", "",   "--file",      "/tmp/.json", "--jsonArray",
                   "-u",           "",   "-p",          "",           "--authenticationDatabase",
                   "admin"}));
}

TEST(SeedDb, UpgradeDropsFirstAndIgnoresTheDropsFailure) {
  Sandbox sandbox;
  fakeKubectl(sandbox, kPods, "*mongosh*");
  writeSeeds(sandbox, "seed", {"a.json"});

  RunResult result = sandbox.run({"upgrade", "db", "-f", "seed", "-M", "pw"});

  EXPECT_EQ(result.out, "ADD file a.json in collection\n");
  EXPECT_EQ(
      sandbox.commandLines(),
      (Lines{
          lookupLine("dev"),
          "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongosh --eval "
          "\"db.getSiblingDB('velmora').dropDatabase()\" -u admin -p pw "
          "--authenticationDatabase admin",
          lookupLine("dev"),
          "kubectl cp -n dev --context kind-velmora seed/a.json \"velmora-mongodb-0:/tmp/a.json\"",
          "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongoimport --db "
          "velmora --collection a "
          "--file /tmp/a.json --jsonArray  -u admin -p pw --authenticationDatabase admin"}));
}

TEST(DeleteDb, DropsTheDatabase) {
  struct Case {
    std::string name;
    std::string values;  // dev-values.yaml, "" for none
    Lines args;
    std::string failOn;
    std::string drop;  // the command line after the lookup
    Lines dropArgs;
    std::string out;
  };
  const std::string password = settings::kMongoAdminPassword;
  const Case cases[] = {
      {"defaults",
       "",
       {},
       "",
       "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongosh --eval "
       "\"db.getSiblingDB('velmora').dropDatabase()\" -u admin -p " +
           password + " --authenticationDatabase admin",
       {"exec", "-n", "dev", "--context", "kind-velmora", "velmora-mongodb-0", "--", "mongosh",
        "--eval", "db.getSiblingDB('velmora').dropDatabase()", "-u", "admin", "-p", password,
        "--authenticationDatabase", "admin"},
       ""},
      {"drop fails",
       "",
       {"-n", "prod", "-d", "vdb"},
       "*mongosh*",
       "kubectl exec -n prod --context kind-velmora velmora-mongodb-0 -- mongosh --eval "
       "\"db.getSiblingDB('vdb').dropDatabase()\" -u admin -p " +
           password + " --authenticationDatabase admin",
       {"exec", "-n", "prod", "--context", "kind-velmora", "velmora-mongodb-0", "--", "mongosh",
        "--eval", "db.getSiblingDB('vdb').dropDatabase()", "-u", "admin", "-p", password,
        "--authenticationDatabase", "admin"},
       helpSection("db") + "ERROR exit status 1\n"},
      {"hostile database and user",
       "",
       {"-d", "x').dropDatabase(); db.getSiblingDB('admin", "-m", "root -p x"},
       "",
       "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongosh --eval "
       "'db.getSiblingDB('\\''x\\'\\'').dropDatabase(); db.getSiblingDB(\\'\\''admin'\\'')"
       ".dropDatabase()' -u 'root -p x' -p " +
           password + " --authenticationDatabase admin",
       {"exec", "-n", "dev", "--context", "kind-velmora", "velmora-mongodb-0", "--", "mongosh",
        "--eval",
        "db.getSiblingDB('x\\').dropDatabase(); db.getSiblingDB(\\'admin').dropDatabase()", "-u",
        "root -p x", "-p", password, "--authenticationDatabase", "admin"},
       ""},
      {"the values file's cluster",
       "clusterName: kc\n",
       {},
       "",
       "kubectl exec -n dev --context kind-kc velmora-mongodb-0 -- mongosh --eval "
       "\"db.getSiblingDB('velmora').dropDatabase()\" -u admin -p " +
           password + " --authenticationDatabase admin",
       {"exec", "-n", "dev", "--context", "kind-kc", "velmora-mongodb-0", "--", "mongosh", "--eval",
        "db.getSiblingDB('velmora').dropDatabase()", "-u", "admin", "-p", password,
        "--authenticationDatabase", "admin"},
       ""},
      {"the values file's kube context",
       "clusterName: kc\nkubeContext: east; touch z\n",
       {},
       "",
       "kubectl exec -n dev --context 'east; touch z' velmora-mongodb-0 -- mongosh --eval "
       "\"db.getSiblingDB('velmora').dropDatabase()\" -u admin -p " +
           password + " --authenticationDatabase admin",
       {"exec", "-n", "dev", "--context", "east; touch z", "velmora-mongodb-0", "--", "mongosh",
        "--eval", "db.getSiblingDB('velmora').dropDatabase()", "-u", "admin", "-p", password,
        "--authenticationDatabase", "admin"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeKubectl(sandbox, kPods, c.failOn);
    if (!c.values.empty()) sandbox.writeFile("dev-values.yaml", c.values);
    Lines args = {"delete", "db"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out, c.out);
    auto commands = sandbox.commandLines();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1], c.drop);
    auto calls = kubectlArgs(sandbox);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][5], c.dropArgs[4]);  // the lookup asks the same context
    EXPECT_EQ(calls[1], c.dropArgs);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/z"));
  }
}

TEST(SeedDb, HostileNamesStayOneArgument) {
  struct Case {
    std::string name;
    Lines args;
    std::string folder, pods;
    Lines files;
    Lines commands;
    std::vector<Lines> kubectl;
  };
  const std::string pw = settings::kMongoAdminPassword;
  const std::string auth = " --jsonArray  -u admin -p " + pw + " --authenticationDatabase admin";
  auto importArgs = [&](const std::string& ns, const std::string& pod,
                        const std::string& collection, const std::string& file) {
    return Lines{"exec",
                 "-n",
                 ns,
                 "--context",
                 "kind-velmora",
                 pod,
                 "--",
                 "mongoimport",
                 "--db",
                 "velmora",
                 "--collection",
                 collection,
                 "--file",
                 "/tmp/" + file,
                 "--jsonArray",
                 "-u",
                 "admin",
                 "-p",
                 pw,
                 "--authenticationDatabase",
                 "admin"};
  };
  const Lines lookupArgs = {"get",          "pods",      "-n",
                            "dev",          "--context", "kind-velmora",
                            "--no-headers", "-o",        "custom-columns=:metadata.name"};
  const Case cases[] = {
      {"file names",
       {},
       "seed",
       kPods,
       {"$(touch x).json", "a b.json", "it's.json"},
       {lookupLine("dev"),
        "kubectl cp -n dev --context kind-velmora seed/'$(touch x).json' "
        "'velmora-mongodb-0:/tmp/$(touch x).json'",
        "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongoimport --db velmora "
        "--collection "
        "'$(touch x)' --file /tmp/'$(touch x).json'" +
            auth,
        "kubectl cp -n dev --context kind-velmora seed/'a b.json' 'velmora-mongodb-0:/tmp/a "
        "b.json'",
        "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongoimport --db velmora "
        "--collection 'a b' "
        "--file /tmp/'a b.json'" +
            auth,
        "kubectl cp -n dev --context kind-velmora seed/'it'\\''s.json' "
        "'velmora-mongodb-0:/tmp/it'\\''s.json'",
        "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongoimport --db velmora "
        "--collection "
        "'it'\\''s' --file /tmp/'it'\\''s.json'" +
            auth},
       {lookupArgs,
        {"cp", "-n", "dev", "--context", "kind-velmora", "seed/$(touch x).json",
         "velmora-mongodb-0:/tmp/$(touch x).json"},
        importArgs("dev", "velmora-mongodb-0", "$(touch x)", "$(touch x).json"),
        {"cp", "-n", "dev", "--context", "kind-velmora", "seed/a b.json",
         "velmora-mongodb-0:/tmp/a b.json"},
        importArgs("dev", "velmora-mongodb-0", "a b", "a b.json"),
        {"cp", "-n", "dev", "--context", "kind-velmora", "seed/it's.json",
         "velmora-mongodb-0:/tmp/it's.json"},
        importArgs("dev", "velmora-mongodb-0", "it's", "it's.json")}},
      {"pod and folder",
       {},
       "my seeds",
       "mongodb-$(touch y)\n",
       {"a.json"},
       {"kubectl get pods -n dev --context kind-velmora --no-headers -o "
        "custom-columns=\":metadata.name\" | "
        "grep mongodb | head -n 1",
        "kubectl cp -n dev --context kind-velmora 'my seeds'/a.json 'mongodb-$(touch "
        "y):/tmp/a.json'",
        "kubectl exec -n dev --context kind-velmora 'mongodb-$(touch y)' -- "
        "mongoimport --db velmora "
        "--collection a --file /tmp/a.json" +
            auth},
       {{"get", "pods", "-n", "dev", "--context", "kind-velmora", "--no-headers", "-o",
         "custom-columns=:metadata.name"},
        {"cp", "-n", "dev", "--context", "kind-velmora", "my seeds/a.json",
         "mongodb-$(touch y):/tmp/a.json"},
        importArgs("dev", "mongodb-$(touch y)", "a", "a.json")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeKubectl(sandbox, c.pods);
    writeSeeds(sandbox, c.folder, c.files);
    Lines args = {"create", "db", "-f", c.folder};
    args.insert(args.end(), c.args.begin(), c.args.end());

    RunResult result = sandbox.run(args);

    std::string out;
    for (const auto& file : c.files) out += "ADD file " + file + " in collection\n";
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(sandbox.commandLines(), c.commands);
    EXPECT_EQ(kubectlArgs(sandbox), c.kubectl);
    for (const char* stray : {"x", "y", "z"}) {
      EXPECT_FALSE(fs::exists(sandbox.work() + "/" + stray)) << stray;
      EXPECT_FALSE(fs::exists(sandbox.work() + "/" + c.folder + "/" + stray)) << stray;
    }
  }
}

// A password is data: one holding "helm" changes nothing of how the command runs,
// and it shows nowhere, whatever the tool prints.
TEST(SeedDb, PasswordNeverPrinted) {
  struct Case {
    std::string name;
    Lines args;
    std::string password;
    std::string out;
  };
  const Case cases[] = {
      {"import", {"create", "db", "-f", "seed"}, "helmet", "ADD file a.json in collection\n"},
      {"import, quoted password",
       {"create", "db", "-f", "seed"},
       "my helm's",
       "ADD file a.json in collection\n"},
      {"drop", {"delete", "db"}, "helmet", ""},
      {"drop, quoted password", {"delete", "db"}, "'helm'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    fakeKubectl(sandbox, kPods, "exec*");
    sandbox.fakeScript("kubectl",
                       "[ \"$1 $2\" = 'get pods' ] && { echo velmora-mongodb-0; exit "
                       "0; }\n"
                       "[ \"$1\" = exec ] || exit 0\n"
                       "echo \"refused: ${@: -3:1}\" >&2; exit 1\n");
    writeSeeds(sandbox, "seed", {"a.json"});
    Lines args = c.args;
    args.insert(args.end(), {"-M", c.password});

    RunResult result = sandbox.run(args);

    EXPECT_EQ(result.out, c.out + helpSection("db") + "ERROR exit status 1\n");
    EXPECT_EQ(result.err.find(c.password), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("refused: ***\n"), std::string::npos) << result.err;
    EXPECT_EQ(readRunLog(sandbox).find(c.password), std::string::npos);
    auto calls = kubectlArgs(sandbox);
    ASSERT_FALSE(calls.empty());
    const Lines& last = calls.back();
    EXPECT_EQ(last[last.size() - 3], c.password);
    // The tool's environment is the program's: nothing was stripped.
    EXPECT_EQ(sandbox.calls("kubectl").back().env.count("USER"), 1u);
  }
}

// The password is masked where it stands and in the tool's output; the line's
// fixed text and the error text keep every letter the password also holds.
TEST(SeedDb, MaskingKeepsTheToolsOwnText) {
  Sandbox sandbox;
  fakeKubectl(sandbox, kPods, "exec*");
  sandbox.fakeScript("kubectl",
                     "[ \"$1 $2\" = 'get pods' ] && { echo velmora-mongodb-0; exit 0; "
                     "}\n"
                     "printf 'dropped, secret rejected' >&2; exit 1\n");

  RunResult result = sandbox.run({"delete", "db", "-d", "helm", "-M", "e"});

  EXPECT_EQ(result.out, helpSection("db") + "ERROR exit status 1\n");
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "dropp***d, s***cr***t "
            "r***j***ct***d\n");
  EXPECT_NE(readRunLog(sandbox).find(
                "kubectl exec -n dev --context kind-velmora velmora-mongodb-0 -- mongosh --eval "
                "\"db.getSiblingDB('helm').dropDatabase()\" -u admin -p *** "
                "--authenticationDatabase admin\n"),
            std::string::npos);
}

}  // namespace

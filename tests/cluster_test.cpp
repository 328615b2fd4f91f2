/*
 * Runs the cluster commands of tq-k8s inside a Sandbox whose tools (kind, docker, kubectl, sudo
 * and others) are scripted fakes, then compares what was printed and run with expected values.
 * Helper functions build those expectations: createLines joins the registry steps before kind, the
 * steps after it and the registry's joining into one ordered list, while kindConfig gives the text
 * kind must receive on standard input. The kind creation itself has no entry in that list, so
 * tests look it up through calls("kind"). Most tests are a table of cases with a new Sandbox for
 * each case, filled with its values file and fakes before the run, since the command reads both
 * while running.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "support/chart_query.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "support/test_files.h"
#include "utils/text.h"
#include "utils/values_yaml.h"

namespace fs = std::filesystem;

namespace {

// `text` as one single-quoted bash word.
std::string shellQuoted(const std::string& text) {
  // A single quote cannot be escaped inside a single-quoted word, so each one closes the word,
  // adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', which
  // is still one argument.
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

const std::string kWarning = "[WARNING] New cluster should be merged into your current config !\n";

// The configuration kind is given for a cluster.
constexpr const char* kKindConfig = R"yaml(kind: Cluster
apiVersion: kind.x-k8s.io/v1alpha4
name: @name@
nodes:
  - role: control-plane
    image: kindest/node:v1.35.0@sha256:452d707d4862f52530247495d180205e029056831160e22870e37e3f6c1ac31f
    kubeadmConfigPatches:
      - |
        kind: InitConfiguration
        nodeRegistration:
          kubeletExtraArgs:
            node-labels: "ingress-ready=true"
    extraPortMappings:
      - containerPort: @containerPort@
        hostPort: @hostPort@
        listenAddress: "@listenAddress@"
        protocol: TCP
)yaml";

std::string kindConfig(const std::string& name, const std::string& containerPort,
                       const std::string& hostPort,
                       const std::string& listenAddress = "127.0.0.1") {
  // Each value goes into the template as it stands, so a name that needs YAML quoting must be
  // passed in already quoted, as ValuesStayOneScalarOfTheConfiguration does with its nameScalar.
  // The template puts its own quotes around the listen address only.
  return filledIn(kKindConfig, {{"name", name},
                                {"containerPort", containerPort},
                                {"hostPort", hostPort},
                                {"listenAddress", listenAddress}});
}

// `text` as tq-k8s writes it as one bash word: as it is when plain, else single-quoted.
std::string wordOf(const std::string& text) {
  // Empty text counts as not plain, because an unquoted empty word would vanish from the command
  // line. A name such as alpha.1-x passes unchanged, while one space or semicolon is enough to
  // have the whole text quoted.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_@%+=:,./-") == std::string::npos;
  return plain ? text : shellQuoted(text);
}

const std::string kRegistryImage =
    "registry:3.1.2@sha256:c87f33837722a100572e95d7dc4bf539fc42cf68202b13c3bc03c0ff54c3a649";

// The probe of the registry container `name` before kind.
std::string registryProbe(const std::string& name) {
  return "docker inspect -f '{{.State.Status}} {{.Config.Image}}{{range $port, $bindings := "
         ".HostConfig.PortBindings}}{{range $bindings}} {{$port}}={{.HostIp}}:{{.HostPort}}"
         "{{end}}{{end}}' " +
         wordOf(name);
}

// The registry's lines before kind for the cluster `cluster`, on `port`, when there is none.
std::vector<std::string> registryMade(const std::string& cluster,
                                      const std::string& port = "5001") {
  const std::string name = cluster + "-registry";
  return {registryProbe(name), "docker run -d --restart=always -p 127.0.0.1:" + port +
                                   ":5000 --network bridge --name " + wordOf(name) + " " +
                                   kRegistryImage};
}

// The registry's lines after kind: kind's network joined, the node's host file, the ConfigMap.
std::vector<std::string> registryJoined(const std::string& cluster,
                                        const std::string& port = "5001") {
  const std::string name = cluster + "-registry";
  const std::string folder = "/etc/containerd/certs.d/localhost:" + port;
  // The node reaches the registry by container name over kind's network, so the endpoint uses the
  // container's port 5000 whatever `port` is. With port 5002 the folder is localhost:5002 while
  // the endpoint still ends in :5000.
  std::string endpoint = "http://" + name + ":5000";
  std::string toml;
  // The endpoint becomes a quoted TOML key, so a double quote or backslash in the cluster name
  // needs a backslash before it. No shell quoting is added, since the text lands in a
  // here-document with a quoted EOF, where bash expands nothing.
  for (char c : endpoint)
    toml += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  // The order matters to the tests that count lines: first the question whether kind's network is
  // already joined, then the connection, the node's host file and the ConfigMap. The connect line
  // belongs here only while the container is not on that network yet.
  return {
      "docker inspect -f '{{json .NetworkSettings.Networks.kind}}' " + wordOf(name),
      "docker network connect kind " + wordOf(name),
      "docker exec -i " + wordOf(cluster + "-control-plane") + " sh -c 'mkdir -p " + folder +
          " && cat > " + folder + "/hosts.toml' <<'EOF'\n[host.\"" + toml +
          "\"]\n  capabilities = [\"pull\", \"resolve\"]\nEOF",
      "kubectl apply --context " + wordOf("kind-" + cluster) +
          " -f - <<'EOF'\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: "
          "local-registry-hosting\n  namespace: kube-public\ndata:\n  localRegistryHosting.v1: "
          "|\n    host: \"localhost:" +
          port + "\"\n    help: \"https://kind.sigs.k8s.io/docs/user/local-registry/\"\nEOF",
  };
}

// containerd's registry host file for localhost:5000 on the node `node`.
std::string registryHosts(const std::string& node) {
  // containerd tries the [host] entry first and falls back to the server line. The node name is
  // put in as given, without the escaping registryJoined applies, so the result is what a name
  // without quotes or backslashes gives.
  return "server = \"http://localhost:5000\"\n\n[host.\"http://" + node +
         ":30500\"]\n  capabilities = [\"pull\", \"resolve\"]\n";
}

// Writes the registry host file into the node, the file on standard input.
std::string mirrorCommand(const std::string& nodeWord, const std::string& node) {
  // The node appears twice in two forms: as a shell word in the docker arguments, and raw in the
  // here-document, where quotes would become part of the file.
  return "docker exec -i " + nodeWord +
         " sh -c 'mkdir -p /etc/containerd/certs.d/localhost:5000 && cat > "
         "/etc/containerd/certs.d/localhost:5000/hosts.toml' <<'EOF'\n" +
         registryHosts(node) + "EOF";
}

// The merge of the kube config kind wrote into, which tq-k8s then writes back.
const std::string kMergeLine = "KUBECONFIG=~/.kube/config kubectl config view --raw --merge";

// Every command line of a full creation, in order; the values as shell words,
// the cluster name as it stands in the registry host file when it is not its word.
std::vector<std::string> createLines(const std::string& nameWord, const std::string& portWord,
                                     const std::string& name = "") {
  // For a plain name the word and the name are the same and the third argument can be left out.
  // For a name with spaces, leaving it out would put the shell quotes into the expected registry
  // names and host files.
  const std::string cluster = name.empty() ? nameWord : name;
  // The finished list has 12 lines: 2 for the registry, 6 below and 4 for the joining. kind itself
  // runs between the fuser line and the mirror line, and LaterStepsStopAtTheFirstFailure cuts the
  // list by position, so adding or moving a line changes its counts.
  std::vector<std::string> lines = registryMade(cluster);
  // All elements of the braced list must have one type for the loop to compile, which is why the
  // lone literal is wrapped in std::string. Suffixes follow the quoted word, as in 'a b; touch
  // pwned'-control-plane; bash reads that as one word, but registryJoined expects the suffix
  // inside the quotes, and the texts are compared exactly.
  for (const std::string& line : {
           "sudo fuser -k -TERM " + portWord + "/tcp",
           mirrorCommand(nameWord + "-control-plane", cluster + "-control-plane"),
           kMergeLine,
           std::string("kubectl config get-contexts"),
           "kubectl config use-context kind-" + nameWord,
           "docker start " + nameWord + "-control-plane",
       })
    lines.push_back(line);
  for (const std::string& line : registryJoined(cluster)) lines.push_back(line);
  return lines;
}

std::vector<std::string> concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  // `first` is taken by value, so the insertion changes a copy and the caller's list stays as it
  // was.
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<std::string> kindCreateArgs(const std::string& name) {
  // The trailing --config=- makes kind read its configuration from standard input, so the tests
  // find it in the recorded call's input and not in a file.
  return {"create", "cluster", "--name", name, "--wait", "0", "--config=-"};
}

// Runs create cluster in `sandbox` with a kube folder and, unless `values` is
// "", a dev-values.yaml holding it.
RunResult createCluster(const Sandbox& sandbox, const std::string& values) {
  // The merge result is written into the kube folder, so without it a creation stops after the
  // merge line, which is the "the write fails" case further down. Folder and values file must both
  // exist before the run.
  sandbox.makeKubeFolder();
  if (!values.empty()) sandbox.writeFile("dev-values.yaml", values);
  return sandbox.run({"create", "cluster"});
}

// The ingress proxy's node ports as a values file names them.
const std::string kNodePorts =
    "traefik:\n  ports:\n    web:\n      nodePort: 31080\n    websecure:\n"
    "      nodePort: \"31443\"\n";

// Checks how the values file decides three things: the cluster name, the port on the host and the
// node port behind it. All names here are plain words, so they serve both as shell words and as
// YAML scalars.
TEST(CreateCluster, TakesItsSettingsFromTheValuesFile) {
  struct Case {
    std::string name;
    std::string values;  // "" for no values file
    std::string clusterName, containerPort, hostPort;
  };
  // Without a named node port the scheme picks it: https gives 30951, anything else 30950,
  // including upper-case HTTPS, as the match is case-sensitive. A port named under traefik wins,
  // but only the one for the scheme in use: with https and only web named as 31080, the result is
  // still 30951. Absent values fall back to velmora and port 80.
  const Case cases[] = {
      {"no values file", "", "velmora", "30950", "80"},
      {"https", "clusterName: alpha\nscheme: https\nhostPort: 443\n", "alpha", "30951", "443"},
      {"upper-case HTTPS", "clusterName: alpha\nscheme: HTTPS\nhostPort: 443\n", "alpha", "30950",
       "443"},
      {"quoted https", "clusterName: alpha\nscheme: \"https\"\nhostPort: 443\n", "alpha", "30951",
       "443"},
      {"comments after the values",
       "clusterName: alpha # kind\nscheme: https # entry point\nhostPort: 8443 # port\n", "alpha",
       "30951", "8443"},
      {"carriage returns", "clusterName: alpha\r\nscheme: https\r\nhostPort: 443\r\n", "alpha",
       "30951", "443"},
      {"no scheme", "clusterName: alpha\nhostPort: 8080\n", "alpha", "30950", "8080"},
      {"plain node port named", "clusterName: alpha\nhostPort: 80\n" + kNodePorts, "alpha", "31080",
       "80"},
      {"secure node port named", "clusterName: alpha\nscheme: https\nhostPort: 443\n" + kNodePorts,
       "alpha", "31443", "443"},
      {"secure node port not named",
       "clusterName: alpha\nscheme: https\nhostPort: 443\ntraefik:\n  ports:\n    web:\n"
       "      nodePort: 31080\n",
       "alpha", "30951", "443"},
      {"the last of duplicate keys", "clusterName: first\nclusterName: alpha\nhostPort: 80\n",
       "alpha", "30950", "80"},
      {"a key inside another value's comment",
       "env: dev # clusterName: evil\nclusterName: alpha\nhostPort: 80\n", "alpha", "30950", "80"},
      {"flow mapping", "{clusterName: alpha, hostPort: 8080, scheme: https}\n", "alpha", "30951",
       "8080"},
      {"quoted keys and a tab", "\"clusterName\":\talpha\n'hostPort': 80\n", "alpha", "30950",
       "80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // The fake writes to both streams, so the checks below show that kind's standard output and
    // standard error are passed on separately, and that its output comes before the warning.
    sandbox.fakeScript("kind", "echo 'Creating cluster ...'; echo 'Ensuring node image' >&2");

    RunResult result = createCluster(sandbox, c.values);

    EXPECT_EQ(result.out, "Creating cluster ...\n" + kWarning);
    EXPECT_EQ(result.err, "Ensuring node image\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sandbox.commandLines(), createLines(c.clusterName, c.hostPort));
    auto kind = sandbox.calls("kind");
    // An ASSERT and not an EXPECT, because the next lines index kind[0], which would be out of
    // range if kind had not been called.
    ASSERT_EQ(kind.size(), 1u);
    EXPECT_EQ(kind[0].args, kindCreateArgs(c.clusterName));
    EXPECT_EQ(kind[0].input, kindConfig(c.clusterName, c.containerPort, c.hostPort));
  }
}

// A node port that is not a port number would reach kind's configuration as
// structure: the run stops before any command.
TEST(CreateCluster, RefusesANodePortThatIsNoPortNumber) {
  // The values cover a word, a number above 65535, a number below 1, and a quoted YAML string
  // whose \n escape turns into a real line break when read. Put unquoted into the configuration,
  // that last one would add a protocol line of its own.
  for (const std::string port : {"abc", "70000", "0", "\"31080\\n    protocol: UDP\""}) {
    SCOPED_TRACE(port);
    Sandbox sandbox;
    RunResult result = createCluster(
        sandbox,
        "clusterName: velmora\nhostPort: 80\nscheme: http\ntraefik:\n  ports:\n    web:\n"
        "      nodePort: " +
            port + "\n");

    // The message shows the value in quotes with line breaks escaped. The first three values need
    // quotes added, abc becoming "abc", while the last one is already written in that form.
    const std::string shown =
        port.starts_with('"') ? "\"31080\\n    protocol: UDP\"" : "\"" + port + "\"";
    EXPECT_TRUE(
        result.out.ends_with("ERROR traefik node port " + shown + " is not a port number\n"))
        << result.out;
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
    // Checked apart from the command lines because a kind creation does not show up among them.
    EXPECT_EQ(sandbox.calls("kind").size(), 0u);
  }
}

TEST(CreateCluster, ReadsTheReleaseAndFolderGiven) {
  Sandbox sandbox;
  sandbox.makeKubeFolder();
  sandbox.writeFile("conf/prod-values.yaml", "clusterName: prod\nscheme: http\nhostPort: 81\n");
  // A decoy in the working folder: with -f conf and -r prod the settings must come from
  // conf/prod-values.yaml, and the name "wrong" would show up in the lines below if this file were
  // read.
  sandbox.writeFile("dev-values.yaml", "clusterName: wrong\n");
  RunResult result = sandbox.run({"create", "cluster", "-f", "conf", "-r", "prod"});
  EXPECT_EQ(result.out, kWarning);
  EXPECT_EQ(sandbox.commandLines(), createLines("prod", "81"));
  EXPECT_EQ(sandbox.calls("kind").at(0).input, kindConfig("prod", "30950", "81"));
}

TEST(CreateCluster, RewritesTheKubeConfigKeepingTheOldOneAsBackup) {
  Sandbox sandbox;
  sandbox.makeKubeFolder();
  sandbox.makeKubeFolder("old\n");
  // Every kubectl call prints the same text here, yet the output checked below is only the
  // warning: kubectl's output is captured and not shown. The text of the first call is what ends
  // up in the kube config.
  sandbox.fake("kubectl", 0, "merged: yes\n");
  RunResult result = sandbox.run({"create", "cluster"});
  ASSERT_EQ(result.out, kWarning);
  auto kubectl = sandbox.calls("kubectl");
  // The four calls are the merge, the listing, the selection and the registry's ConfigMap. Only
  // the first three are compared here; the last one is covered by the Registry tests.
  ASSERT_EQ(kubectl.size(), 4u);
  EXPECT_EQ(kubectl[0].args, (std::vector<std::string>{"config", "view", "--raw", "--merge"}));
  // The printed line shows the path with ~, but the variable kubectl receives must hold the full
  // path, since a tilde inside an environment value is not expanded by the program reading it.
  EXPECT_EQ(kubectl[0].env.at("KUBECONFIG"), sandbox.home() + "/.kube/config");
  EXPECT_EQ(kubectl[1].args, (std::vector<std::string>{"config", "get-contexts"}));
  EXPECT_EQ(kubectl[2].args, (std::vector<std::string>{"config", "use-context", "kind-velmora"}));
  EXPECT_EQ(readText(sandbox.home() + "/.kube/config"), "merged: yes\n");
  // The backup must hold the text from before the merge, so it has to be taken before the new text
  // replaces the config. It carries the same keys as the config did, hence the private mode
  // checked next.
  EXPECT_EQ(readText(sandbox.home() + "/.kube/config.bak"), "old\n");
  EXPECT_EQ(modeOf(sandbox.home() + "/.kube/config.bak"), 0600u);
}

// The merged config holds the cluster's client key: the kube config is written
// private (0600) whatever its mode was, a failed merge leaves it as it was, and
// no temporary file is left.
TEST(CreateCluster, MergedKubeConfigIsPrivateAndAFailedMergeChangesNothing) {
  struct Case {
    std::string name;
    int status;  // of the merge
    std::string out, config;
  };
  // The fake prints "merged: yes" in both cases and only the exit status differs. The failing case
  // thus proves that output from a failed merge is dropped and not written over the old config.
  const Case cases[] = {
      {"merged", 0, kWarning, "merged: yes\n"},
      {"merge fails", 4, kWarning + helpSection("cluster") + "ERROR exit status 4\n", "old\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.makeKubeFolder("old\n");
    // Starting from a file that others can read makes the later 0600 check meaningful: keeping the
    // old mode would give 0644.
    fs::permissions(sandbox.home() + "/.kube/config", fs::perms(0644));
    // Only the call with view as its second argument prints and takes the case's status; the other
    // kubectl calls succeed silently, so a failure can only come from the merge.
    sandbox.fakeScript("kubectl", "[ \"$2\" = view ] || exit 0\necho 'merged: yes'\nexit " +
                                      std::to_string(c.status) + "\n");

    RunResult result = sandbox.run({"create", "cluster"});

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(sandbox.readFile("../home/.kube/config"), c.config);
    if (c.status == 0) {
      EXPECT_EQ(modeOf(sandbox.home() + "/.kube/config"), 0600u);
    }
    EXPECT_TRUE(fs::is_empty(sandbox.root() + "/tmp"));
  }
}

// In a folder all may write (KUBECONFIG in a shared /tmp), a backup name that is
// another user's link is never written through.
TEST(CreateCluster, NoBackupThroughAnotherUsersLink) {
  // Giving a file to another uid needs root, so for an ordinary user the test is skipped and not
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a link as another user";
  Sandbox sandbox;
  const std::string shared = sandbox.root() + "/shared";
  fs::create_directory(shared);
  // The leading 1 is the sticky bit: everyone may create entries in the folder, but only an owner
  // may remove or rename them, as in /tmp. Another user can therefore place kc.bak there first.
  fs::permissions(shared, fs::perms(01777));
  sandbox.writeFile("../shared/kc", "old\n");
  sandbox.writeFile("../victim", "theirs\n");
  fs::create_symlink(sandbox.root() + "/victim", shared + "/kc.bak");
  // lchown changes the link itself. chown would follow it and change the victim's owner, leaving a
  // link that still belongs to root and a test that checks something else.
  ASSERT_EQ(lchown((shared + "/kc.bak").c_str(), 1234, 1234), 0);
  sandbox.fakeScript("kubectl", "[ \"$2\" = view ] || exit 0\necho 'merged: yes'\n");

  RunResult result =
      sandbox.run({"create", "cluster"}, std::nullopt, {{"KUBECONFIG", shared + "/kc"}});

  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("not following the symbolic link " + shared + "/kc.bak of uid 1234"),
            std::string::npos)
      << result.out;
  // Both files must be unchanged: the victim because the link was not followed, and the kube
  // config because a backup that cannot be made has to stop the run before the config is replaced.
  EXPECT_EQ(sandbox.readFile("../victim"), "theirs\n");
  EXPECT_EQ(sandbox.readFile("../shared/kc"), "old\n");
}

TEST(CreateCluster, HostileValuesReachTheToolsAsSingleArguments) {
  Sandbox sandbox;
  sandbox.makeKubeFolder();
  // Pasted into a shell line without quotes, the name would end one command at the semicolon and
  // run touch. The space also shows whether the name gets split into several arguments.
  const std::string name = "a b; touch pwned";
  sandbox.writeFile("dev-values.yaml", "clusterName: " + name + "\nscheme: https\nhostPort: 80\n");
  RunResult result = sandbox.run({"create", "cluster"});

  EXPECT_EQ(result.out, kWarning);
  // The quoted form is expected in the lines and the raw form in the registry host file, which is
  // why both are passed.
  EXPECT_EQ(sandbox.commandLines(), createLines("'a b; touch pwned'", "80", name));
  EXPECT_EQ(sandbox.calls("kind").at(0).args, kindCreateArgs(name));
  EXPECT_EQ(sandbox.calls("kind").at(0).input, kindConfig(name, "30951", "80"));
  auto docker = sandbox.calls("docker");
  // The seven docker calls in order: registry probe, registry run, mirror file, node start,
  // network question, network connection and registry host file. The indexes below rely on that
  // order, and docker[4], the network question, is not compared here.
  ASSERT_EQ(docker.size(), 7u);
  EXPECT_EQ(docker[0].args.back(), name + "-registry");
  // Only the last three arguments are compared, as the name and the image close the docker run
  // call. These are the arguments as the tool received them, so no shell quotes appear.
  EXPECT_EQ(std::vector<std::string>(docker[1].args.end() - 3, docker[1].args.end()),
            (std::vector<std::string>{"--name", name + "-registry", kRegistryImage}));
  EXPECT_EQ(std::vector<std::string>(docker[2].args.begin(), docker[2].args.begin() + 4),
            (std::vector<std::string>{"exec", "-i", name + "-control-plane", "sh"}));
  EXPECT_EQ(docker[3].args, (std::vector<std::string>{"start", name + "-control-plane"}));
  EXPECT_EQ(docker[5].args,
            (std::vector<std::string>{"network", "connect", "kind", name + "-registry"}));
  EXPECT_EQ(std::vector<std::string>(docker[6].args.begin(), docker[6].args.begin() + 4),
            (std::vector<std::string>{"exec", "-i", name + "-control-plane", "sh"}));
  auto kubectl = sandbox.calls("kubectl");
  ASSERT_EQ(kubectl.size(), 4u);
  EXPECT_EQ(kubectl[2].args, (std::vector<std::string>{"config", "use-context", "kind-" + name}));
  EXPECT_EQ(kubectl[3].args,
            (std::vector<std::string>{"apply", "--context", "kind-" + name, "-f", "-"}));
  // The injected touch would create its file in the folder the shell ran in, so both likely places
  // are checked.
  EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  EXPECT_FALSE(fs::exists(sandbox.home() + "/pwned"));
}

// A cluster name holding line breaks of any kind (written with YAML escapes)
// stays one scalar of the configuration.
TEST(CreateCluster, ValuesStayOneScalarOfTheConfiguration) {
  struct Case {
    std::string name;
    std::string clusterName;  // as the values file's reading gives it
    std::string nameScalar;   // as the configuration must hold it
  };
  // The first cases hold characters that YAML can read as line breaks, so they must come out as
  // escapes inside double quotes. The later ones show when quotes are needed: 1e3 and yes would
  // otherwise read as a number and a boolean, and "a: b" as a mapping, while a semicolon or a
  // space inside the text needs none.
  const Case cases[] = {
      {"carriage returns",
       "alpha\rnodes:\r  - role: control-plane\r    extraMounts:\r      - hostPath: /\r"
       "        containerPath: /host",
       "\"alpha\\rnodes:\\r  - role: control-plane\\r    extraMounts:\\r      - hostPath: "
       "/\\r        containerPath: /host\""},
      {"line feed", "alpha\nnetworking:\n  apiServerAddress: 0.0.0.0",
       "\"alpha\\nnetworking:\\n  apiServerAddress: 0.0.0.0\""},
      {"next line and separators", "alpha\u0085x: 1\u2028y: 2\u2029z: 3",
       "\"alpha\\u0085x: 1\\u2028y: 2\\u2029z: 3\""},
      {"quotes, backslashes and tabs", "a\"b\\c\td", "\"a\\\"b\\\\c\\td\""},
      {"plain characters kept", "my_cluster-1.x", "my_cluster-1.x"},
      {"a plain string kept", "a b; touch pwned", "a b; touch pwned"},
      {"a number stays a string", "1e3", "\"1e3\""},
      {"a boolean word stays a string", "yes", "\"yes\""},
      {"a mapping indicator", "a: b", "\"a: b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // quote writes the value with escapes, so the values file itself stays valid on one line and
    // the command reads back the raw characters, line breaks included.
    RunResult result =
        createCluster(sandbox, "clusterName: " + quote(c.clusterName) + "\nhostPort: 8080\n");

    auto kind = sandbox.calls("kind");
    ASSERT_EQ(kind.size(), 1u) << result.out;
    EXPECT_EQ(kind[0].args, kindCreateArgs(c.clusterName));
    EXPECT_EQ(kind[0].input, kindConfig(c.nameScalar, "30950", "8080"));
    const YamlNode config = yamlOf(kind[0].input);
    // When yamlOf gives no node, only the structural checks below are skipped; the exact text
    // comparison above has already been made.
    if (!config.present()) continue;
    // The four keys are kind, apiVersion, name and nodes. A name that broke out of its scalar
    // would show here: the line feed case would add networking as a fifth key.
    EXPECT_EQ(config.size(), 4u);
    EXPECT_EQ(config["name"].text(), c.clusterName);
    ASSERT_EQ(config["nodes"].size(), 1u);
    // An injected extraMounts would raise the count to five.
    EXPECT_EQ(config["nodes"][0].size(), 4u);  // role, image, patches, port mappings
  }
}

// A values file the commands cannot use stops them before anything runs, the
// error naming the file and the key: no command line around an empty name, no
// fuser given anything but a port number.
TEST(ValuesFileRefused, StopsTheCommandBeforeAnythingRuns) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string values;
    std::string section;  // the help section printed before the error
    std::string error;    // after "ERROR ./dev-values.yaml: "
  };
  // The expected messages tell apart three stages: a file that is not one mapping, a value that is
  // missing or of the wrong type, and a text that is no port. An unquoted -1 gets the type message
  // and not the range message, while 80/udp is a text and gets the port one. The 70-digit value
  // shows the shortening: 60 digits are printed, then "..." after the closing quote.
  const Case cases[] = {
      {"create cluster without a cluster name",
       {"create", "cluster"},
       "hostPort: 80\n",
       "cluster",
       "clusterName is missing or empty"},
      {"create cluster with an empty one",
       {"create", "cluster"},
       "clusterName: ''\nhostPort: 80\n",
       "cluster",
       "clusterName is missing or empty"},
      {"create cluster without a host port",
       {"create", "cluster"},
       "clusterName: kc\n",
       "cluster",
       "hostPort is missing or empty"},
      {"a path as the host port",
       {"create", "cluster"},
       "clusterName: kc\nhostPort: /proc/net\n",
       "cluster",
       "hostPort: \"/proc/net\" is not a port number (1 to 65535)"},
      {"a port with a protocol",
       {"create", "cluster"},
       "clusterName: kc\nhostPort: 80/udp\n",
       "cluster",
       "hostPort: \"80/udp\" is not a port number (1 to 65535)"},
      {"a negative port",
       {"create", "cluster"},
       "clusterName: kc\nhostPort: -1\n",
       "cluster",
       "hostPort: the unquoted \"-1\" reads as a boolean or a number, not as a text"},
      {"full-width digits",
       {"create", "cluster"},
       "clusterName: kc\nhostPort: \uff18\uff10\n",
       "cluster",
       "hostPort: \"\uff18\uff10\" is not a port number (1 to 65535)"},
      {"a shell command in the port",
       {"create", "cluster"},
       "clusterName: kc\nhostPort: 80;touch pwned\n",
       "cluster",
       "hostPort: \"80;touch pwned\" is not a port number (1 to 65535)"},
      {"a port too large",
       {"create", "cluster"},
       "clusterName: kc\nhostPort: 99999999999999999999\n",
       "cluster",
       "hostPort: the unquoted \"99999999999999999999\" reads as a boolean or a number, not as a "
       "text"},
      {"a long value shown in part",
       {"create", "cluster"},
       "clusterName: kc\nhostPort: " + std::string(70, '9') + "\n",
       "cluster",
       "hostPort: the unquoted \"" + std::string(60, '9') +
           "\"... reads as a boolean or a number, not as a text"},
      {"no space after the colon",
       {"create", "cluster"},
       "clusterName:foo\n",
       "cluster",
       "is not a YAML mapping"},
      {"several documents",
       {"create", "cluster"},
       "clusterName: a\nhostPort: 80\n---\nclusterName: b\n",
       "cluster",
       "holds 2 YAML documents, not one mapping"},
      {"delete cluster without a cluster name",
       {"delete", "cluster"},
       "scheme: https\n",
       "cluster",
       "clusterName is missing or empty"},
      {"a boolean cluster name",
       {"delete", "cluster"},
       "clusterName: yes\n",
       "cluster",
       "clusterName: the unquoted \"yes\" reads as a boolean or a number, not as a text"},
      {"a build without a cluster name",
       {"create", "services", "-build"},
       "hostPort: 80\n",
       "service",
       "clusterName is missing or empty"},
      {"a build without a host port",
       {"create", "services", "-build"},
       "clusterName: kc\n",
       "service",
       "hostPort is missing or empty"},
      {"a release whose host Helm reads otherwise",
       {"create", "helm"},
       "host: 0x10\n",
       "helm",
       "host: the unquoted \"0x10\" reads as a boolean or a number, not as a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // With the kube folder in place, a refusal can only come from the values file and not from a
    // missing folder.
    sandbox.makeKubeFolder();
    sandbox.writeFile("dev-values.yaml", c.values);
    RunResult result = sandbox.run(c.command);

    // The whole output is compared, so a message from any step that ran before the refusal would
    // fail the case as well.
    EXPECT_EQ(result.out, helpSection(c.section) + "ERROR ./dev-values.yaml: " + c.error + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
    EXPECT_EQ(sandbox.calls("kind").size(), 0u);
    // The helm and services cases must also stop before a chart folder is written, which no
    // command line would reveal.
    EXPECT_FALSE(fs::exists(sandbox.work() + "/velmora-chart"));
  }
}

TEST(CreateCluster, KindFailureIsPrintedAndEndsTheCreation) {
  struct Case {
    std::string name;
    bool kindMissing;
    std::string error;
  };
  const Case cases[] = {
      {"kind fails", false, "exit status 1"},
      {"kind missing", true, "exec: \"kind\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (c.kindMissing)
      sandbox.removeFake("kind");
    else
      sandbox.fake("kind", 1);
    RunResult result = sandbox.run({"create", "cluster"});
    // The error appears twice, once on its own when kind fails and once after the help section as
    // the command's final error. The merge warning is absent, because it follows only a successful
    // kind run.
    EXPECT_EQ(result.out, c.error + "\n" + helpSection("cluster") + "ERROR " + c.error + "\n");
    EXPECT_EQ(result.status, 1);
    // The registry and the port freeing come before kind, so their lines stay even though the
    // creation fails, and nothing after kind may follow. No kube folder is needed, since the run
    // ends before the merge.
    EXPECT_EQ(sandbox.commandLines(),
              concat(registryMade("velmora"), {"sudo fuser -k -TERM 80/tcp"}));
  }
}

TEST(CreateCluster, LaterStepsStopAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::string tool, body;  // a fake that fails for one subcommand; "" for none
    bool kubeFolder;
    std::ptrdiff_t linesRun;
    std::string error;
  };
  const Case cases[] = {
      {"merge fails", "kubectl", "[ \"$2\" = view ] && exit 4; exit 0", true, 5, "exit status 4"},
      {"the write fails", "", "", false, 5,
       "create a file in @home@/.kube: No such file or directory"},
      {"listing fails", "kubectl", "[ \"$2\" = get-contexts ] && exit 5; exit 0", true, 6,
       "exit status 5"},
      {"selection fails", "kubectl", "[ \"$2\" = use-context ] && exit 6; exit 0", true, 7,
       "exit status 6"},
      {"node start fails", "docker", "[ \"$1\" = start ] && exit 7; exit 0", true, 8,
       "exit status 7"},
      {"kind's network refused", "docker", "[ \"$1\" = network ] && exit 8; exit 0", true, 10,
       "exit status 8"},
      {"the registry's host file not written", "docker",
       "[ \"$1\" = exec ] && [[ \"$*\" == *localhost:5001* ]] && exit 9; exit 0", true, 11,
       "exit status 9"},
      {"the ConfigMap refused", "kubectl", "[ \"$1\" = apply ] && exit 3; exit 0", true, 12,
       "exit status 3"},
  };
  const auto all = createLines("velmora", "80");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    if (c.kubeFolder) sandbox.makeKubeFolder();
    // Each fake body fails for one subcommand and ends with exit 0 for the others, so the earlier
    // steps pass and the failure falls on the intended line.
    if (!c.tool.empty()) sandbox.fakeScript(c.tool, c.body);
    RunResult result = sandbox.run({"create", "cluster"});
    EXPECT_EQ(result.out, kWarning + helpSection("cluster") + "ERROR " +
                              filledIn(c.error, {{"home", sandbox.home()}}) + "\n");
    // Taking the front part of the full list checks both that everything up to the failure ran in
    // order and that nothing ran after it.
    EXPECT_EQ(sandbox.commandLines(),
              std::vector<std::string>(all.begin(), std::next(all.begin(), c.linesRun)));
  }
}

TEST(CreateCluster, PortFreeingAndMirrorFailuresAreIgnored) {
  Sandbox sandbox;
  sandbox.makeKubeFolder();
  // fuser exits with a non-zero status when no process uses the port, which is the usual state, so
  // treating it as an error would stop ordinary creations.
  sandbox.fakeScript("sudo", "exit 1");
  // Only the mirror's exec names localhost:5000 in its arguments. The registry's own host file
  // goes to the localhost:5001 folder and still succeeds; a failure there would end the run.
  sandbox.fakeScript("docker",
                     "[ \"$1\" = exec ] && [[ \"$*\" == *localhost:5000* ]] && exit 1; exit 0");
  RunResult result = sandbox.run({"create", "cluster"});
  EXPECT_EQ(result.out, kWarning);
  EXPECT_EQ(sandbox.commandLines(), createLines("velmora", "80"));
}

// `toml` read by Python's TOML parser, as JSON; absent when it does not parse.
YamlNode parsedToml(const Sandbox& sandbox, const std::string& toml) {
  sandbox.writeFile("hosts.toml", toml);
  // Python is run with the inherited environment and not through the sandbox's run, because a real
  // interpreter is needed to judge the TOML independently of the code under test.
  RunResult run = runIn(sandbox.work(),
                        {"python3", "-c",
                         "import json, sys, tomllib\n"
                         "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
                         "hosts.toml"},
                        inheritedEnvironment());
  if (run.status != 0) {
    ADD_FAILURE() << "not TOML: " << run.err << toml;
    // ADD_FAILURE marks the test as failed but lets it go on, so callers check isMap before they
    // look inside the result.
    return YamlNode();
  }
  // JSON is also readable as YAML, so the same node type serves for both formats.
  return yamlOf(run.out);
}

// containerd reads the mirror from its registry host folder; the node's main
// configuration is never written, no terminal is asked for, nothing restarted.
TEST(CreateCluster, MirrorsLocalhost5000ThroughTheRegistryHostFolder) {
  struct Case {
    std::string clusterName;
  };
  // The last name holds a double quote and a backslash, the two characters that would end or
  // change a quoted TOML key if they were written unescaped.
  const Case cases[] = {{"velmora"}, {"alpha.1-x"}, {"a b; touch pwned"}, {"quote\"back\\slash"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clusterName);
    Sandbox sandbox;
    createCluster(sandbox, "clusterName: " + quote(c.clusterName) + "\nhostPort: 80\n");

    auto docker = sandbox.calls("docker");
    ASSERT_EQ(docker.size(), 7u);
    EXPECT_EQ(docker[2].args,
              (std::vector<std::string>{"exec", "-i", c.clusterName + "-control-plane", "sh", "-c",
                                        "mkdir -p /etc/containerd/certs.d/localhost:5000 && cat > "
                                        "/etc/containerd/certs.d/localhost:5000/hosts.toml"}));
    YamlNode hosts = parsedToml(sandbox, docker[2].input);
    ASSERT_TRUE(hosts.isMap());
    // Exactly server and host: an extra key would mean that part of the name was read as
    // structure.
    EXPECT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts["server"].text(), "http://localhost:5000");
    ASSERT_EQ(hosts["host"].size(), 1u);
    const std::string endpoint = "http://" + c.clusterName + "-control-plane:30500";
    // The lookup uses the raw name, since parsing has already undone the escapes. It succeeds only
    // if the key decodes to exactly the node's address.
    ASSERT_TRUE(hosts["host"][endpoint].isMap());
    EXPECT_EQ(hosts["host"][endpoint].size(), 1u);
    EXPECT_EQ(listOf(hosts["host"][endpoint], {"capabilities"}),
              (std::vector<std::string>{"pull", "resolve"}));
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }

  // start is included because it too sends commands to the node. Matching on printed lines covers
  // every step of both commands without listing them.
  for (const auto& command :
       std::vector<std::vector<std::string>>{{"create", "cluster"}, {"start"}}) {
    SCOPED_TRACE(joinLines(command));
    Sandbox sandbox;
    sandbox.makeKubeFolder("");
    sandbox.run(command);
    for (const auto& line : sandbox.commandLines()) {
      SCOPED_TRACE(line);
      for (const char* forbidden : {" -it ", "/etc/containerd/config.toml", "containerd config"})
        EXPECT_EQ(line.find(forbidden), std::string::npos) << forbidden;
    }
  }
}

// kind supports a node image only with the kind release it was published with:
// the configuration names, by digest, the image of the release `install kind`
// installs by default. The pairs are those of kind's release notes.
TEST(CreateCluster, NodeImageIsTheOnePublishedWithTheDefaultKind) {
  const std::map<std::string, std::string> published = {
      {"v0.31.0",
       "kindest/node:v1.35.0@sha256:452d707d4862f52530247495d180205e029056831160e22870e37e3f6c1ac31f"},
  };
  Sandbox sandbox;
  sandbox.run({"install", "kind"});
  const std::string site = "https://kind.sigs.k8s.io/dl/";
  std::string version;
  const auto curl = sandbox.calls("curl");
  for (const auto& arg : curl.at(0).args) {
    // The version is the part between the site prefix and the next slash: a download path going on
    // with v0.31.0/ gives v0.31.0. Arguments that do not begin with the prefix, such as curl's
    // options, are passed over.
    if (arg.rfind(site, 0) == 0)
      version = arg.substr(site.size(), arg.find('/', site.size()) - site.size());
  }
  // A new default kind release stops the test here until its image is added to the table.
  // kKindConfig names the same image and has to change together with it.
  ASSERT_EQ(published.count(version), 1u) << "no published node image known for kind " << version;

  createCluster(sandbox, "");
  YamlNode config = yamlOf(sandbox.calls("kind").at(0).input);
  EXPECT_EQ(config["nodes"][0]["image"].text(), published.at(version));
}

// A docker whose registry container `velmora-registry` shows `shown` (state,
// image, published ports) and is on kind's network when `joined`; anything else succeeds.
std::string dockerWithRegistry(const std::string& shown, bool joined = false) {
  // ${!#} is the script's last argument, the container name, and $3 is the format text after
  // "inspect -f". That text tells the two questions apart: the one about kind's network gets a
  // JSON object or null, the probe gets `shown`. An empty `shown` prints a blank line, which
  // stands for no container.
  return "if [ \"$1\" = inspect ] && [ \"${!#}\" = velmora-registry ]; then\n"
         "  case \"$3\" in *Networks.kind*) echo " +
         std::string(joined ? "'{\"NetworkID\":\"4e1\"}'" : "null") + " ;; *) echo " +
         shellQuoted(shown) + " ;; esac\nfi\nexit 0\n";
}

// The registry before kind: made when missing (on the values file's port),
// reused when it is the pinned image on 127.0.0.1:<port> (started when stopped),
// refused otherwise, before kind runs; port 5000 and a non-port refused first.
TEST(Registry, MadeReusedOrRefusedBeforeKind) {
  // Written in the output form of registryProbe without the state in front, so a case can add
  // "running " or "exited " to it.
  const std::string pinned = kRegistryImage + " 5000/tcp=127.0.0.1:5001";
  const std::string other = "the container velmora-registry is not the cluster's registry (" +
                            kRegistryImage + " on 127.0.0.1:5001): it runs ";
  struct Case {
    std::string name, values, shown;
    std::vector<std::string> before;  // the lines before fuser; empty when refused
    std::string error;
  };
  const Case cases[] = {
      {"missing", "", "", registryMade("velmora"), ""},
      {"missing, another port", "registryPort: 5002\n", "", registryMade("velmora", "5002"), ""},
      {"running", "", "running " + pinned, {registryProbe("velmora-registry")}, ""},
      {"stopped",
       "",
       "exited " + pinned,
       {registryProbe("velmora-registry"), "docker start velmora-registry"},
       ""},
      {"another image",
       "",
       "running registry:2 5000/tcp=127.0.0.1:5001",
       {},
       other + "registry:2, published 5000/tcp=127.0.0.1:5001; docker rm -f velmora-registry "
               "removes it, images and all"},
      {"published beyond this host",
       "",
       "running " + kRegistryImage + " 5000/tcp=0.0.0.0:5001",
       {},
       other + kRegistryImage +
           ", published 5000/tcp=0.0.0.0:5001; docker rm -f velmora-registry removes it, "
           "images and all"},
      {"on another port",
       "registryPort: 5003\n",
       "running " + pinned,
       {},
       "the container velmora-registry is not the cluster's registry (" + kRegistryImage +
           " on 127.0.0.1:5003): it runs " + kRegistryImage +
           ", published 5000/tcp=127.0.0.1:5001; docker rm -f velmora-registry removes it, "
           "images and all"},
      {"the in-cluster registry's port",
       "registryPort: 5000\n",
       "",
       {},
       "./dev-values.yaml: registryPort: 5000 is the in-cluster registry's (the node's "
       "localhost:5000 mirror); choose another, such as 5001"},
      {"no port",
       "registryPort: 50a\n",
       "",
       {},
       "./dev-values.yaml: registryPort: \"50a\" is not a port number (1 to 65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.fakeScript("docker", dockerWithRegistry(c.shown));
    RunResult result = createCluster(sandbox, "clusterName: velmora\nhostPort: 80\n" + c.values);
    const auto lines = sandbox.commandLines();
    if (!c.error.empty()) {
      EXPECT_EQ(result.out, helpSection("cluster") + "ERROR " + c.error + "\n");
      EXPECT_EQ(sandbox.calls("kind").size(), 0u);
      // A refusal must not replace the container either, since its images would be lost; the
      // message leaves the removal to the user.
      for (const auto& line : lines) EXPECT_FALSE(line.starts_with("docker run")) << line;
      continue;
    }
    EXPECT_EQ(result.out, kWarning);
    ASSERT_GT(lines.size(), c.before.size());
    const auto before = static_cast<std::ptrdiff_t>(c.before.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + before), c.before);
    // The fuser line must come directly after the expected registry lines, which proves that
    // nothing more was done to a registry that was reused.
    EXPECT_EQ(lines[c.before.size()], "sudo fuser -k -TERM 80/tcp");
    // "registryPort: " is 14 characters long, so the four after it are the port: "registryPort:
    // 5002\n" gives 5002. It works for four-digit ports only, so a passing case with another
    // length needs a different way to get it.
    const std::string port = c.values.empty() ? "5001" : c.values.substr(14, 4);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              registryJoined("velmora", port));
  }
}

// A registry already on kind's network is not connected again.
TEST(Registry, JoinsKindsNetworkOnce) {
  Sandbox sandbox;
  sandbox.fakeScript(
      "docker", dockerWithRegistry("running " + kRegistryImage + " 5000/tcp=127.0.0.1:5001", true));
  RunResult result = createCluster(sandbox, "");
  EXPECT_EQ(result.out, kWarning);
  // docker reports an error when a container is connected to a network it is already on, and a
  // failed connection ends the creation.
  for (const auto& call : sandbox.calls("docker")) EXPECT_NE(call.args[0], "network");
}

// The node's host file for localhost:<port> reads as TOML naming the registry
// container on kind's network, and the ConfigMap is KEP-1755's.
TEST(Registry, HostFileAndConfigMap) {
  Sandbox sandbox;
  createCluster(sandbox, "clusterName: velmora\nhostPort: 80\nregistryPort: 5002\n");
  const auto docker = sandbox.calls("docker");
  ASSERT_EQ(docker.size(), 7u);
  EXPECT_EQ(docker[6].args,
            (std::vector<std::string>{"exec", "-i", "velmora-control-plane", "sh", "-c",
                                      "mkdir -p /etc/containerd/certs.d/localhost:5002 && cat > "
                                      "/etc/containerd/certs.d/localhost:5002/hosts.toml"}));
  YamlNode hosts = parsedToml(sandbox, docker[6].input);
  ASSERT_TRUE(hosts.isMap());
  // Only the host table, unlike the mirror file with its extra server line.
  EXPECT_EQ(hosts.size(), 1u);
  EXPECT_EQ(listOf(hosts["host"]["http://velmora-registry:5000"], {"capabilities"}),
            (std::vector<std::string>{"pull", "resolve"}));
  const auto kubectl = sandbox.calls("kubectl");
  ASSERT_EQ(kubectl.size(), 4u);
  // The hosting data is a block of text inside the ConfigMap, so it takes two readings: one for
  // the ConfigMap and another for the text of localRegistryHosting.v1.
  YamlNode configMap = readYaml(kubectl[3].input).value;
  EXPECT_EQ(configMap["kind"].text(), "ConfigMap");
  EXPECT_EQ(configMap["metadata"]["name"].text(), "local-registry-hosting");
  EXPECT_EQ(configMap["metadata"]["namespace"].text(), "kube-public");
  YamlNode hosting = readYaml(configMap["data"]["localRegistryHosting.v1"].text()).value;
  EXPECT_EQ(hosting["host"].text(), "localhost:5002");
  EXPECT_EQ(hosting["help"].text(), "https://kind.sigs.k8s.io/docs/user/local-registry/");
}

// The host port is published on this host only unless the values file opens it.
TEST(CreateCluster, ListenAddressKeepsThePlatformOnThisHost) {
  struct Case {
    std::string name, values, address, error;
  };
  // Only literal addresses pass, so localhost is refused although it names this host. The value
  // with an escaped line break would become a second protocol line if it were copied into the port
  // mapping as it is.
  const Case cases[] = {
      {"not named", "", "127.0.0.1", ""},
      {"this host", "listenAddress: 127.0.0.1\n", "127.0.0.1", ""},
      {"every network", "listenAddress: 0.0.0.0\n", "0.0.0.0", ""},
      {"IPv6", "listenAddress: \"::1\"\n", "::1", ""},
      {"no address", "listenAddress: \"0.0.0.0\\n        protocol: UDP\"\n", "",
       "./dev-values.yaml: listenAddress: \"0.0.0.0\\n        protocol: UDP\" is not an IP "
       "address (127.0.0.1 keeps the platform on this host, 0.0.0.0 opens it)"},
      {"a host name", "listenAddress: localhost\n", "",
       "./dev-values.yaml: listenAddress: \"localhost\" is not an IP address (127.0.0.1 keeps "
       "the platform on this host, 0.0.0.0 opens it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    RunResult result = createCluster(sandbox, "clusterName: velmora\nhostPort: 80\n" + c.values);
    // A refused address must leave no command lines, so the registry is not made and the port is
    // not freed.
    if (!c.error.empty()) {
      EXPECT_EQ(result.out, helpSection("cluster") + "ERROR " + c.error + "\n");
      EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
      continue;
    }
    auto kind = sandbox.calls("kind");
    ASSERT_EQ(kind.size(), 1u);
    EXPECT_EQ(kind[0].input, kindConfig("velmora", "30950", "80", c.address));
    // Reading the configuration back shows that the address arrives as one string value; for ::1
    // the quotes in the template keep its colons out of YAML's syntax.
    YamlNode mapping =
        readYaml(kind[0].input).value["nodes"][size_t{0}]["extraPortMappings"][size_t{0}];
    EXPECT_EQ(mapping["listenAddress"].text(), c.address);
  }
}

// delete cluster, stop and start keep the registry and its images, and say so;
// start reuses it.
TEST(Registry, KeptByDeleteStopAndStart) {
  const std::string kept =
      "registry velmora-registry kept with its images (docker rm -f velmora-registry removes it)\n";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"delete", "cluster"}, {"stop"}, {"start"}}) {
    SCOPED_TRACE(command[0]);
    Sandbox sandbox;
    makeValuesFile(sandbox);
    sandbox.makeKubeFolder("");
    // The container is shown as running with the pinned image and port, so start has a registry it
    // can reuse and no reason to run a new one.
    sandbox.fakeScript(
        "docker", dockerWithRegistry("running " + kRegistryImage + " 5000/tcp=127.0.0.1:5001"));
    RunResult result = sandbox.run(command);
    EXPECT_NE(result.out.find(kept), std::string::npos) << result.out;
    for (const auto& call : sandbox.calls("docker")) {
      // The message alone would not prove the registry was kept, so the docker calls are checked
      // too: none may remove the container or create one.
      EXPECT_NE(call.args[0], "rm");
      EXPECT_NE(call.args[0], "run");
    }
  }
}

TEST(DeleteCluster, DeletesTheClusterTheValuesFileNames) {
  struct Case {
    std::string name;
    std::string values;  // "" for no values file
    int kindStatus;
    std::string line;
    std::vector<std::string> kindArgs;
    std::string out;
  };
  const std::string failed = helpSection("cluster") + "ERROR exit status 1\n";
  // The "hostile name" case expects the substitution in single quotes on the printed line and
  // without them in the arguments, so it reaches kind as text and is not run.
  const Case cases[] = {
      {"no values file",
       "",
       0,
       "kind delete cluster --name velmora",
       {"delete", "cluster", "--name", "velmora"},
       ""},
      {"named cluster",
       "clusterName: alpha\n",
       0,
       "kind delete cluster --name alpha",
       {"delete", "cluster", "--name", "alpha"},
       ""},
      {"hostile name",
       "clusterName: $(touch pwned) x\n",
       0,
       "kind delete cluster --name '$(touch pwned) x'",
       {"delete", "cluster", "--name", "$(touch pwned) x"},
       ""},
      {"kind fails",
       "",
       1,
       "kind delete cluster --name velmora",
       {"delete", "cluster", "--name", "velmora"},
       failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    // kind lists the cluster, then its deletion ends as the case says.
    sandbox.fakeScript("kind", "if [ \"$*\" = 'get clusters' ]; then printf '%s\\n' " +
                                   shellQuoted(c.kindArgs.back()) + "; exit 0; fi\nexit " +
                                   std::to_string(c.kindStatus) + "\n");
    if (!c.values.empty()) sandbox.writeFile("dev-values.yaml", c.values);
    RunResult result = sandbox.run({"delete", "cluster"});
    EXPECT_EQ(result.out, c.out);
    // The registry is looked up after the deletion, even when kind fails. The earlier "get
    // clusters" call prints no command line, so it shows only among the kind calls below.
    EXPECT_EQ(sandbox.commandLines(),
              (std::vector<std::string>{c.line, registryProbe(c.kindArgs.back() + "-registry")}));
    auto kind = sandbox.calls("kind");
    ASSERT_EQ(kind.size(), 2u);
    EXPECT_EQ(kind[0].args, (std::vector<std::string>{"get", "clusters"}));
    EXPECT_EQ(kind[1].args, c.kindArgs);
    EXPECT_FALSE(fs::exists(sandbox.work() + "/pwned"));
  }
}

// Deleting a cluster kind does not know is no failure: it says so and runs nothing.
TEST(DeleteCluster, NothingToRemoveWhenKindDoesNotKnowIt) {
  Sandbox sandbox;
  // kind lists a different cluster, so velmora is unknown. The final exit 0 keeps a wrongly
  // attempted deletion from failing by itself; only the missing line below would reveal it.
  sandbox.fakeScript("kind", "[ \"$*\" = 'get clusters' ] && echo other\nexit 0\n");
  RunResult result = sandbox.run({"delete", "cluster"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "nothing to remove: no cluster velmora\n");
  // The registry is still looked up when there is no cluster, because it can outlive the cluster
  // it was made for.
  EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{registryProbe("velmora-registry")});
}

}  // namespace

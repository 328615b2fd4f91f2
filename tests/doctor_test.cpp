// doctor on fake hosts: one line per check, what each probe was, and that it
// runs no command line and changes nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "support/fixtures.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// The probes of a host where every check passes, by fake tool.
const std::map<std::string, std::string> kHealthyHost = {
    {"docker", R"sh(case $3 in
  '{{.ServerVersion}}') echo 27.5.1 ;;
  '{{.DockerRootDir}}') echo /var/lib/docker ;;
esac
)sh"},
    {"kind", "echo 'kind v0.31.0 go1.25.5 linux/amd64'\n"},
    {"helm", "echo 'v4.1.4+g05fa379'\n"},
    {"kubectl", R"sh(if [ "$1" = config ]; then
  echo '{"current-context": "kind-velmora", "contexts": [{"name": "kind-velmora",'
  echo ' "context": {"cluster": "kind-velmora"}}], "clusters": [{"name": "kind-velmora",'
  echo ' "cluster": {"server": "https://127.0.0.1:40123"}}]}'
else
  printf 'Client Version: v1.34.1+k3s1\nKustomize Version: v5.7.1\n'
fi
)sh"},
    {"k3s", "printf 'k3s version v1.34.1+k3s1 (24fc436e)\\ngo version go1.24.4\\n'\n"},
    {"stat", "echo cgroup2fs\n"},
    // Not a tool: the values /proc/sys/fs/inotify holds, watches and instances.
    {"inotify", "524288 512"},
    {"ss", ""},
    {"df", R"sh(echo 'Filesystem     1024-blocks     Used Available Capacity Mounted on'
echo "/dev/sda1        100000000 50000000  41943040      55% /"
)sh"},
    {"sudo", ""},
    {"curl", ""},
};

// The lines of that host, by check, in their order.
const std::vector<std::pair<std::string, std::string>> kHealthyLines = {
    {"docker", "ok   docker: engine 27.5.1 answers \"docker info\""},
    {"kind", "ok   kind: kind v0.31.0 go1.25.5 linux/amd64"},
    {"helm", "ok   helm: v4.1.4+g05fa379"},
    {"kubectl", "ok   kubectl: Client Version: v1.34.1+k3s1"},
    {"k3s", "ok   k3s: k3s version v1.34.1+k3s1 (24fc436e)"},
    {"context",
     "ok   context: kind-velmora (https://127.0.0.1:40123), the kind cluster of the values file"},
    {"cgroup", "ok   cgroup: v2 (/sys/fs/cgroup is cgroup2fs)"},
    {"watches", "ok   fs.inotify.max_user_watches: 524288"},
    {"instances", "ok   fs.inotify.max_user_instances: 512"},
    {"port", "ok   port: 80 is free"},
    {"listen", "ok   listen: published on 127.0.0.1, this host only"},
    {"registry", "ok   registry: velmora-registry answers http://127.0.0.1:5001/v2/"},
    {"disk", "ok   disk: 40.0 GiB free in /var/lib/docker"},
    {"sudo", "ok   sudo: runs commands without asking"},
    {"values", "ok   values: ./dev-values.yaml"},
};

const std::string kDockerFix =
    "; fix: sudo systemctl start docker; or sudo usermod -aG docker $USER, then log in again";
const std::string kSysctlFix = ", and the same setting in /etc/sysctl.d/ to keep it";
const std::string kDiskFix =
    "; fix: free space in /var/lib/docker (docker system prune removes "
    "unused data)";

// doctor with only the fakes on PATH (a tool taken off it is missing) and, in a
// mount namespace of its own, the inotify limits `inotify` gives ("watches instances").
RunResult run(const Sandbox& sandbox, const Words& args,
              const std::string& inotify = "524288 512") {
  const std::string limits = sandbox.root() + "/inotify";
  fs::create_directories(limits);
  const size_t space = inotify.find(' ');
  std::ofstream(limits + "/max_user_watches") << inotify.substr(0, space) << "\n";
  std::ofstream(limits + "/max_user_instances") << inotify.substr(space + 1) << "\n";
  Words program = {"/usr/bin/unshare",
                   "-m",
                   "/bin/bash",
                   "-c",
                   "/bin/mount --bind \"$0\" /proc/sys/fs/inotify && exec \"$@\"",
                   limits,
                   TQ_K8S_BINARY};
  program.insert(program.end(), args.begin(), args.end());
  return sandbox.runProgram(program, std::nullopt, {{"PATH", sandbox.fakeFolder()}});
}

struct Case {
  std::string name;
  std::map<std::string, std::string> fakes;  // probes that differ from the healthy host's
  Words removed = {};                        // tools not on PATH
  Words args = {"doctor"};
  std::optional<std::string> values =
      "clusterName: velmora\nhostPort: 80\n";     // ./dev-values.yaml, none when absent
  std::map<std::string, std::string> lines = {};  // lines that differ, by check
  int failures = 0;
};

TEST(Doctor, OneLinePerCheckWithTheFix) {
  const Case cases[] = {
      {"every check passes", {}},
      {"Docker engine does not answer",
       {{"docker", "exit 1\n"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"docker",
         "FAIL docker: no Docker engine answers \"docker info\" (exit status 1)" + kDockerFix}},
       1},
      {"no Docker, no helm, no k3s",
       {},
       {"docker", "helm", "k3s"},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"docker", "FAIL docker: not found; fix: sudo apt-get install docker.io"},
        {"helm", "FAIL helm: not found; fix: tq-k8s install helm"},
        {"k3s", "FAIL k3s: not found; fix: tq-k8s install k3s"}},
       3},
      {"another kind release, a kubectl that fails",
       {{"kind", "echo 'kind v0.30.0 go1.24.6 linux/amd64'\n"}, {"kubectl", "exit 1\n"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"kind",
         "FAIL kind: kind v0.30.0 go1.24.6 linux/amd64, not the pinned v0.31.0; fix: tq-k8s "
         "install kind"},
        {"kubectl",
         "FAIL kubectl: kubectl fails (exit status 1); fix: tq-k8s install k3s (kubectl comes "
         "with k3s)"},
        {"context",
         "warn context: kubectl config view: exit status 1; fix: tq-k8s create cluster"}},
       2},
      {"a current context on another host",
       {{"kubectl", R"sh(echo '{"current-context": "prod", "contexts": [{"name": "prod",'
echo ' "context": {"cluster": "prod"}}], "clusters": [{"name": "prod",'
echo ' "cluster": {"server": "https://prod.example:6443"}}]}'
)sh"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"kubectl",
         "ok   kubectl: {\"current-context\": \"prod\", \"contexts\": [{\"name\": \"prod\","},
        {"context",
         "warn context: no context kind-velmora in the kube config; fix: tq-k8s create cluster"}},
       0},
      {"the values file's kubeContext",
       {{"kubectl", R"sh(echo '{"current-context": "kind-velmora", "contexts": [{"name": "prod",'
echo ' "context": {"cluster": "prod"}}], "clusters": [{"name": "prod",'
echo ' "cluster": {"server": "https://prod.example:6443"}}]}'
)sh"}},
       {},
       {"doctor"},
       "kubeContext: prod\nhostPort: 80\n",
       {{"kubectl",
         "ok   kubectl: {\"current-context\": \"kind-velmora\", \"contexts\": [{\"name\": \"prod\","},
        {"context",
         "ok   context: prod (https://prod.example:6443), the values file's kubeContext: create "
         "helm leaves /etc/hosts unchanged"},
        {"port", "ok   port: not used: the release runs on the kube context prod"},
        {"listen",
         "ok   listen: not published by this host: the release runs on the kube context prod"},
        {"registry", "ok   registry: not used: the release runs on the kube context prod"}},
       0},
      {"cgroup v1, low inotify limits",
       {{"stat", "echo tmpfs\n"}, {"inotify", "8192 128"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"cgroup",
         "FAIL cgroup: v1 (/sys/fs/cgroup is tmpfs); fix: boot the host with cgroup v2 (kernel "
         "parameter systemd.unified_cgroup_hierarchy=1)"},
        {"watches",
         "FAIL fs.inotify.max_user_watches: 8192, under 524288; fix: sudo sysctl -w "
         "fs.inotify.max_user_watches=524288" +
             kSysctlFix},
        {"instances",
         "FAIL fs.inotify.max_user_instances: 128, under 512; fix: sudo sysctl -w "
         "fs.inotify.max_user_instances=512" +
             kSysctlFix}},
       3},
      {"the values file's port held, with its holder",
       {{"ss",
         "[ \"$4\" = :8443 ] && echo 'LISTEN 0 511 0.0.0.0:8443 0.0.0.0:* "
         "users:((\"nginx\",pid=42,fd=6))'\nexit 0\n"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 8443\n",
       {{"port",
         "FAIL port: 8443 is held by users:((\"nginx\",pid=42,fd=6)); fix: stop that process, or "
         "set another hostPort in ./dev-values.yaml"}},
       1},
      {"the values file's port held by the release's own kind cluster",
       {{"ss", "echo 'LISTEN 0 4096 0.0.0.0:80 0.0.0.0:* users:((\"docker-proxy\",pid=7,fd=4))'\n"},
        {"docker", R"sh(case $1 in
  port) [ "$2" = velmora-control-plane ] && echo '30950/tcp -> 0.0.0.0:80' ;;
  *) case $3 in
    '{{.ServerVersion}}') echo 27.5.1 ;;
    '{{.DockerRootDir}}') echo /var/lib/docker ;;
  esac ;;
esac
)sh"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"port", "ok   port: 80 is held by the release's kind cluster velmora"}},
       0},
      {"port held by a process this user cannot see",
       {{"ss", "echo 'LISTEN 0 511 0.0.0.0:80 0.0.0.0:*'\n"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"port",
         "FAIL port: 80 is held by a process this user cannot see (sudo ss -ltnp shows it); fix: "
         "stop that process, or set another hostPort in ./dev-values.yaml"}},
       1},
      {"a host port that is no port number",
       {},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: \"80 443\"\n",
       {{"port",
         "FAIL port: hostPort \"80 443\" is not a port number; fix: set hostPort in "
         "./dev-values.yaml"}},
       1},
      {"little disk space, sudo asks for a password: warnings only",
       {{"df", "echo header; echo '/dev/sda1 100 90 10485760 90% /'\n"}, {"sudo", "exit 1\n"}},
       {},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"disk", "warn disk: 10.0 GiB free in /var/lib/docker, under 20 GiB" + kDiskFix},
        {"sudo",
         "warn sudo: asks for a password or refuses this user (sudo -n true: exit status 1); "
         "fix: run sudo true once to see which"}},
       0},
      {"no sudo, no df",
       {},
       {"sudo", "df"},
       {"doctor"},
       "clusterName: velmora\nhostPort: 80\n",
       {{"disk",
         "warn disk: free space in /var/lib/docker unknown (df: exec: \"df\": executable file "
         "not found in $PATH)" +
             kDiskFix},
        {"sudo", "FAIL sudo: not found; fix: apt-get install sudo, as root"}},
       1},
      {"the release's values file missing, in another folder",
       {},
       {},
       {"doctor", "-r", "prod", "-f", "conf"},
       std::nullopt,
       {{"port", "ok   port: 80 is free"},
        {"values",
         "FAIL values: no conf/prod-values.yaml; fix: tq-k8s create values -r prod -f conf"}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    for (const auto& [tool, body] : kHealthyHost)
      sandbox.fakeScript(tool, c.fakes.count(tool) ? c.fakes.at(tool) : body);
    for (const auto& tool : c.removed) sandbox.removeFake(tool);
    if (c.values) sandbox.writeFile("dev-values.yaml", *c.values);

    RunResult result =
        run(sandbox, c.args, c.fakes.count("inotify") ? c.fakes.at("inotify") : "524288 512");

    std::string out;
    for (const auto& [check, line] : kHealthyLines)
      out += (c.lines.count(check) ? c.lines.at(check) : line) + "\n";
    if (c.failures > 0)
      out += "ERROR " + std::to_string(c.failures) +
             (c.failures == 1 ? " check failed\n" : " checks failed\n");
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.failures > 0 ? 1 : 0);
    EXPECT_EQ(sandbox.commandLines(), Words{});
    EXPECT_TRUE(fs::is_empty(sandbox.home()));
  }
}

// The probes, in order: each only reads, none goes through a shell.
TEST(Doctor, ProbesOnlyRead) {
  Sandbox sandbox;
  for (const auto& [tool, body] : kHealthyHost) sandbox.fakeScript(tool, body);
  sandbox.writeFile("dev-values.yaml", "hostPort: 8080\n");

  RunResult result = run(sandbox, {"doctor"});

  std::vector<Words> probes;
  for (const auto& call : sandbox.calls()) {
    Words probe = {call.tool};
    probe.insert(probe.end(), call.args.begin(), call.args.end());
    probes.push_back(probe);
  }
  EXPECT_EQ(probes, (std::vector<Words>{
                        {"docker", "info", "--format", "{{.ServerVersion}}"},
                        {"kind", "version"},
                        {"helm", "version", "--short"},
                        {"kubectl", "version", "--client"},
                        {"k3s", "--version"},
                        {"kubectl", "config", "view", "-o", "json"},
                        {"stat", "-fc", "%T", "/sys/fs/cgroup"},
                        {"ss", "-Hltnp", "sport", "=", ":8080"},
                        {"curl", "-fsS", "-o", "/dev/null", "http://127.0.0.1:5001/v2/"},
                        {"docker", "info", "--format", "{{.DockerRootDir}}"},
                        {"df", "-Pk", "/var/lib/docker"},
                        {"sudo", "-n", "true"},
                    }));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sandbox.readFile("dev-values.yaml"), "hostPort: 8080\n");
}

// A values file that is there but cannot be read fails the checks that read
// it, with the reason; it is never taken for the defaults, nor reported "ok".
TEST(Doctor, AValuesFileThatCannotBeReadFailsItsChecks) {
  std::vector<UnreadableValuesFile> cases = unreadableValuesFiles();
  cases.push_back(
      {"a file Helm cannot read",
       [](const std::string& path) { std::ofstream(path) << std::string("a: b\0\n", 6); },
       "./dev-values.yaml: line 1, column 5: control characters are not allowed (U+0000)"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    for (const auto& [tool, body] : kHealthyHost) sandbox.fakeScript(tool, body);
    c.make(sandbox.work() + "/dev-values.yaml");

    RunResult result = run(sandbox, {"doctor"});

    std::string out;
    for (const auto& [check, line] : kHealthyLines) {
      if (check == "port")
        out += "FAIL port: " + c.error + "; fix: mend ./dev-values.yaml\n";
      else if (check == "context" || check == "listen" || check == "registry")
        out += "warn " + check + ": not known: " + c.error + "; fix: mend ./dev-values.yaml\n";
      else if (check == "values")
        out += "FAIL values: " + c.error +
               "; fix: mend ./dev-values.yaml, or remove it and run tq-k8s create values -r dev\n";
      else
        out += line + "\n";
    }
    EXPECT_EQ(result.out, out + "ERROR 2 checks failed\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(sandbox.commandLines(), Words{});
  }
}

// Helm 4 passes, Helm 3 is a warning naming the end of its security fixes, an
// older helm fails: each line names the version found.
TEST(Doctor, HelmThreeIsAWarningWithTheEndOfItsFixes) {
  const struct {
    std::string version, line;
    int status;
  } cases[] = {
      {"v4.2.4+g6fd2ab4", "ok   helm: v4.2.4+g6fd2ab4", 0},
      {"v3.21.4+g2a4f4c5",
       "warn helm: v3.21.4+g2a4f4c5, Helm 3, whose security fixes end on 2027-02-10; fix: "
       "tq-k8s install helm (v4.2.4)",
       0},
      {"Client: v2.17.0+ga690bad",
       "FAIL helm: Client: v2.17.0+ga690bad, not Helm 3 or 4; fix: "
       "tq-k8s install helm",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Sandbox sandbox;
    for (const auto& [tool, body] : kHealthyHost) sandbox.fakeScript(tool, body);
    sandbox.fakeScript("helm", "echo '" + c.version + "'\n");
    sandbox.writeFile("dev-values.yaml", "clusterName: velmora\nhostPort: 80\n");

    RunResult result = run(sandbox, {"doctor"});

    EXPECT_NE(result.out.find("\n" + c.line + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.status, c.status);
  }
}

// The platform published beyond this host with the template's passwords is a
// warning, as is a registry that does not answer; neither fails the run.
TEST(Doctor, ExposureAndRegistry) {
  struct Exposure {
    std::string name;
    std::string environment;  // the environment file of create values
    int curl;                 // the registry probe's exit status
    std::string listen, registry;
  };
  const std::string listenFix =
      "; fix: set TQ_MONGO_ADMIN_PWD, TQ_LDAP_ADMIN_PWD and TQ_GRAFANA_ADMIN_PWD in the "
      "environment file and run create values again, or listenAddress: 127.0.0.1 in "
      "./dev-values.yaml";
  const std::string registryOk =
      "ok   registry: velmora-registry answers http://127.0.0.1:5001/v2/";
  const Exposure cases[] = {
      {"every network, built-in passwords", "TQ_LISTEN_ADDRESS=0.0.0.0\n", 0,
       "warn listen: published on 0.0.0.0, beyond this host, with the values template's built-in "
       "passwords (mongodb.auth.rootPassword, openldap.adminPassword, grafana.adminPassword)" +
           listenFix,
       registryOk},
      {"every network, passwords of its own",
       "TQ_LISTEN_ADDRESS=0.0.0.0\nTQ_MONGO_ADMIN_PWD=m0ngo-own\nTQ_LDAP_ADMIN_PWD=ld4p-own\n"
       "TQ_GRAFANA_ADMIN_PWD=gr4f-own\n",
       0,
       "ok   listen: published on 0.0.0.0, beyond this host; no built-in password in the values file",
       registryOk},
      {"one built-in password left", "TQ_LISTEN_ADDRESS=0.0.0.0\nTQ_MONGO_ADMIN_PWD=m0ngo-own\n", 0,
       "warn listen: published on 0.0.0.0, beyond this host, with the values template's built-in "
       "passwords (openldap.adminPassword, grafana.adminPassword)" +
           listenFix,
       registryOk},
      {"no registry", "", 7, "ok   listen: published on 127.0.0.1, this host only",
       "warn registry: no registry answers http://127.0.0.1:5001/v2/ (curl: exit status 7); fix: "
       "tq-k8s create cluster makes velmora-registry; docker start velmora-registry starts it "
       "when it is stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.writeFile("doctor.env", c.environment);
    ASSERT_EQ(sandbox.run({"create", "values", "-c", "doctor.env"}).status, 0);
    for (const auto& [tool, body] : kHealthyHost) sandbox.fakeScript(tool, body);
    sandbox.fakeScript("curl", "exit " + std::to_string(c.curl) + "\n");
    RunResult result = run(sandbox, {"doctor"});
    EXPECT_NE(result.out.find("\n" + c.listen + "\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n" + c.registry + "\n"), std::string::npos) << result.out;
  }
}

// Docker keeps its images elsewhere: the free space is that folder's.
TEST(Doctor, DiskSpaceWhereDockerKeepsImages) {
  Sandbox sandbox;
  for (const auto& [tool, body] : kHealthyHost) sandbox.fakeScript(tool, body);
  sandbox.fakeScript("docker", "[ \"$3\" = '{{.DockerRootDir}}' ] && echo /srv/docker\necho 27\n");
  sandbox.fakeScript("df",
                     "[ \"$2\" = /srv/docker ] || exit 1\n"
                     "echo header; echo '/dev/sdb1 1 1 31457280 1% /srv'\n");
  sandbox.writeFile("dev-values.yaml", "clusterName: velmora\nhostPort: 80\n");

  RunResult result = run(sandbox, {"doctor"});

  EXPECT_NE(result.out.find("\nok   disk: 30.0 GiB free in /srv/docker\n"), std::string::npos)
      << result.out;
}

}  // namespace

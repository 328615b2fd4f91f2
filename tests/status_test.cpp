// status end to end: fake kind, docker, helm and kubectl print recorded
// outputs; the report, its exit status, its JSON, the probes it runs and that
// it writes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/run.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// The value ends in a slash, so file names are appended to it directly. The fake scripts put the
// resulting path between single quotes, which works as long as the folder's path holds no single
// quote itself.
const std::string kData = std::string(TQ_TEST_DATA) + "/status/";

// The recorded outputs of one state of the release.
struct Recorded {
  // File names below kData, not contents; fakeCluster pastes them into the `cat` commands of the
  // fake kubectl. The kind, docker and helm answers are the same for each state.
  std::string workloads, pods;
};

// Makes the fakes print the recorded outputs of `state`, the kube configuration
// holding the context kind-velmora.
void fakeCluster(Sandbox& sandbox, const Recorded& state) {
  sandbox.fakeScript("kind", "cat '" + kData + "kind-clusters.txt'\n");
  sandbox.fakeScript("docker", "cat '" + kData + "node-running.txt'\n");
  // The first word alone picks the answer, so the same recorded JSON comes back whatever release,
  // namespace or flags are passed. Another subcommand exits 1 and looks to the program like a
  // failed probe.
  sandbox.fakeScript("helm",
                     "case $1 in\n"
                     "  status) cat '" +
                         kData +
                         "helm-status.json' ;;\n"
                         "  list) cat '" +
                         kData +
                         "helm-list.json' ;;\n"
                         "  *) exit 1 ;;\n"
                         "esac\n");
  // The first two words are joined to pick the answer, so `get pods` matches with whatever flags
  // follow. The context list puts kind-other first: a report that simply took the first context
  // would miss the expected line `context kind-velmora`.
  sandbox.fakeScript("kubectl",
                     "case \"$1 $2\" in\n"
                     "  'config get-contexts') printf 'kind-other\\nkind-velmora\\n' ;;\n"
                     "  'get pods') cat '" +
                         kData + state.pods +
                         "' ;;\n"
                         "  'get deployments,statefulsets,daemonsets') cat '" +
                         kData + state.workloads +
                         "' ;;\n"
                         "  *) exit 1 ;;\n"
                         "esac\n");
}

void writeValues(const Sandbox& sandbox, const std::string& hostPort = "80") {
  sandbox.writeFile("dev-values.yaml",
                    "clusterName: velmora\nhost: velmora.localhost\n"
                    "scheme: http\nhostPort: " +
                        hostPort + "\n");
}

// Every file below `folder` with its content.
std::map<std::string, std::string> tree(const std::string& folder) {
  // Keyed by full path, so two snapshots are equal only when the same files hold the same bytes.
  // Empty folders and changed timestamps do not show up. The folder must exist, as the iterator
  // throws otherwise.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    // The empty braces make a default iterator, which stands for the end of the stream. A file
    // that can't be opened gives an empty string here instead of a failure.
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Both files of a pair have to describe the same moment, because the report joins a workload that
// isn't ready with the reasons found on its pods.
const Recorded kReady{"workloads-ready.json", "pods-ready.json"};
const Recorded kImagePull{"workloads-image-pull.json", "pods-image-pull.json"};
const Recorded kPending{"workloads-pending.json", "pods-pending.json"};

TEST(Status, ReportsTheStateAndEndsOnItsVerdict) {
  struct Case {
    std::string name;
    Recorded state;
    int status;
    // The verdict must be the last entry: the end of the report is compared with lines.back().
    std::vector<std::string> lines;  // each a line of the report
  };
  // The two unready cases cover two shapes of reason. ImagePullBackOff is given by Kubernetes for
  // a container, so the line carries a name in parentheses after the pod; Unschedulable belongs to
  // the pod as a whole and has none.
  const Case cases[] = {
      {"ready", kReady, 0, {"cluster velmora: running", "workloads in dev: 4 of 4 ready", "ready"}},
      {"image not pulled",
       kImagePull,
       1,
       {"  deployment tq-front 0/1 ready",
        "    tq-front-6d4cf56db6-x2x7v (tq-front): ImagePullBackOff: Back-off pulling image "
        "\"localhost:5000/tq-front:latest\": ErrImagePull: failed to pull and unpack image "
        "\"localhost:5000/tq-front:latest\": failed to resolve reference "
        "\"localhost:5000/tq-front:latest\": localhost:5000/tq-front:latest: not found",
        "not ready"}},
      {"pending for memory",
       kPending,
       1,
       {"  statefulset dev-loki-chunks-cache 0/1 ready",
        "    dev-loki-chunks-cache-0: Unschedulable: 0/1 nodes are available: 1 "
        "Insufficient memory. preemption: 0/1 nodes are available: 1 No preemption victims "
        "found for incoming pod.",
        "not ready"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sandbox per case keeps the files and recorded calls of one state out of the next.
    Sandbox sandbox;
    writeValues(sandbox);
    fakeCluster(sandbox, c.state);
    // Taken after the values file and the fakes are in place and before the run; an earlier
    // snapshot would count the set-up's own files as changes made by status.
    const auto before = tree(sandbox.work()), homeBefore = tree(sandbox.home());
    RunResult result = sandbox.run({"status"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("cluster velmora: running\ncontext kind-velmora\n"))
        << result.out;
    // The newline on both sides makes this a match of whole lines, and the one put before the
    // output lets the first line match too. Without them the entry "ready" would already be found
    // inside "workloads in dev: 4 of 4 ready" or "not ready".
    for (const std::string& line : c.lines)
      EXPECT_NE(("\n" + result.out).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                                 << result.out;
    // The verdict once, as the last line, and no ERROR line after it.
    EXPECT_TRUE(
        result.out.ends_with("\naddress http://velmora.localhost\n" + c.lines.back() + "\n"))
        << result.out;
    EXPECT_EQ(result.out.find("ERROR"), std::string::npos);
    // The first and last occurrence are the same position when the text occurs once. Both are npos
    // when it is absent, so the check holds for the ready case as well.
    EXPECT_EQ(result.out.find("not ready\n"), result.out.rfind("not ready\n"));
    // Nothing written: no log, no file of the working folder or HOME changed.
    EXPECT_EQ(tree(sandbox.work()), before);
    EXPECT_EQ(tree(sandbox.home()), homeBefore);
    // Checked on its own because tree() lists regular files only: a state folder created but left
    // empty would pass the comparison above.
    EXPECT_FALSE(fs::exists(sandbox.home() + "/.local/state/tq-k8s"));
  }
}

// The probes, in order, each a program started directly; no bash command line.
TEST(Status, RunsOnlyTheReadOnlyProbes) {
  Sandbox sandbox;
  writeValues(sandbox);
  fakeCluster(sandbox, kReady);
  // The namespace web differs from the release dev on purpose; with the defaults both are dev, and
  // a probe that swapped them would go unnoticed. ASSERT stops here because the list of calls says
  // little after a failed run.
  ASSERT_EQ(sandbox.run({"status", "-r", "dev", "-n", "web"}).status, 0);
  // The names come from clusterName: velmora gives the node velmora-control-plane and the context
  // kind-velmora. `helm list` asks for all namespaces with -A, since add-ons live in their own,
  // and names the pending and failed states because the report shows them. The other release
  // probes stay within web.
  const std::vector<Words> expected = {
      {"kind", "get", "clusters"},
      {"docker", "inspect", "-f", "{{.State.Status}}", "velmora-control-plane"},
      {"kubectl", "config", "get-contexts", "-o", "name"},
      {"helm", "status", "dev", "-n", "web", "--kube-context", "kind-velmora", "-o", "json"},
      {"helm", "list", "-A", "--deployed", "--failed", "--pending", "--uninstalling",
       "--kube-context", "kind-velmora", "-o", "json"},
      {"kubectl", "get", "deployments,statefulsets,daemonsets", "-n", "web", "--context",
       "kind-velmora", "-o", "json"},
      {"kubectl", "get", "pods", "-n", "web", "--context", "kind-velmora", "-o", "json"},
  };
  std::vector<Words> probes;
  // A recorded call keeps the tool apart from its arguments; they are joined so that one
  // comparison covers both.
  for (const Call& call : sandbox.calls()) {
    Words words = {call.tool};
    words.insert(words.end(), call.args.begin(), call.args.end());
    probes.push_back(words);
  }
  // Comparing the whole lists fails on a missing, an extra and a reordered probe alike.
  EXPECT_EQ(probes, expected);
  EXPECT_EQ(sandbox.commandLines(), std::vector<std::string>{});
}

// -o json prints one JSON document that Python's strict parser reads, with the
// same verdict and exit status.
TEST(Status, JsonIsOneValidDocument) {
  for (const auto& [state, status] : {std::pair{kReady, 0}, std::pair{kImagePull, 1}}) {
    SCOPED_TRACE(state.pods);
    Sandbox sandbox;
    // A port other than 80, so that the address in the JSON has to carry it.
    writeValues(sandbox, "8080");
    fakeCluster(sandbox, state);
    RunResult result = sandbox.run({"status", "-o", "json"});
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.err, "");
    // The report's standard output becomes the standard input of Python. json.load rejects text
    // after the first document, so a stray line printed beside the JSON makes Python exit with an
    // error.
    RunResult parsed = runIn(sandbox.work(),
                             {"python3", "-c",
                              "import json, sys\n"
                              "d = json.load(sys.stdin)\n"
                              "print(d['ready'], d['addresses'])\n"},
                             inheritedEnvironment(), result.out);
    EXPECT_EQ(parsed.status, 0) << parsed.err << result.out;
    // Python prints JSON true and false as True and False and puts list strings in single quotes,
    // hence this spelling. Exit status 0 must go with ready being true, and 1 with false.
    EXPECT_EQ(parsed.out,
              std::string(status == 0 ? "True" : "False") + " ['http://velmora.localhost:8080']\n");
  }
}

// On the kind cluster each service's running image is shown beside the one the
// builds recorded; a release elsewhere shows none. Nothing is written.
TEST(Status, ShowsEachServicesImageBesideItsBuiltOne) {
  // Used both as the running image and as the recorded one, so tq-auth counts as built. For
  // tq-front the two differ in the tag alone, old against new, which must be enough to count as
  // not built.
  const std::string built = "localhost:5001/tq-auth:0123456789abcdef0123456789abcdef01234567";
  // The smallest deployment that counts as ready: one replica wanted, updated and ready, and
  // observedGeneration equal to generation. The image is then the only thing that sets the two
  // services apart.
  auto deployment = [](const std::string& name, const std::string& image) {
    return "{\"kind\":\"Deployment\",\"metadata\":{\"name\":\"" + name +
           "\",\"generation\":1},\"spec\":{\"replicas\":1,\"template\":{\"spec\":{"
           "\"containers\":[{\"name\":\"c\",\"image\":\"" +
           image +
           "\"}]}}},\"status\":{\"observedGeneration\":1,\"replicas\":1,"
           "\"updatedReplicas\":1,\"readyReplicas\":1}}";
  };
  for (const bool kind : {true, false}) {
    SCOPED_TRACE(kind ? "kind cluster" : "elsewhere");
    Sandbox sandbox;
    writeValues(sandbox);
    // The old content is read back and extended, because writeFile is given the complete file. The
    // added kubeContext moves the release off the kind cluster, while the record of built images
    // stays in place and must be ignored.
    if (!kind)
      sandbox.writeFile("dev-values.yaml",
                        sandbox.readFile("dev-values.yaml") + "kubeContext: k3s\n");
    fakeCluster(sandbox, kReady);
    // The fake kubectl reads this file by its bare name, so it relies on being started in the
    // working folder.
    sandbox.writeFile("workloads.json",
                      "{\"kind\":\"List\",\"items\":[" + deployment("dev-tq-auth", built) + "," +
                          deployment("dev-tq-front", "localhost:5001/tq-front:old") + "]}");
    // Replaces the kubectl that fakeCluster installed and so has to come after it. Both contexts
    // are listed, which leaves the round for k3s with a context that exists; the empty pod list is
    // enough because no workload needs a reason.
    sandbox.fakeScript("kubectl",
                       "case \"$1 $2\" in\n"
                       "  'config get-contexts') printf 'kind-velmora\\nk3s\\n' ;;\n"
                       "  'get pods') cat '" +
                           kData +
                           "empty-list.json' ;;\n"
                           "  'get deployments,statefulsets,daemonsets') cat workloads.json ;;\n"
                           "esac\n");
    // The record is found by cluster name, velmora.yaml. Its keys are written tqAuth and tqFront,
    // while the report calls the same services tq-auth and tq-front.
    const std::string file = sandbox.home() + "/.local/state/tq-k8s/built-images/velmora.yaml";
    fs::create_directories(fs::path(file).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before status reads it.
    std::ofstream(file) << "# Images tq-k8s built and pushed for the kind cluster velmora.\n"
                           "tqAuth:\n  image: "
                        << built << "\ntqFront:\n  image: localhost:5001/tq-front:new\n";
    // Taken once the record exists; the comparison at the end of the round then covers both the
    // text and the JSON run.
    const auto homeBefore = tree(sandbox.home());

    RunResult text = sandbox.run({"status"});
    // An image other than the built one is shown but does not make the release unready: the status
    // stays 0 although tq-front runs the old tag.
    EXPECT_EQ(text.status, 0) << text.out;
    // One continuous block, so it also fixes the place of the image lines: after the workloads and
    // before the add-ons. The deployment dev-tq-front appears as service tq-front, without the
    // release's prefix.
    const std::string lines =
        "  deployment dev-tq-front 1/1 ready\n"
        "image tq-auth: " +
        built +
        " (built)\n"
        "image tq-front: localhost:5001/tq-front:old (not the built "
        "localhost:5001/tq-front:new)\n"
        "add-on cert-manager";
    // Found on the kind cluster and absent elsewhere, in one comparison with the flag.
    EXPECT_EQ(text.out.find(lines) != std::string::npos, kind) << text.out;
    // The block above would also be missing if just one image line were printed, so this makes
    // sure that elsewhere there is none at all.
    EXPECT_EQ(text.out.find("\nimage ") != std::string::npos, kind) << text.out;

    RunResult json = sandbox.run({"status", "-o", "json"});
    EXPECT_EQ(json.status, 0);
    RunResult parsed = runIn(sandbox.work(),
                             {"python3", "-c",
                              "import json, sys\n"
                              "d = json.load(sys.stdin)\n"
                              "print(d['images'])\n"},
                             inheritedEnvironment(), json.out);
    // None is how Python prints a JSON null. The key must be present even then, since d['images']
    // raises an error on a missing key and leaves the output empty.
    EXPECT_EQ(parsed.out, kind ? "[{'service': 'tq-auth', 'image': '" + built + "', 'built': '" +
                                     built +
                                     "', 'isBuilt': True}, {'service': 'tq-front', 'image': "
                                     "'localhost:5001/tq-front:old', 'built': "
                                     "'localhost:5001/tq-front:new', 'isBuilt': False}]\n"
                               : "None\n")
        << json.out;
    EXPECT_EQ(tree(sandbox.home()), homeBefore);
  }
}

// A tool that fails is a fact of the report, not an error: no cluster, no release.
TEST(Status, AnAbsentClusterIsNotReady) {
  Sandbox sandbox;
  writeValues(sandbox);
  sandbox.fake("kind");
  // The tools that would look into the cluster all fail, and the run still has to reach its
  // verdict instead of stopping at the first of them.
  for (const char* tool : {"docker", "helm", "kubectl"}) sandbox.fake(tool, 1);
  RunResult result = sandbox.run({"status"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with("\nnot ready\n")) << result.out;
  EXPECT_EQ(result.out.find("ERROR"), std::string::npos);
}

// An add-on in a state helm leaves after an interrupted or failed command is
// named with that state, and the way out of a pending one; the release is not ready.
TEST(Status, NamesAnAddOnThatIsPendingOrFailed) {
  struct Case {
    std::string status, line;
  };
  // The way out depends on the state: a pending upgrade has an earlier revision to roll back to, a
  // pending install has none and is uninstalled, and a failed release gets no advice. The list
  // below gives revision 2 in each case, so the advice has to follow the status and not the
  // revision number.
  const Case cases[] = {
      {"pending-upgrade",
       "add-on cert-manager in cert-manager: pending-upgrade, chart cert-manager-v1.21.1; once no "
       "helm command holds it: helm rollback cert-manager -n cert-manager"},
      {"pending-install",
       "add-on cert-manager in cert-manager: pending-install, chart cert-manager-v1.21.1; once no "
       "helm command holds it: helm uninstall cert-manager -n cert-manager"},
      {"failed", "add-on cert-manager in cert-manager: failed, chart cert-manager-v1.21.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Sandbox sandbox;
    writeValues(sandbox);
    fakeCluster(sandbox, kReady);
    // The second add-on is deployed and acts as the control: its line must come out without
    // advice. The release and its workloads are the ready ones, so the state of cert-manager alone
    // causes exit status 1.
    sandbox.writeFile("list.json",
                      "[{\"name\":\"cert-manager\",\"namespace\":\"cert-manager\","
                      "\"revision\":\"2\",\"status\":\"" +
                          c.status +
                          "\",\"chart\":\"cert-manager-v1.21.1\"},"
                          "{\"name\":\"argo-workflows\",\"namespace\":\"argo\","
                          "\"revision\":\"1\",\"status\":\"deployed\","
                          "\"chart\":\"argo-workflows-1.0.18\"}]");
    // Replaces the helm of fakeCluster: `status` still prints the recorded release, `list` prints
    // the file written above, found through the working folder.
    sandbox.fakeScript("helm", "case $1 in\n  status) cat '" + kData +
                                   "helm-status.json' ;;\n  list) cat list.json ;;\nesac\n");

    RunResult result = sandbox.run({"status"});

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\n" + c.line + "\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nadd-on argo-workflows in argo: deployed, chart "
                              "argo-workflows-1.0.18\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.ends_with("\nnot ready\n")) << result.out;
  }
}

// A probe that fails says why, in the tool's own words, as text and as JSON.
TEST(Status, SaysWhyAProbeFailed) {
  Sandbox sandbox;
  writeValues(sandbox);
  fakeCluster(sandbox, kReady);
  sandbox.fakeScript("kind",
                     "echo 'ERROR: failed to list clusters: permission denied' >&2; exit 1\n");
  sandbox.fakeScript("helm",
                     "echo \"Error: unknown shorthand flag: 'a' in -a\" >&2\n"
                     "echo 'Usage:' >&2\necho '  helm list [flags]' >&2\nexit 1\n");
  // Listing the contexts still works, so the context line stays plain and the refused connection
  // shows up just for the two `get` probes.
  sandbox.fakeScript("kubectl",
                     "case \"$1 $2\" in\n"
                     "  'config get-contexts') echo kind-velmora ;;\n"
                     "  *) echo 'The connection to the server 127.0.0.1:9 was refused - did you "
                     "specify the right host or port?' >&2; exit 1 ;;\n"
                     "esac\n");

  RunResult text = sandbox.run({"status"});

  EXPECT_EQ(text.status, 1);
  // The three lines printed by the fake become one: line breaks and indentation shrink to single
  // spaces, so "Usage:" and "  helm list [flags]" read "Usage: helm list [flags]". This keeps each
  // fact of the report on its own line.
  const std::string helm =
      "exit status 1: Error: unknown shorthand flag: 'a' in -a Usage: helm "
      "list [flags]";
  const std::string kubectl =
      "exit status 1: The connection to the server 127.0.0.1:9 was "
      "refused - did you specify the right host or port?";
  // Compared as a whole, so nothing may be repeated or added. Both helm probes fail, yet the
  // release line names `helm list` alone, and the two failing kubectl probes share the workloads
  // line.
  EXPECT_EQ(text.out,
            "cluster velmora: kind get clusters failed: exit status 1: ERROR: failed to list "
            "clusters: permission denied\n"
            "context kind-velmora\n"
            "release dev in dev: helm list failed: " +
                helm +
                "\n"
                "workloads in dev: kubectl get failed: " +
                kubectl +
                "\n"
                "add-ons: helm list failed: " +
                helm +
                "\n"
                "address http://velmora.localhost\n"
                "not ready\n");

  RunResult json = sandbox.run({"status", "-o", "json"});
  EXPECT_EQ(json.status, 1);
  // Here each failed probe has its own key, including helmStatus and pods, which the text folds
  // into other lines. Probes that worked have no entry, and the closing braces show that failures
  // is the last member of the document.
  EXPECT_TRUE(json.out.ends_with(
      ",\"failures\":{\"kindClusters\":\"exit status 1: ERROR: failed to list clusters: "
      "permission denied\",\"helmStatus\":\"" +
      helm + "\",\"helmList\":\"" + helm + "\",\"workloads\":\"" + kubectl + "\",\"pods\":\"" +
      kubectl + "\"}}\n"))
      << json.out;
}

// A bad -o value is a usage error that runs nothing; a dry run shows the probes
// and runs none; output that is no JSON ends in an ERROR line.
TEST(Status, RefusesWhatItCannotDo) {
  struct Case {
    Words args;
    int status;
    std::string errStart;
  };
  // Status 2 marks wrong usage and is distinct from 1, which a release that isn't ready gives.
  const Case cases[] = {
      {{"status", "-o", "yaml"}, 2, "tq-k8s: unknown output format \"yaml\" for -o (json)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Sandbox sandbox;
    writeValues(sandbox);
    fakeCluster(sandbox, kReady);
    RunResult result = sandbox.run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.err.starts_with(c.errStart)) << result.err;
    // No recorded call means the option is checked before the first probe starts.
    EXPECT_TRUE(sandbox.calls().empty());
  }

  {
    Sandbox sandbox;
    writeValues(sandbox);
    fakeCluster(sandbox, kReady);
    RunResult plan = sandbox.run({"status", "-dry-run"});
    EXPECT_EQ(plan.status, 0);
    // The same probes in the same order as a real run, with dev as both release and namespace
    // because neither is given. The docker format is printed in shell quotes, which the argument
    // passed in a real run does not contain.
    EXPECT_EQ(
        plan.out,
        "+ kind get clusters\n"
        "+ docker inspect -f '{{.State.Status}}' velmora-control-plane\n"
        "+ kubectl config get-contexts -o name\n"
        "+ helm status dev -n dev --kube-context kind-velmora -o json\n"
        "+ helm list -A --deployed --failed --pending --uninstalling --kube-context kind-velmora "
        "-o json\n"
        "+ kubectl get deployments,statefulsets,daemonsets -n dev --context kind-velmora -o "
        "json\n"
        "+ kubectl get pods -n dev --context kind-velmora -o json\n");
    EXPECT_TRUE(sandbox.calls().empty());
  }

  Sandbox sandbox;
  writeValues(sandbox);
  fakeCluster(sandbox, kReady);
  // This helm exits 0, so the probe itself counts as successful and it is the reading of its
  // output that fails.
  sandbox.fakeScript("helm", "echo 'Error: not json'\n");
  RunResult result = sandbox.run({"status"});
  EXPECT_EQ(result.status, 1);
  // The error is on standard output and at its very start: no part of a report is printed before
  // it.
  EXPECT_TRUE(
      result.out.starts_with("ERROR helm status dev -n dev --kube-context kind-velmora -o "
                             "json printed no release: "))
      << result.out;
}

}  // namespace

/*
 * Feeds the outputs of kind, helm and kubectl, recorded in files or written in the tests, to
 * readStatus and checks the report through statusText, statusJson and its ready flag. An output
 * that is absent stands for a command that failed, which the report must keep apart from a command
 * that ran and found nothing. JSON goes through a strict parser before its fields are compared, so
 * bad syntax fails a test even when the fields look right. The last test gives the same kind of
 * helm listing to judgeAddOns, which decides what an install run does with each add-on.
 */
#include "internal/status_report.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "internal/add_on_state.h"
#include "support/chart_query.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/test_files.h"

namespace {

// A recorded output from tests/data/status; absent for "", a command that failed.
std::optional<std::string> recorded(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::string text = readText(std::string(TQ_TEST_DATA) + "/status/" + name);
  // An empty text fails the test under the file's name, but the function still returns it: an
  // ASSERT needs a void function, so this one can only record the failure and go on.
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// Builds the inputs for release dev in namespace dev on the cluster velmora. Each argument is a
// file name for recorded(), and "" leaves that output absent; tests with outputs of their own pass
// "" and assign the field afterwards.
StatusInputs inputsFor(const std::string& kindClusters, const std::string& nodeState,
                       const std::string& helmStatus, const std::string& helmList,
                       const std::string& workloads, const std::string& pods) {
  // The braces fill StatusInputs by position, so this order must follow its fields. Several
  // neighbours share a type, and swapping two of them would still compile. The built images and
  // the failure texts are not given here and keep their defaults until a test sets them.
  return {"velmora",
          recorded(kindClusters),
          recorded(nodeState),
          "kind-velmora",
          true,
          "dev",
          "dev",
          recorded(helmStatus),
          recorded(helmList),
          recorded(workloads),
          recorded(pods),
          {"http://velmora.localhost"}};
}

// `json` as Python's strict parser reads it (UTF-8 checked), printed back as
// JSON and read as YAML; an absent node, with a failure, when it is no JSON.
YamlNode parsedJson(const std::string& json) {
  TempDir folder;
  const RunResult run =
      runIn(folder.path(),
            {"python3", "-c",
             "import json, sys\n"
             "def refuse(word): raise ValueError(word)\n"
             "value = json.loads(sys.stdin.buffer.read().decode('utf-8'), parse_constant=refuse)\n"
             "sys.stdout.buffer.write(json.dumps(value, ensure_ascii=False).encode())\n"},
            inheritedEnvironment(), json);
  // The failure is recorded without stopping the test, so the caller goes on with an empty node.
  // The message holds Python's error and the JSON that caused it.
  if (run.status != 0) {
    ADD_FAILURE() << "no JSON: " << run.err << json;
    return YamlNode();
  }
  return yamlOf(run.out);
}

// The opening lines for a running node with the release found. A test case puts its workload lines
// after them, then kAddOns, then the verdict line, which is the order statusText must keep.
const std::string kReady =
    "cluster velmora: running\n"
    "context kind-velmora\n"
    "release dev in dev: deployed, revision 3, chart velmora-0.0.1, deployed "
    "2027-01-01T10:00:00.129384756Z\n";
const std::string kAddOns =
    "add-on cert-manager in cert-manager: deployed, chart cert-manager-v1.20.4\n"
    "add-on argo-workflows in argo: deployed, chart argo-workflows-0.45.4\n"
    "address http://velmora.localhost\n";

TEST(StatusReport, RecordedOutputsGiveTheirLinesReadyFlagAndJson) {
  // The five names are files for recorded(), where "" means the command failed. An empty listing
  // is a different thing and needs a file such as empty-list.json.
  struct Case {
    std::string name;
    std::string nodeState, helmStatus, helmList, workloads, pods;
    std::string text;
    bool ready;
  };
  // In the crash loop case tq-auth has 1/1 replicas ready from its old pod, yet its rollout is
  // unfinished, so it does not count: 1 of 2 workloads are ready and the verdict is not ready. In
  // the last two cases helm status fails both times; the release is "not found" only where helm
  // list could be read and lacks dev, and "not known" where the list failed too.
  const Case cases[] = {
      {"ready release", "node-running.txt", "helm-status.json", "helm-list.json",
       "workloads-ready.json", "pods-ready.json",
       kReady +
           "workloads in dev: 4 of 4 ready\n"
           "  deployment tq-front 1/1 ready\n"
           "  deployment tq-auth 1/1 ready\n"
           "  statefulset dev-loki-chunks-cache 1/1 ready\n"
           "  daemonset dev-prometheus-node-exporter 1/1 ready\n" +
           kAddOns + "ready\n",
       true},
      {"image not pulled", "node-running.txt", "helm-status.json", "helm-list.json",
       "workloads-image-pull.json", "pods-image-pull.json",
       kReady +
           "workloads in dev: 1 of 2 ready\n"
           "  deployment tq-front 0/1 ready\n"
           "    tq-front-6d4cf56db6-x2x7v (tq-front): ImagePullBackOff: Back-off pulling image "
           "\"localhost:5000/tq-front:latest\": ErrImagePull: failed to pull and unpack image "
           "\"localhost:5000/tq-front:latest\": failed to resolve reference "
           "\"localhost:5000/tq-front:latest\": localhost:5000/tq-front:latest: not found\n"
           "  deployment tq-auth 1/1 ready\n" +
           kAddOns + "not ready\n",
       false},
      {"pending for memory", "node-running.txt", "helm-status.json", "helm-list.json",
       "workloads-pending.json", "pods-pending.json",
       kReady +
           "workloads in dev: 1 of 2 ready\n"
           "  statefulset dev-loki-chunks-cache 0/1 ready\n"
           "    dev-loki-chunks-cache-0: Unschedulable: 0/1 nodes are available: 1 "
           "Insufficient memory. preemption: 0/1 nodes are available: 1 No preemption victims "
           "found for incoming pod.\n"
           "  daemonset dev-prometheus-node-exporter 1/1 ready\n" +
           kAddOns + "not ready\n",
       false},
      {"crash loop while the old pod serves", "node-running.txt", "helm-status.json",
       "helm-list.json", "workloads-crash-loop.json", "pods-crash-loop.json",
       kReady +
           "workloads in dev: 1 of 2 ready\n"
           "  deployment tq-front 1/1 ready\n"
           "  deployment tq-auth 1/1 ready, rollout not finished\n"
           "    tq-auth-5c8d7b9f4-k2m9x (tq-auth): CrashLoopBackOff: back-off 2m40s restarting "
           "failed container=tq-auth pod=tq-auth-5c8d7b9f4-k2m9x_dev(b6f0); last exit: Error, "
           "exit code 1: panic: LDAP_URL is not set\n" +
           kAddOns + "not ready\n",
       false},
      {"missing release", "node-running.txt", "", "helm-list-no-dev.json", "empty-list.json",
       "empty-list.json",
       "cluster velmora: running\n"
       "context kind-velmora\n"
       "release dev in dev: not found\n"
       "workloads in dev: 0 of 0 ready\n"
       "add-on cert-manager in cert-manager: failed, chart cert-manager-v1.20.4\n"
       "add-on argo-workflows in argo: not installed\n"
       "address http://velmora.localhost\n"
       "not ready\n",
       false},
      {"stopped cluster", "node-exited.txt", "", "", "", "",
       "cluster velmora: exited\n"
       "context kind-velmora\n"
       "release dev in dev: not known (helm failed)\n"
       "workloads in dev: not known (kubectl get failed)\n"
       "add-ons: not known (helm list failed)\n"
       "address http://velmora.localhost\n"
       "not ready\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = readStatus(
        inputsFor("kind-clusters.txt", c.nodeState, c.helmStatus, c.helmList, c.workloads, c.pods));
    // Stops this test before the value is used, since the checks below make sense only for a
    // report that was read.
    ASSERT_FALSE(report.error) << report.error->text;
    EXPECT_EQ(statusText(report.value), c.text);
    EXPECT_EQ(report.value.ready, c.ready);
    const YamlNode json = parsedJson(statusJson(report.value));
    EXPECT_EQ(json["ready"].text(), c.ready ? "true" : "false");
    EXPECT_EQ(json["cluster"]["state"].text(),
              c.nodeState == "node-running.txt" ? "running" : "exited");
    // Whether the release exists is null only when helm's list is absent. The missing release case
    // has no helm status either, but its list was read, so found must hold a value there.
    EXPECT_EQ(json["release"]["found"].isNull(), c.helmList.empty());
    // Null means that kubectl failed. The missing release case read an empty List, so its
    // workloads must not be null, matching "0 of 0 ready" in the text.
    EXPECT_EQ(json["workloads"].isNull(), c.workloads.empty());
  }
}

// Uses the crash loop recording because it fills the fields a healthy release leaves out: an issue
// with its reason and the last termination of the container.
TEST(StatusReport, JsonCarriesEveryField) {
  const auto report =
      readStatus(inputsFor("kind-clusters.txt", "node-running.txt", "helm-status.json",
                           "helm-list.json", "workloads-crash-loop.json", "pods-crash-loop.json"));
  ASSERT_FALSE(report.error);
  const YamlNode json = parsedJson(statusJson(report.value));
  EXPECT_EQ(json["cluster"]["exists"].text(), "true");
  EXPECT_EQ(json["context"]["name"].text(), "kind-velmora");
  EXPECT_EQ(json["release"]["revision"].text(), "3");
  EXPECT_EQ(json["release"]["chart"].text(), "velmora-0.0.1");
  EXPECT_EQ(json["release"]["lastDeployed"].text(), "2027-01-01T10:00:00.129384756Z");
  // Workloads keep the order of kubectl's List, where tq-auth comes second. It has a ready replica
  // but is not rolled out, so ready must be false although readyReplicas is 1.
  const YamlNode auth = json["workloads"][1];
  EXPECT_EQ(auth["name"].text(), "tq-auth");
  EXPECT_EQ(auth["readyReplicas"].text(), "1");
  EXPECT_EQ(auth["rolledOut"].text(), "false");
  EXPECT_EQ(auth["ready"].text(), "false");
  // Must come before the index below, so that a missing issue fails here instead of in a row of
  // comparisons on an absent node.
  ASSERT_EQ(auth["issues"].size(), 1u);
  const YamlNode issue = auth["issues"][0];
  EXPECT_EQ(issue["pod"].text(), "tq-auth-5c8d7b9f4-k2m9x");
  EXPECT_EQ(issue["reason"].text(), "CrashLoopBackOff");
  EXPECT_EQ(issue["lastTermination"]["exitCode"].text(), "1");
  EXPECT_EQ(issue["lastTermination"]["message"].text(), "panic: LDAP_URL is not set");
  EXPECT_EQ(json["addOns"][1]["namespace"].text(), "argo");
  EXPECT_EQ(json["addresses"][0].text(), "http://velmora.localhost");
}

// A List holding `items` as kubectl prints it.
std::string kubeList(const std::string& items) {
  return R"({"apiVersion":"v1","kind":"List","metadata":{"resourceVersion":""},"items":[)" + items +
         "]}";
}

// A Deployment whose rollout is complete but whose pod is not ready: generation and updated
// replicas match, while readyReplicas is left out and must read as 0. It therefore prints "0/1
// ready" without "rollout not finished".
std::string deployment(const std::string& name) {
  return R"({"kind":"Deployment","metadata":{"name":")" + name +
         R"(","generation":1},"spec":{"replicas":1},"status":{"observedGeneration":1,"replicas":1,"updatedReplicas":1}})";
}

// A pod whose container waits with ErrImagePull. Its controller is a ReplicaSet, as for real
// Deployment pods, so the report has to find the Deployment from that name. The arguments go into
// the JSON unescaped: a caller who wants a control character must pass a JSON escape for it.
std::string waitingPod(const std::string& replicaSet, const std::string& pod,
                       const std::string& container, const std::string& message) {
  return R"({"kind":"Pod","metadata":{"name":")" + pod +
         R"(","ownerReferences":[{"kind":"ReplicaSet","controller":true,"name":")" + replicaSet +
         R"("}]},"status":{"phase":"Pending","containerStatuses":[{"name":")" + container +
         R"(","ready":false,"state":{"waiting":{"reason":"ErrImagePull","message":")" + message +
         R"("}}}]}})";
}

// Keeps the cluster, release and add-ons healthy from the recordings, so that only the given
// workloads and pods decide what differs in the report. The two "" leave those outputs absent
// until the assignments replace them.
StatusInputs onlyWorkloads(const std::string& workloads, const std::string& pods) {
  StatusInputs inputs = inputsFor("kind-clusters.txt", "node-running.txt", "helm-status.json",
                                  "helm-list.json", "", "");
  inputs.workloads = kubeList(workloads);
  inputs.pods = kubeList(pods);
  return inputs;
}

// Cuts the text from the workloads heading up to the first add-on line. The heading must be there,
// since substr throws when find returns npos. Without an add-on line the cut runs to the end of
// the text.
std::string workloadLines(const std::string& text) {
  const size_t begin = text.find("workloads in");
  return text.substr(begin, text.find("add-on ") - begin);
}

TEST(StatusReport, PodsGoToTheDeploymentOfTheirReplicaSetNotToAPrefix) {
  // The pod tq-front-6d4cf56db6-x2x7v also begins with "tq-", so matching by prefix would put it
  // under tq as well. The pods are listed in the reverse order of their Deployments, so matching
  // by position would fail too.
  const auto report = readStatus(onlyWorkloads(
      deployment("tq") + "," + deployment("tq-front"),
      waitingPod("tq-front-6d4cf56db6", "tq-front-6d4cf56db6-x2x7v", "front", "front image") + "," +
          waitingPod("tq-7f9c8d6b5", "tq-7f9c8d6b5-a1b2c", "tq", "tq image")));
  ASSERT_FALSE(report.error);
  EXPECT_EQ(workloadLines(statusText(report.value)),
            "workloads in dev: 0 of 2 ready\n"
            "  deployment tq 0/1 ready\n"
            "    tq-7f9c8d6b5-a1b2c (tq): ErrImagePull: tq image\n"
            "  deployment tq-front 0/1 ready\n"
            "    tq-front-6d4cf56db6-x2x7v (front): ErrImagePull: front image\n");
}

// Text from the cluster may hold newlines and terminal control codes. Printed raw, the message
// here would add a second "release dev" line to the report and clear the screen. The text output
// must quote and escape such values, while the JSON must give the same characters back once it is
// parsed.
TEST(StatusReport, HostileTextsFromTheClusterForgeNoLineAndNoEscape) {
  // The raw string keeps the backslashes, so these are JSON escapes that become a newline, an
  // escape character and U+2028 only when readStatus parses the List. The container name below
  // gets the same effect with doubled backslashes.
  const std::string forged = R"(x\nrelease dev in dev: deployed\u001b[2J\u2028)";
  const auto report = readStatus(onlyWorkloads(
      deployment("tq-front"), waitingPod("tq-front-6d4cf56db6", "tq-front-6d4cf56db6-x2x7v",
                                         "front\\u001b]0;owned\\u0007", forged)));
  ASSERT_FALSE(report.error);
  EXPECT_EQ(workloadLines(statusText(report.value)),
            "workloads in dev: 0 of 1 ready\n"
            "  deployment tq-front 0/1 ready\n"
            "    tq-front-6d4cf56db6-x2x7v (\"front\\x1b]0;owned\\a\"): ErrImagePull: "
            "\"x\\nrelease dev in dev: deployed\\x1b[2J\\u2028\"\n");
  const std::string json = statusJson(report.value);
  EXPECT_EQ(json.find('\x1b'), std::string::npos);
  // The first newline is also the last byte, so the JSON is one line with a newline at its end.
  EXPECT_EQ(json.find('\n'), json.size() - 1);
  const YamlNode issue = parsedJson(json)["workloads"][0]["issues"][0];
  EXPECT_EQ(issue["container"].text(), "front\x1b]0;owned\a");
  EXPECT_EQ(issue["message"].text(), "x\nrelease dev in dev: deployed\x1b[2J\xe2\x80\xa8");
}

// A Deployment of one container running `image`.
std::string runningDeployment(const std::string& name, const std::string& image) {
  // The replica counts and generations agree, so the workload is ready and cannot turn the
  // verdict; only the image differs between the Deployments.
  return R"({"kind":"Deployment","metadata":{"name":")" + name +
         R"(","generation":1},"spec":{"replicas":1,"template":{"spec":{"containers":[{"name":"c","image":")" +
         image +
         R"("}]}}},"status":{"observedGeneration":1,"replicas":1,"updatedReplicas":1,"readyReplicas":1}})";
}

// The lines of `text` that begin with "image ".
std::string imageLines(const std::string& text) {
  std::string lines;
  std::istringstream in(text);
  // The match is at the start of a line, so the word inside another line does not count. Each line
  // gets back the newline that getline took off.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("image ")) lines += line + "\n";
  return lines;
}

// On the kind cluster each service's Deployment shows its image beside the one
// built for it, after the workloads; the rest of the report and the verdict stay.
TEST(StatusReport, EachServiceShowsItsImageAndWhetherItIsTheBuiltOne) {
  const std::string built = "localhost:5001/tq-auth:0123456789abcdef0123456789abcdef01234567";
  // Six Deployments, of which four must give an image line, in this order. dev-mongo-express and
  // tq-shared, which lacks the "dev-" in front, must give none although they count as workloads.
  const std::string workloads =
      runningDeployment("dev-tq-auth", built) + "," +
      runningDeployment("dev-tq-front",
                        "localhost:5001/tq-front:1111111111111111111111111111111111111111") +
      "," + runningDeployment("dev-tq-discovery", "velmoraregistry/tq-schedulerd:latest") + "," +
      runningDeployment("dev-tq-peer", "localhost:5001/tq-peer:x\u001b[2J") + "," +
      runningDeployment("dev-mongo-express", "mongo-express:1") + "," +
      runningDeployment("tq-shared", "localhost:5001/tq-shared:1");
  StatusInputs inputs = onlyWorkloads(workloads, "");
  // The keys are in camel case while the report names services with dashes, so tqAuth has to match
  // tq-auth. There is no key for tq-discovery, which gives "(no build)", and the tag for tq-front
  // differs from the running one, which gives "(not the built ...)".
  inputs.builtImages = std::map<std::string, std::string>{
      {"tqAuth", built},
      {"tqFront", "localhost:5001/tq-front:2222222222222222222222222222222222222222"},
      {"tqPeer", "localhost:5001/tq-peer:x\x1b[2J"}};
  const auto report = readStatus(inputs);
  ASSERT_FALSE(report.error) << report.error->text;
  const std::string text = statusText(report.value);
  EXPECT_EQ(imageLines(text),
            "image tq-auth: " + built +
                " (built)\n"
                "image tq-front: localhost:5001/tq-front:1111111111111111111111111111111111111111 "
                "(not the built localhost:5001/tq-front:2222222222222222222222222222222222222222)\n"
                "image tq-discovery: velmoraregistry/tq-schedulerd:latest (no build)\n"
                "image tq-peer: \"localhost:5001/tq-peer:x\\x1b[2J\" (built)\n");
  // The lines stand between the workloads and the add-ons.
  EXPECT_NE(text.find("  deployment tq-shared 1/1 ready\nimage tq-auth: "), std::string::npos)
      << text;
  EXPECT_NE(text.find("(built)\nadd-on cert-manager"), std::string::npos) << text;
  // The release stays ready although tq-front runs another image than the built one and
  // tq-discovery has no build: images inform the reader and do not decide the verdict.
  EXPECT_TRUE(report.value.ready);

  const YamlNode json = parsedJson(statusJson(report.value));
  ASSERT_EQ(json["images"].size(), 4u);
  EXPECT_EQ(json["images"][0]["service"].text(), "tq-auth");
  EXPECT_EQ(json["images"][0]["image"].text(), built);
  EXPECT_EQ(json["images"][0]["built"].text(), built);
  EXPECT_EQ(json["images"][0]["isBuilt"].text(), "true");
  EXPECT_EQ(json["images"][1]["isBuilt"].text(), "false");
  EXPECT_EQ(json["images"][1]["built"].text(),
            "localhost:5001/tq-front:2222222222222222222222222222222222222222");
  // isBuilt is false both for a differing image and for a service without a build. The built field
  // tells them apart: it names the other image for tq-front and is null here.
  EXPECT_TRUE(json["images"][2]["built"].isNull());
  EXPECT_EQ(json["images"][2]["isBuilt"].text(), "false");
  EXPECT_EQ(json["images"][3]["image"].text(), "localhost:5001/tq-peer:x\x1b[2J");

  // A file of built images that cannot be read says so on each line, and in "failures".
  inputs.failures.builtImages = "open /h/velmora.yaml: Permission denied";
  // The map is empty but still present, because an absent one drops the image lines, as the last
  // part of this test shows. The failure text must then give "not known" in place of the "(no
  // build)" that a service without a key got above.
  inputs.builtImages = std::map<std::string, std::string>{};
  const auto unread = readStatus(inputs);
  ASSERT_FALSE(unread.error);
  EXPECT_TRUE(imageLines(statusText(unread.value))
                  .starts_with("image tq-auth: " + built +
                               " (built images not known: open /h/velmora.yaml: Permission "
                               "denied)\n"));
  EXPECT_EQ(parsedJson(statusJson(unread.value))["failures"]["builtImages"].text(),
            "open /h/velmora.yaml: Permission denied");

  // A release elsewhere has no images of this host's builds.
  inputs.builtImages.reset();
  inputs.failures.builtImages.clear();
  const auto elsewhere = readStatus(inputs);
  ASSERT_FALSE(elsewhere.error);
  EXPECT_EQ(imageLines(statusText(elsewhere.value)), "");
  EXPECT_TRUE(parsedJson(statusJson(elsewhere.value))["images"].isNull());
}

// Builds the report by hand, without readStatus, to put chosen bytes straight into its fields.
// What stays unset shows that a default report prints null for the revision and the workloads.
TEST(StatusReport, JsonOfBytesThatAreNoUtf8StaysValid) {
  StatusReport report;
  // 0xff never occurs in UTF-8, and 0xc3 opens a two-byte sequence that ends here. Each of the two
  // bytes must become its own U+FFFD, the bytes ef bf bd below, while the valid two-byte and
  // four-byte characters and 0x7f in the addresses pass unchanged.
  report.context = "kind-\xff\xc3";
  report.addresses = {"http://caf\xc3\xa9.localhost", "\xf0\x9f\x98\x80\x7f"};
  const YamlNode json = parsedJson(statusJson(report));
  EXPECT_EQ(json["context"]["name"].text(), "kind-\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(json["addresses"][0].text(), "http://caf\xc3\xa9.localhost");
  EXPECT_EQ(json["addresses"][1].text(), "\xf0\x9f\x98\x80\x7f");
  EXPECT_EQ(json["release"]["revision"].isNull(), true);
  EXPECT_EQ(json["workloads"].isNull(), true);
}

TEST(StatusReport, OutputOfAnotherShapeIsAnErrorNamingItsCommand) {
  // Here {} is an absent output, not an empty text: the command failed, which is no error for
  // readStatus. Each case sets a single output, so the error can only come from that one.
  struct Case {
    std::string name;
    std::optional<std::string> helmStatus, helmList, workloads, pods;
    std::string error;
  };
  const std::string helmStatus = "helm status dev -n dev --kube-context kind-velmora -o json";
  const std::string workloads =
      "kubectl get deployments,statefulsets,daemonsets -n dev --context kind-velmora -o json";
  // The table is worth a case of its own because "NAME: dev" is a valid YAML mapping. It parses
  // under YAML rules and must be refused for its lack of an info object, not for its syntax.
  const Case cases[] = {
      {"status cut short",
       R"({"name":"dev","info":{)",
       {},
       {},
       {},
       helmStatus + " printed no release: line 2, column 1: did not find expected node content"},
      {"status a list",
       "[]",
       {},
       {},
       {},
       helmStatus + " printed no release: the output is no JSON object with an info object"},
      {"status a table",
       "NAME: dev\nSTATUS: deployed\n",
       {},
       {},
       {},
       helmStatus + " printed no release: the output is no JSON object with an info object"},
      {"revision no integer",
       R"({"info":{},"version":"3.5"})",
       {},
       {},
       {},
       helmStatus + " printed no release: its version is no integer"},
      {"list an object",
       {},
       "{}",
       {},
       {},
       "helm list -A --deployed --failed --pending --uninstalling --kube-context kind-velmora -o "
       "json printed no releases: the output is not a JSON array"},
      {"workloads an array",
       {},
       {},
       "[]",
       {},
       workloads + " printed no List of workloads: the output is not a JSON object"},
      {"replicas no integer",
       {},
       {},
       kubeList(R"({"kind":"StatefulSet","metadata":{"name":"db"},"spec":{"replicas":"two"}})"),
       {},
       workloads + " printed no List of workloads: a count of StatefulSet db is no integer"},
      {"pod no object",
       {},
       {},
       {},
       kubeList("3"),
       "kubectl get pods -n dev --context kind-velmora -o json printed no List of pods: an item "
       "is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The four "" leave the helm and kubectl outputs absent, and the case then sets its own. The
    // cluster part is healthy, so it adds no error.
    StatusInputs inputs = inputsFor("kind-clusters.txt", "node-running.txt", "", "", "", "");
    inputs.helmStatus = c.helmStatus;
    inputs.helmList = c.helmList;
    inputs.workloads = c.workloads;
    inputs.pods = c.pods;
    const auto report = readStatus(inputs);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->text, c.error);
  }
}

// Draws the line between what is tolerated and what is refused. Names, owners, conditions and a
// status of the wrong shape read as missing, but a count that is present and no integer is an
// error, since taking it as 0 would misreport the workload.
TEST(StatusReport, FieldsOfAnotherShapeReadAsMissing) {
  const auto report = readStatus(onlyWorkloads(
      R"({"kind":"Deployment","metadata":[],"status":[1]},)"
      R"({"kind":"DaemonSet","metadata":{"name":"agent"},"status":{"numberReady":{}}})",
      R"({"metadata":{"name":"p","ownerReferences":{"kind":"ReplicaSet"}},)"
      R"("status":{"conditions":{"type":"Ready"},"containerStatuses":"x","phase":["Pending"]}})"));
  ASSERT_TRUE(report.error);
  // The error names the DaemonSet, the second item, so the Deployment before it with its array for
  // metadata was accepted.
  EXPECT_EQ(report.error->text,
            "kubectl get deployments,statefulsets,daemonsets -n dev --context kind-velmora -o json "
            "printed no List of workloads: a count of DaemonSet agent is no integer");
  const auto lenient = readStatus(onlyWorkloads(
      R"({"kind":"Deployment","metadata":[],"status":[1]})",
      R"({"metadata":{"name":"p","ownerReferences":{"kind":"ReplicaSet"}},)"
      R"("status":{"conditions":{"type":"Ready"},"containerStatuses":"x","phase":["Pending"]}})"));
  ASSERT_FALSE(lenient.error) << lenient.error->text;
  // The name is missing, hence the two spaces after "deployment". Missing replicas count as 1, the
  // Kubernetes default, and with no status the rollout is unfinished. The pod's owners are no
  // array, so it belongs to no workload and adds no line.
  EXPECT_EQ(workloadLines(statusText(lenient.value)),
            "workloads in dev: 0 of 1 ready\n"
            "  deployment  0/1 ready, rollout not finished\n");
}

TEST(StatusReport, TheKindClusterCountsOnlyForItsOwnContext) {
  struct Case {
    std::string name;
    std::optional<std::string> kindClusters, nodeState;
    std::string context;
    bool contextKnown;
    std::string firstLines;
    bool ready;
  };
  // The release and workloads are healthy in each case, so the cluster and context alone decide
  // the verdict. With the kind outputs absent, kind-velmora is not ready, but k3s is, because that
  // context does not depend on the kind cluster. The node state " running\n" must lose its
  // surrounding whitespace.
  const Case cases[] = {
      {"kind failed",
       {},
       {},
       "kind-velmora",
       true,
       "cluster velmora: not known (kind get clusters failed)\ncontext kind-velmora\n",
       false},
      {"not listed",
       "other\n",
       {},
       "kind-velmora",
       true,
       "cluster velmora: not found\ncontext kind-velmora\n",
       false},
      {"context missing", "velmora\n", " running\n", "kind-velmora", false,
       "cluster velmora: running\ncontext kind-velmora: not in the kube configuration\n", false},
      {"another context",
       {},
       {},
       "k3s",
       true,
       "cluster: not on this host (the release's kube context is elsewhere)\ncontext k3s\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusInputs inputs = inputsFor("", "", "helm-status.json", "helm-list.json",
                                    "workloads-ready.json", "pods-ready.json");
    inputs.kindClusters = c.kindClusters;
    inputs.nodeState = c.nodeState;
    inputs.context = c.context;
    inputs.contextKnown = c.contextKnown;
    const auto report = readStatus(inputs);
    ASSERT_FALSE(report.error);
    // Compares only as many characters as the expected lines have, since the rest of the report is
    // the same recording and is checked elsewhere.
    EXPECT_EQ(statusText(report.value).substr(0, c.firstLines.size()), c.firstLines);
    EXPECT_EQ(report.value.ready, c.ready);
  }
}

}  // namespace

namespace {

// What an install run does about each add-on, from helm's listing.
TEST(AddOnVerdict, FromHowHelmListsIt) {
  // Only cert-manager varies. argo-workflows stays deployed at 1.0.18, which must give Keep, so a
  // new pin for it has to be changed here too.
  auto listing = [](const std::string& status, const std::string& chart) {
    return "[{\"name\":\"cert-manager\",\"namespace\":\"cert-manager\",\"status\":\"" + status +
           "\",\"chart\":\"" + chart +
           "\"},{\"name\":\"argo-workflows\",\"namespace\":\"argo\",\"status\":\"deployed\","
           "\"chart\":\"argo-workflows-1.0.18\"}]";
  };
  struct Case {
    std::string name, listing;
    AddOnAction action;
    std::string why;
  };
  // A failed release is upgraded even at the pinned version, so the status counts as well as the
  // chart. The two pending states are refused with different advice: a pending upgrade has an
  // earlier revision to roll back to, while a pending install has none and must be uninstalled.
  const Case cases[] = {
      {"deployed at its pin", listing("deployed", "cert-manager-v1.21.1"), AddOnAction::Keep, ""},
      {"missing", "[]", AddOnAction::Install, "missing"},
      {"another version", listing("deployed", "cert-manager-v1.20.4"), AddOnAction::Upgrade,
       "at v1.20.4 (pinned v1.21.1)"},
      {"failed", listing("failed", "cert-manager-v1.21.1"), AddOnAction::Upgrade,
       "failed, upgrading over it"},
      {"pending-upgrade", listing("pending-upgrade", "cert-manager-v1.21.1"), AddOnAction::Refuse,
       "add-on cert-manager in cert-manager is pending-upgrade: another helm command holds it; "
       "once none runs, helm rollback cert-manager -n cert-manager"},
      {"pending-install", listing("pending-install", "cert-manager-v1.21.1"), AddOnAction::Refuse,
       "add-on cert-manager in cert-manager is pending-install: another helm command holds it; "
       "once none runs, helm uninstall cert-manager -n cert-manager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdicts = judgeAddOns("kind-velmora", c.listing);
    ASSERT_FALSE(verdicts.error) << verdicts.error->text;
    ASSERT_EQ(verdicts.value.size(), 2u);
    EXPECT_EQ(verdicts.value[0].action, c.action);
    EXPECT_EQ(verdicts.value[0].why, c.why);
    // The empty list lacks both add-ons, so argo-workflows must be installed as well; the other
    // listings hold it at its pin.
    const AddOnAction argo = c.listing == "[]" ? AddOnAction::Install : AddOnAction::Keep;
    EXPECT_EQ(verdicts.value[1].action, argo);
  }
  auto refused = judgeAddOns("kind-velmora", "{}");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->text,
            "helm list -A --deployed --failed --pending --uninstalling --kube-context "
            "kind-velmora -o json printed no releases: the output is not a JSON array");
  // The status flags matter for the verdicts: a pending release that helm left out would look
  // missing and be installed instead of refused. -A is needed because the add-ons live in
  // namespaces of their own.
  EXPECT_EQ(addOnListCommand("prod"),
            (std::vector<std::string>{"helm", "list", "-A", "--deployed", "--failed", "--pending",
                                      "--uninstalling", "--kube-context", "prod", "-o", "json"}));
}

}  // namespace

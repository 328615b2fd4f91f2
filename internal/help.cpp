#include "internal/help.h"

#include "utils/output.h"

namespace {

constexpr const char* kMainHelp =
    "\nMain commands: tq-k8s <action>"
    "\n  install  - Install velmora dependancies [arch] [version]"
    "\n  start    - Start velmora k8s"
    "\n  up       - Bring velmora k8s to its files, changing only what differs"
    "\n  stop     - Stop velmora k8s"
    "\n  doctor   - Check this host for what velmora k8s needs"
    "\n  status   - Show the state of the release"
    "\n  version  - Show the versions of tq-k8s and of what it deploys"
    "\nUsage:"
    "\n   tq-k8s install -a [arch] -v [version]"
    "\n    arch - Arch of OS (required)"
    "\n    kind_version - version of kind (required)"
    "\n   tq-k8s start -n [namespace] -r [release] -f [folder] -b [branch] -t [target] -p [port] -P [portTLS] -build [true|false]"
    "\n  \tfolder     - Helm config folder (required, default: .)"
    "\n    release    - environnement selected (default: dev)"
    "\n\tnamespace  - namespace selected (default: dev)"
    "\n    branch     - Git branch to build (default: main)"
    "\n    target     - make target (default: all)"
    "\n\tbuild      - build mode (default: true)"
    "\n   tq-k8s up -n [namespace] -r [release] -f [folder] -b [branch] -t [target] -j [jobs] -build"
    "\n   tq-k8s stop -n [namespace] -r [release] -f [folder] "
    "\n\tfolder     - Helm config folder (required, default: .)"
    "\n    release    - environnement selected (default: dev)"
    "\n\tnamespace  - namespace selected (default: dev)"
    "\n   tq-k8s doctor -r [release] -f [folder]"
    "\n   tq-k8s status -r [release] -f [folder] -n [namespace] -o [json]"
    "\n   tq-k8s version";

constexpr const char* kClusterHelp =
    "\nCluster commands: tq-k8s <action> cluster [options]"
    "\n  create   - Create a new kind cluster "
    "\n  delete   - Delete the kind cluster"
    "\n  help     - Show this help message"
    "\n"
    "\nUsage: "
    "\n  tq-k8s create cluster -f [env_folder] -r [release]"
    "\n\tenv_folder - Helm config folder (default: .)"
    "\n    release    - Release values name (default: dev)"
    "\n  tq-k8s delete cluster -f [env_folder] -r [release] "
    "\n  \tenv_folder - Helm config folder (default: .)"
    "\n    release    - Release values name (default: dev)"
    "\n  tq-k8s help cluster ";

constexpr const char* kServiceHelp =
    "\nService commands: tq-k8s <action> services "
    "\n  create    - Build all velmora services"
    "\n  help     - Show this help message"
    "\n"
    "\nUsage:"
    "\n   tq-k8s create services -f [env_folder] -r [release] -b [branch] -t [target] -build [true|false]"
    "\n   \tenv_folder - Helm config folder (required, default: .)"
    "\n\trelease    - Release values name (required, default: dev)"
    "\n    branch     - Git branch to build (default: main)"
    "\n    target     - make target (default: all)"
    "\n\tbuild      - build mode (default: true)"
    "\n   tq-k8s help services ";

constexpr const char* kHelmHelp =
    "\nHelm commands: tq-k8s <action> helm"
    "\n  install  - Install Helm"
    "\n  create   - Install a helm release for the given environment (default: dev)"
    "\n  delete   - Uninstall a helm release for the given environment (default: dev)"
    "\n  help     - Show this help message"
    "\n"
    "\nUsage:"
    "\n  tq-k8s install helm "
    "\n  tq-k8s create helm -n [namespace] -r [release] -f [folder] "
    "\n  \tfolder    - Helm config folder (required, default: .)"
    "\n    release   - environnement selected (default: dev)"
    "\n\tnamespace - namespace selected (default: dev)"
    "\n  tq-k8s upgrade helm -n [namespace] -r [release] -f [folder] "
    "\n  \tfolder    - Helm config folder (required, default: .)"
    "\n    release   - environnement selected (default: dev)"
    "\n\tnamespace - namespace selected (default: dev)"
    "\n  tq-k8s delete helm -n [namespace] -r [release] -f [folder] "
    "\n  \tfolder    - Helm config folder (required, default: .)"
    "\n    release   - environnement selected (default: dev)"
    "\n\tnamespace - namespace selected (default: dev)"
    "\n  tq-k8sh help helm";

constexpr const char* kValuesHelp =
    "\nValues commands: tq-k8s <action> values"
    "\n  create   - Create a new values release yaml"
    "\n  help     - Show this help message"
    "\n"
    "\nUsage:"
    "\n  tq-k8s create values -r [release] -f [env_folder] -c [env_file]"
    "\n    release    - Release values name (required)"
    "\n\tenv_folder - Helm config folder (optionnal, default: .)"
    "\n\tenv_file   - env to map (optionnal)"
    "\n  tq-k8s help values ";

constexpr const char* kK3sHelp =
    "\nK3S commands: tq-k8s <action> k3s"
    "\n  install  - Install k3s"
    "\n  create   - Create a new cluster "
    "\n  help     - Show this help message"
    "\n"
    "\nUsage:"
    "\n  tq-k8s install k3s"
    "\n  tq-k8s create k3s"
    "\n  tq-k8s help values ";

constexpr const char* kKindHelp =
    "\nKind commands: tq-k8s <action> kind"
    "\n  install  - Install kind"
    "\n  help     - Show this help message"
    "\n"
    "\nUsage:"
    "\n  tq-k8s install kind -a [arch] -v [version]"
    "\n    arch         - Arch of OS (required, default: amd64)"
    "\n    kind_version - version of kind (optionnal)"
    "\n  tq-k8s help values ";

constexpr const char* kDbHelp =
    "\nDB commands: tq-k8s <action> db [options]"
    "\n  create   - Add datas in db"
    "\n  replace  - Replace datas in db"
    "\n  delete   - Delete datas in db"
    "\n  help     - Show this help message"
    "\n"
    "\nUsage:"
    "\n  tq-k8s create db --d [db_name] -r [release] -n [namespace] -f [folder] "
    "\n    folder     - Datas folder files path (required)"
    "\n    release    - Release values name (default: dev)"
    "\n\tnamespace  - Namespace values name (default: dev)"
    "\n    db_name    - db name (default: velmora)"
    "\n\tfolder - Helm config folder (required, default: .)"
    "\n  tq-k8s upgrade db -d [db_name]  -r [release]  -n [namespace] -f [folder]  "
    "\n    folder  - Datas folder files path (required)"
    "\n    release    - Release values name (default: dev)"
    "\n\tnamespace  - Namespace values name (default: dev)"
    "\n    db_name    - db name (default: velmora)"
    "\n  tq-k8s delete db -d [db_name] -r [release] -n [namespace] -f [folder] "
    "\n    release    - Release values name (default: dev)"
    "\n\tnamespace  - Namespace values name (default: dev)"
    "\n    db_name    - db name (default: velmora)"
    "\n\tfolder - Helm config folder (required, default: .)"
    "\n  tq-k8s help db ";

void printSection(const char* text) { printLine(text); }

}  // namespace

void Help_Cluster() { printSection(kClusterHelp); }
void Help_Service() { printSection(kServiceHelp); }
void Help_Helm() { printSection(kHelmHelp); }
void Help_Values() { printSection(kValuesHelp); }
void Help_K3S() { printSection(kK3sHelp); }
void Help_Kind() { printSection(kKindHelp); }
void Help_DB() { printSection(kDbHelp); }

void Help_Func() {
  printSection(kMainHelp);
  Help_Cluster();
  Help_Service();
  Help_Helm();
  Help_Values();
  Help_K3S();
  Help_Kind();
  Help_DB();
}

void printHelpFor(const std::string& target) {
  if (target == "db") return Help_DB();
  if (target == "k3s") return Help_K3S();
  if (target == "helm") return Help_Helm();
  if (target == "kind") return Help_Kind();
  if (target == "values") return Help_Values();
  if (target == "cluster") return Help_Cluster();
  if (target == "services") return Help_Service();
  Help_Func();
}

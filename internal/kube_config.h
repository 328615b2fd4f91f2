#pragma once

#include <initializer_list>
#include <string>

// The kube config file that kubectl and kind read and write, as shell words of
// a command line: "~" stays unquoted so that bash expands it.
struct KubeConfigFile {
  std::string file;     // "~/.kube/config", or the file KUBECONFIG selects
  std::string backup;   // the file + ".bak"
  std::string folder;   // the folder that holds the file
  bool inHome = false;  // the file is ~/.kube/config
};

// The path of kubeConfigFile's file as the system takes it: "~" expanded from HOME.
[[nodiscard]] std::string kubeConfigPath();

// ~/.kube/config when KUBECONFIG is unset or names no file; otherwise the file
// kubectl and kind merge into: KUBECONFIG's only file, else the first of its
// files that exists (and is no folder), else its last.
[[nodiscard]] KubeConfigFile kubeConfigFile();

// The start of a bash command line that makes, for each shell variable of
// `names`, a private temporary file (mode 0600, a fresh name) that bash removes
// on every way out; later files of the line are made private too (umask 077).
[[nodiscard]] std::string privateTemporaries(std::initializer_list<const char*> names);

// A bash command that keeps the kube config (when there is one) as its backup,
// mode 0600, and only then writes the content of "$merged" into it, mode 0600;
// it stops at the first failure, the kube config unchanged until the write.
[[nodiscard]] std::string replaceKubeConfig(const KubeConfigFile& kube);

#pragma once

#include <string>

#include "utils/error.h"

// The kube config file that kubectl and kind read and write, as shell words of
// a command line: "~" stays unquoted so that bash expands it.
struct KubeConfigFile {
  std::string file;     // "~/.kube/config", or the file KUBECONFIG selects
  std::string folder;   // the folder that holds the file
  bool inHome = false;  // the file is ~/.kube/config
};

// The path of kubeConfigFile's file as the system takes it: "~" expanded from HOME.
[[nodiscard]] std::string kubeConfigPath();

// ~/.kube/config when KUBECONFIG is unset or names no file; otherwise the file
// kubectl and kind merge into: KUBECONFIG's only file, else the first of its
// files that exists (and is no folder), else its last.
[[nodiscard]] KubeConfigFile kubeConfigFile();

// The KUBECONFIG every command gets: the operator's list as it stands, so that
// kubectl and helm see every context kubectl does; "KUBECONFIG=" and
// kubeConfigPath() when it names no file (a kubectl of k3s's would read k3s's own).
[[nodiscard]] std::string kubeConfigSetting();

// Notes the kube config as it is now, before the run's first command that may
// change it: that content is what its one backup of the run holds.
void rememberKubeConfig();

// Writes `merged` (the output of a merge of kubeConfigFile's file) into it, mode
// 0600, through the host. The run's first rewrite first keeps the content
// rememberKubeConfig noted as "<file>.bak", a fresh file of mode 0600. Both go
// through replacePrivateFile: the operator's own link (dotfiles) stays and its
// target is replaced, no link another user controls is followed, a failure
// leaves the file as it was. Returns the write's error.
[[nodiscard]] Status writeKubeConfig(const std::string& merged);

// The merge that writeKubeConfig takes: kubectl's view of the file with every
// entry kept, credentials included, without reading the files entries name (a
// stale certificate path of another entry does not stop it).
inline constexpr const char* kKubeConfigMerge = "kubectl config view --raw --merge";
// What the run log holds of the merge's output, which carries every user's credentials.
inline constexpr const char* kKubeConfigLogged = "the merged kube config";

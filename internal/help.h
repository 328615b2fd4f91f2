#pragma once

#include <string>

// Each printer writes its help section (a leading line break, the text, a final
// line break) to standard output.
void Help_Cluster();
void Help_Service();
void Help_Helm();
void Help_Values();
void Help_K3S();
void Help_Kind();
void Help_DB();

// Prints the full help: Main, Cluster, Service, Helm, Values, K3S, Kind, DB.
void Help_Func();

// Prints the section that a target word selects ("db", "k3s", "helm", "kind",
// "values", "cluster", "services"), the full help for any other word.
void printHelpFor(const std::string& target);

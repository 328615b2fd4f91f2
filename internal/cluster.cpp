#include "internal/cluster.h"

Status Create_Cluster(const std::string&, const std::string&) { return std::nullopt; }

Status Delete_Cluster(const std::string&, const std::string&) { return std::nullopt; }

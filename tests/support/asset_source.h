#pragma once

#include <map>
#include <string>

// The files the asset tree is built from, by their path inside the tree
// ("assets/charts/nats/Chart.yaml") -> the source file: utils/assets of the
// source tree and the chart folders of the published charts' folder.
std::map<std::string, std::string> assetSourceFiles();

// The whole content of a file on disk; fails the current test when unreadable.
std::string fileBytes(const std::string& path);

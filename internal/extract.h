#pragma once

#include <string>

#include "utils/assets.h"
#include "utils/error.h"

// The working copy of the asset tree for one Helm operation, in the working folder.
inline constexpr const char* kChartFolder = "./velmora-chart";

// Copies directory `src` of `tree` ("assets") into the folder `dst`, creating
// it and its parents (0755) when missing, each link on the way to `dst` checked
// as makeFolders checks them. Files are created 0666 or overwritten in place,
// keeping their mode; files the tree does not hold are left alone. Below `dst`
// every folder and file is opened in its parent without following a link: a
// link, a FIFO or a device where the tree has a file or folder is refused
// ("open ./velmora-chart/Chart.yaml: a symbolic link, not followed").
// A folder or file that cannot be written is skipped and the rest still
// written; returns the first such failure ("open ./velmora-chart/x: Is a directory").
[[nodiscard]] Status ExtractTree(AssetTree tree, const std::string& src, const std::string& dst);

// Writes the whole asset tree below `src` into the folder `dst` in the twelve
// steps of the tree list, printing "\rExtract temporary Charts: i/11" before
// each and a line break after the last. A file is written once, by the first
// step whose tree holds it, and a folder made and opened once. Every step runs
// whatever fails; returns the first failure of any step.
[[nodiscard]] Status ExtractTrees(const std::string& src, const std::string& dst);

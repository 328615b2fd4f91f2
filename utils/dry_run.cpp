#include "utils/dry_run.h"

#include "utils/output.h"
#include "utils/shell.h"

namespace {

bool dryRunOn = false;

}  // namespace

void setDryRun(bool on) { dryRunOn = on; }

bool dryRun() { return dryRunOn; }

bool planned(const std::string& shown) {
  if (!dryRunOn) return false;
  printLine("+ " + shown);
  return true;
}

bool plannedProgram(const std::vector<std::string>& argv) {
  if (!dryRunOn) return false;
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += shellArg(arg);
  }
  return planned(line);
}

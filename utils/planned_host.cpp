#include "utils/host.h"
#include "utils/output.h"

namespace {

// The dry run: every command and file write printed after "+ ", none run or made.
class PlannedHost : public Host {
 public:
  Result<std::string> run(const HostCommand& command) override {
    if (auto error = commandFits(command)) {
      printLine(error->text);
      return {"", error};
    }
    printLine("+ " + shownCommand(command, SecretInput::Shown));
    return {command.output == Stdout::Capture ? command.planned : "", std::nullopt};
  }

  Status write(const FileWrite& files) override {
    printLine("+ " + files.shown);
    return std::nullopt;
  }

  bool plans() const override { return true; }
};

}  // namespace

Host& plannedHost() {
  static PlannedHost plan;
  return plan;
}

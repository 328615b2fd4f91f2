#include "utils/exec.h"

#include "utils/output.h"
#include "utils/process.h"
#include "utils/text.h"

namespace {

Result<std::string> probeHome() {
  ProcessSpec probe;
  probe.argv = {"bash", "-c", "echo $HOME"};
  probe.input = Input::Null;
  probe.output = Output::Capture;
  probe.errors = Output::Discard;
  auto result = runProcess(probe);
  if (result.error) return {"", result.error};
  return {trimSpace(result.value), std::nullopt};
}

std::string masked(std::string text, const Secrets& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace

Status Exec(const std::vector<std::string>& args, const Secrets& secrets) {
  auto home = probeHome();
  if (home.error) return home.error;

  ProcessSpec command;
  command.argv = {"bash", "-c"};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  const std::string& line = args.at(0);

  if (line.find("helm") == std::string::npos) {
    command.output = Output::Null;
    return runProcess(command).error;
  }

  command.env = std::vector<std::string>{"HOME=" + home.value};
  command.input = Input::Null;
  command.output = Output::Capture;
  command.errors = Output::Discard;
  auto result = runProcess(command);
  if (result.error) {
    printLine(masked("ERR helm  " + line + " " + result.error->text, secrets));
    return result.error;
  }
  printLine(masked("OUTPUT " + result.value, secrets));
  return std::nullopt;
}

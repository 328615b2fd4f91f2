#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/action.h"
#include "utils/interrupt.h"
#include "utils/output.h"
#include "utils/text.h"

namespace {

// Exit status of a run that ended in a fault of the program itself (sysexits' EX_SOFTWARE).
constexpr int kInternalError = 70;

// Reports a failure that is not an error value in one line on standard error.
int internalError(std::string_view what) {
  printErrorLine("tq-k8s: internal error: " + printedName(what));
  return kInternalError;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines reach the terminal in order with the output of the commands run.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Ctrl-C, SIGTERM and SIGHUP reach the running child and then end the run cleanly;
  // first, so that it sees which signals the program was started with ignored.
  handleInterrupts();
  // A child that stops reading its input must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  try {
    status = runCommandLine(argc > 0 ? argv[0] : "tq-k8s",
                            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const std::exception& e) {
    status = internalError(e.what());
  } catch (...) {
    status = internalError("unknown exception");
  }
  endIfInterrupted();
  return status;
}

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/action.h"
#include "utils/interrupt.h"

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
  } catch (...) {
    // A failure that is not an error value ends the run quietly.
  }
  endIfInterrupted();
  return status;
}

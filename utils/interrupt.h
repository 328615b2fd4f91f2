#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

// An interrupted run (SIGINT, SIGTERM or SIGHUP) ends cleanly. The handlers only
// note the signal and pass it on to the running child; the run then ends at the
// next safe point (the child has been waited for, a child is about to start, a
// file is about to be replaced, the command is done): the registered paths are
// removed and the program ends by the same signal, which a shell reports as
// 128 + signal.

// Installs the handlers; a signal the program was started with ignored stays ignored.
void handleInterrupts();

// The signals that interrupt a run.
const sigset_t& interruptSignals();

// Makes `pid` the child that an interrupting signal is passed on to; 0 for none.
void forwardInterruptsTo(pid_t pid);

// The signal that interrupted the run, or 0.
int interruptSignal();

// When the run was interrupted: removes every registered path, newest first, and
// ends the program by the interrupting signal. Returns at once otherwise.
void endIfInterrupted();

// Adds `path` (a file, or a folder with everything in it) to what an interrupted
// run removes.
void removeIfInterrupted(const std::string& path);

// Takes `path` off that list again.
void keepIfInterrupted(const std::string& path);

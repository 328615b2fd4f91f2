#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

// An interrupted run (SIGINT, SIGTERM or SIGHUP) ends cleanly. The handlers only
// note the signal and pass it on to the whole tree of every running child; the
// run then ends at the next safe point (the child has been waited for, a child is about to start, a
// file is about to be replaced, the command is done): the registered paths are
// removed and the program ends by the same signal, which a shell reports as
// 128 + signal.

// Installs the handlers and notes the signals the program was started with
// ignored (as by nohup): those stay ignored, for the program and its children.
// Makes the program the subreaper of its descendants, so that an interrupt
// reaches every process its commands started, wherever its parent went, and
// nothing else (utils/descendants.h). Called first thing, before the program
// ignores any signal of its own.
void handleInterrupts();

// The signals ignored when the program started: those handleInterrupts found
// among the ones the program changes, and any other ignored at the first call.
const sigset_t& signalsIgnoredAtStart();

// The signals that interrupt a run.
const sigset_t& interruptSignals();

// Called before a child starts: an interrupted run ends here, as by
// endIfInterrupted; otherwise the run does not end until forwardInterruptsTo
// registers the child or childNotStarted gives it up.
void startingChild();

// Gives up the child startingChild announced, which failed to start.
void childNotStarted();

// Passes interrupting signals on to the child `pid` from now on: to its whole
// process group when `ownGroup` (it leads a group of its own), else, as the child
// shares the program's group, to that group when the program leads it (a signal
// from the terminal has reached it already) or to the child alone. Returns the
// slot for stopForwardingTo; -1 when every slot is taken (the signal then reaches
// no child). A run already interrupted passes its signal on at once.
int forwardInterruptsTo(pid_t pid, bool ownGroup);

// Stops passing signals on to the child of `slot`, before it is reaped; returns
// once no handler may still send it one.
void stopForwardingTo(int slot);

// The signal that interrupted the run, or 0.
int interruptSignal();

// While it lives, a host command of this thread is in flight: started, or ended
// but not yet logged and reported. An interrupted run ends only once no other
// thread has one, so that commands run side by side all end and are all told.
class CommandInFlight {
 public:
  CommandInFlight();
  ~CommandInFlight();
  CommandInFlight(const CommandInFlight&) = delete;
  CommandInFlight& operator=(const CommandInFlight&) = delete;
};

// When the run was interrupted: once every handler has passed the signal on,
// every child started is registered and no other thread has a command in flight, passes the
// signal on to the descendants started since, waits a while for the orphans the program
// adopted, removes every registered path, newest first, and ends the program by the
// interrupting signal. Returns at once otherwise.
void endIfInterrupted();

// Adds `path` (a file, or a folder with everything in it) to what an interrupted
// run removes.
void removeIfInterrupted(const std::string& path);

// Takes `path` off that list again.
void keepIfInterrupted(const std::string& path);

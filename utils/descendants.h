#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>

// The processes the program's commands started, at any depth: every descendant
// found in /proc through its parent, the orphans the program adopts as their
// subreaper included.

// Makes the program the subreaper of its descendants: one whose parent ends is
// adopted by the program, not by init, so that it stays in the tree. Where the
// system refuses, orphans go to init as before.
void adoptOrphans();

// Sends `sig` to every descendant of the program that has not had it yet: not
// in one of `groupsReached` (process groups it was sent to), not one of
// `pidsReached`, not one an earlier call sent `sig` to. A descendant's pid is
// held (pidfd) and checked to still be the one found before it is sent the
// signal, so that no process outside the tree is ever reached. Async-signal-safe.
void signalDescendants(int sig, const pid_t* groupsReached, size_t groupCount,
                       const pid_t* pidsReached, size_t pidCount);

// Reaps the program's children (the adopted orphans once every command has been
// waited for) until none is left or `limit` has passed.
void reapChildren(std::chrono::milliseconds limit);

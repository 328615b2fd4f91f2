#pragma once

#include <string>
#include <vector>

// Turns the dry run on or off for the rest of the run (off by default).
void setDryRun(bool on);

// True when host commands are to be shown, not run, and no file is to be written.
bool dryRun();

// Under a dry run prints `shown` after "+ " and returns true; else returns false.
bool planned(const std::string& shown);

// planned() for a program started directly: `argv` as one command line of shell words.
bool plannedProgram(const std::vector<std::string>& argv);

#pragma once

#include <string_view>

// Writes `text` to standard output as it is.
void printText(std::string_view text);

// Writes `text` and a line break to standard output in one piece.
void printLine(std::string_view text);

// Writes `text` and a line break to standard error in one piece, so that lines
// written at once by several threads never mix. A status line shown is cleared
// first and shown again below the line.
void printErrorLine(std::string_view text);

// Shows `text` as standard error's status line (on a terminal): the line is
// rewritten in place, after a carriage return, in place of the one shown before.
void showErrorStatus(std::string_view text);

// Clears the status line, when one is shown.
void clearErrorStatus();

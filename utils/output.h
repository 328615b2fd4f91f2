#pragma once

#include <string_view>

// Writes `text` to standard output as it is.
void printText(std::string_view text);

// Writes `text` and a line break to standard output in one piece.
void printLine(std::string_view text);

// Writes `text` and a line break to standard error in one piece, so that lines
// written at once by several threads never mix.
void printErrorLine(std::string_view text);

#pragma once

#include <string>
#include <string_view>

// True for the Unicode white-space code points: ASCII \t \n \v \f \r and space,
// U+0085, U+00A0 and the space separators.
bool isSpaceRune(char32_t rune);

// `text` without the white space (ASCII and Unicode, decoded as UTF-8) at both ends.
std::string trimSpace(std::string_view text);

// `text` in double quotes with backslash escapes: quotes, backslashes and
// control characters escaped, invalid UTF-8 bytes as \xNN, other non-printable
// code points as \uNNNN or \UNNNNNNNN, printable ones kept as they are.
std::string quote(std::string_view text);

// `text` as it is when every character of it is printable, else in quote's form,
// so that a name cannot start a line of its own or reach the terminal as a control.
std::string printableName(std::string_view text);

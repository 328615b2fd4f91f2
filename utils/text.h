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

// `text` as it stands when every character of it prints as itself, else quote(text):
// a name holding a line break, ESC or another control character cannot forge or
// rewrite a printed line.
std::string printedName(std::string_view text);

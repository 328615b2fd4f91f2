#pragma once

#include <string>
#include <string_view>
#include <vector>

// Stands for a byte that does not begin a valid UTF-8 sequence.
inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// The code point that starts `text` (not empty) and its length in bytes, or
// kInvalidRune with length 1.
char32_t decodeRune(std::string_view text, size_t& length);

// True when every byte of `text` belongs to a valid UTF-8 sequence and `accept`
// takes every code point.
bool everyRune(std::string_view text, bool (*accept)(char32_t rune));

// True when every byte of `text` belongs to a valid UTF-8 sequence.
bool isUtf8(std::string_view text);

// True for the code points that quote leaves as they are: printable ones.
bool isPrintableRune(char32_t rune);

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

// The number of one-character insertions, deletions, substitutions and swaps of
// neighbours that turn `a` into `b` (bytes are characters).
size_t editDistance(std::string_view a, std::string_view b);

// The first of `candidates` nearest to `word`, when it is not `word` itself and
// is at most two edits away and at most one edit per two characters of `word`
// ("craete" gives "create", "-x" nothing); empty otherwise.
std::string nearMiss(std::string_view word, const std::vector<std::string>& candidates);

// True for text that is lower-case hexadecimal digits only, as git prints a
// commit; false for the empty text.
bool isLowerHex(std::string_view text);

// True for a port number: decimal digits without a leading zero, 1 to 65535.
bool isPortNumber(std::string_view text);

// At most `size` bytes of the beginning of `text`, not cutting a UTF-8 sequence.
std::string_view beginning(std::string_view text, size_t size);

// `text` as a JSON string: quotes, backslashes and every character that does not
// print as itself escaped, an invalid UTF-8 byte as U+FFFD.
std::string jsonText(std::string_view text);

// `text` quoted for a message, only its first 60 bytes (and "...") when it is longer.
std::string quotedBeginning(std::string_view text);

// The lines of `text`, without their line feeds; a last line feed starts no line.
std::vector<std::string> splitLines(std::string_view text);

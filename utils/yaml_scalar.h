#pragma once

#include <string>
#include <string_view>

// What a value turns into as a YAML scalar, the way Helm reads YAML (YAML 1.1
// words for booleans and null, numbers with 0x, 0o, 0b and leading-zero forms).

// Where an unquoted scalar stands: a block value (after "key: " or "- ") or an
// item inside a flow collection ("[ a, b ]").
enum class ScalarPlace { Block, Flow };

// True when `text` can stand as it is on one line of a YAML file: valid UTF-8
// of printable characters and tabs, so no line break of any kind.
bool fitsOnOneLine(std::string_view text);

// True when `text` written without quotes in `place` reads back as the same
// characters: no indicator first, no ": " or " #", no white space at the ends,
// and in a flow collection none of ",[]{}:".
bool isPlainScalar(std::string_view text, ScalarPlace place);

// True when the unquoted scalar `text` reads as a string, not as null (~, null),
// a boolean (true, yes, on, off …), a number (12, 0123, 1e3, 0x1F, 1_000) or an
// infinity or not-a-number.
bool plainReadsAsString(std::string_view text);

// `text` as a YAML scalar in `place`: as it is when, unquoted, it reads back as
// the same string, otherwise double-quoted by `quote`, which escapes quotes,
// backslashes and every non-printable code point in forms that YAML's
// double-quoted style reads the same way.
std::string yamlScalar(std::string_view text, ScalarPlace place);

// True for the unquoted scalars that read as a boolean: true, yes, on, y and
// their opposites, each in lower case, capitalised or upper case.
bool isBooleanWord(std::string_view text);

// True for the unquoted scalars that read as null: "", "~" and "null" in its three spellings.
bool isNullWord(std::string_view text);

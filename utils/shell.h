#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// `value` as one word of a bash command line: as it is when it is made only of
// A-Za-z0-9_@%+=:,./- (so ordinary values keep their bytes), otherwise in single
// quotes with each ' written '\''. The empty text stays empty, for values that
// are only part of a word.
std::string shellWord(std::string_view value);

// `value` as a whole word of its own, such as an option's argument: shellWord,
// but the empty text as '' so that it keeps its place.
std::string shellArg(std::string_view value);

// The start of a bash command line that makes, for each shell variable of
// `names`, a private temporary file (mode 0600, a fresh name) that bash removes
// on every way out; later files of the line are made private too (umask 077).
[[nodiscard]] std::string privateTemporaries(std::initializer_list<const char*> names);

#pragma once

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

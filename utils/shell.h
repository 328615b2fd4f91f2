#pragma once

#include <string>
#include <string_view>

// `value` as one word of a bash command line: as it is when it is made only of
// A-Za-z0-9_@%+=:,./- (so ordinary values keep their bytes), otherwise in single
// quotes with each ' written '\''. The empty text stays empty.
std::string shellWord(std::string_view value);

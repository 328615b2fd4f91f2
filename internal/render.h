#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/value_origins.h"
#include "utils/error.h"

// Variable name → value, filled from the environment file and the release name.
using EnvTable = std::unordered_map<std::string, std::string>;

// The placeholder pattern: "${", a name (group 1), ":" or "-", a default up to
// the first "}" (group 2), "}". Compiled on first use.
const re2::RE2& varPattern();

// `input` (YAML) with every placeholder replaced: by its default without the
// default's first character, as written, when its variable has no value in `envs`;
// otherwise by the value in the form that reads back as that value where the
// placeholder stands:
// - an unquoted scalar (whole, or a placeholder inside a longer one) stays as it is
//   when YAML reads it back as the same text, and is double-quoted with escapes
//   otherwise; a whole scalar whose default is true, false or begins with a digit
//   (a switch, count, port or size) keeps YAML's type for its value;
// - inside double (single) quotes the value is escaped for them;
// - in a block of text (a "|" scalar) or a comment the value stands as it is;
// - right after "{SSHA}" the value is first replaced by its salted SHA-1 hash.
// The result is read back as YAML when a value was inserted. The error names the
// variable, after the file and line of `origins` that set it: a switch's value
// (its default true or false) that YAML does not read as a boolean, a value that
// is not UTF-8, a line break or control character in a block of text or a
// comment, a result that does not read back as typed.
[[nodiscard]] Result<std::string> renderTemplate(std::string_view input, const EnvTable& envs,
                                                 const ValueOrigins& origins = {});

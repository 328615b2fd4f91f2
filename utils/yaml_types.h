#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

// How Helm's YAML reader types a scalar when it reads a values file into untyped
// values (YAML 1.1 rules: yes/no/on/off booleans, 0x/0o/0b/leading-zero integers,
// base-10 floats, underscores between digits ignored).

enum class ScalarType {
  Null,
  Bool,
  Int,       // fits a signed 64-bit integer
  Unsigned,  // only an unsigned 64-bit one holds it
  Float,     // finite
  Infinite,  // .inf, -.inf or .nan: no JSON value holds it
  String,    // a timestamp too: Helm keeps its text
};

// The type of the untagged plain scalar `text`.
ScalarType plainScalarType(std::string_view text);

// The type of the scalar `text` written with the explicit tag `tag` (in full,
// "tag:yaml.org,2002:int"), or the refusal Helm gives when the text is not of
// that type: "cannot decode !!str `abc` as a !!int", "!!binary value contains
// invalid base64 data". A tag of no type Helm knows reads as a string.
[[nodiscard]] Result<ScalarType> taggedScalarType(std::string_view tag, std::string_view text);

// The bytes the standard base64 text `text` stands for (padding required, line
// breaks skipped), or nothing when it is not valid base64.
std::optional<std::string> decodeBase64(std::string_view text);

// "!!int" for "tag:yaml.org,2002:int"; other tags as they stand.
std::string shortTag(std::string_view tag);

inline constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

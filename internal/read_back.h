#pragma once

#include <string>
#include <vector>

#include "internal/value_origins.h"
#include "utils/error.h"

// What one inserted value must read back as in a rendered YAML file.
struct Expectation {
  enum class Kind {
    Text,       // a scalar holding exactly `text`, read as a string
    Typed,      // a scalar holding exactly `text`, of whatever type YAML gives it
    BlockLine,  // a block of text holding `text` as one of its lines
  };
  size_t line;       // output line (from 0) where the scalar or the block begins
  std::string name;  // the variable it carries
  std::string text;  // what it reads back as
  Kind kind;
  size_t scalarsOnLine;  // scalars that begin on that line (Text and Typed)
};

// "line <n> of the values file" for the output line `line` (from 0).
std::string valuesFileLine(size_t line);

// Reads `text` as YAML and checks each expectation. The error names the variable
// and the line: "<NAME>: line <n> of the values file is not valid YAML: <reason>"
// or "… does not read back as typed", after the file and line of `origins` that
// set the variable.
[[nodiscard]] Status readBack(const std::string& text, const std::vector<Expectation>& expectations,
                              const ValueOrigins& origins = {});

#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/render.h"
#include "utils/assets.h"
#include "utils/error.h"

// Gives the values template's text by its asset path, or an error.
using TemplateReader = std::function<Result<std::string>(const std::string& path)>;

// An environment file as read: its values, the line (from 1) that last set each
// name, and the lines that hold no "=".
struct EnvFile {
  EnvTable values;
  std::map<std::string, size_t> lines;
  std::vector<size_t> linesWithoutEquals;
};

// Reads the NAME=value lines of the file at `path` ("export NAME=value" too;
// a byte-order mark at its start skipped; a value without one pair of matching
// quotes that encloses it). On an open failure (anything but a regular file or
// a folder is refused) returns nothing and the error; on a read failure (a line
// over 65,535 bytes included) the entries read so far and the error.
[[nodiscard]] Result<EnvFile> loadEnvFile(const std::string& path);

// Renders the values template into "<output_folder>/<release>-values.yaml" with the
// environment file `confFile` (none when empty) and prints the "Rendered" line, its
// names in quote's form when they hold a control character. Warns on standard
// error of each line of the environment file that sets nothing: "<file>:<line>:
// NAME is not a setting of the template (did you mean NAME2?)" or "<file>:<line>:
// not a NAME=value line". A new values file gets 0600 before the umask; an
// existing one whose content changes is kept as "<file>.bak" with its mode.
// Returns the first error. A setting not of its form and a value that cannot
// stand or does not read back as typed stop it before anything is written; a
// failed write leaves an existing values file as it was. A dry run renders and
// writes nothing.
[[nodiscard]] Status generateConfig(const std::string& confFile, const std::string& release,
                                    const std::string& output_folder,
                                    const TemplateReader& readTemplate = ReadFS);

// Renders "<folder>/<release>-values.yaml" from the values template with the
// environment file `confFile` (none when empty); returns generateConfig's error.
[[nodiscard]] Status Create_Values(const std::string& folder, const std::string& release,
                                   const std::string& confFile);

// The command that makes the release's values file: "tq-k8s create values -r
// <release>", with " -f <folder>" unless the folder is ".", each value a shell word.
std::string createValuesCommand(const std::string& folder, const std::string& release);

// Absent when the release's values file exists; else "no values file <path>:
// make it with <createValuesCommand>".
[[nodiscard]] Status requireValuesFile(const std::string& folder, const std::string& release);

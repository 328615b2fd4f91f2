#pragma once

#include <re2/re2.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/assets.h"
#include "utils/error.h"

// Variable name → value, filled from the environment file and the release name.
using EnvTable = std::unordered_map<std::string, std::string>;

// Gives the values template's text by its asset path, or an error.
using TemplateReader = std::function<Result<std::string>(const std::string& path)>;

// The placeholder pattern: "${", a name (group 1), ":" or "-", a default up to
// the first "}" (group 2), "}". Compiled when the program starts.
extern const re2::RE2 varPattern;

// Reads the NAME=value lines of the file at `path`. On an open failure (anything
// but a regular file or a folder is refused) returns an empty table and the
// error; on a read failure (a line over 65,535 bytes included) the entries read
// so far and the error.
[[nodiscard]] Result<EnvTable> loadEnvFile(const std::string& path);

// `input` with every placeholder replaced by its variable's non-empty value from
// `envs`, or else by its default without the default's first character.
std::string renderTemplate(std::string_view input, const EnvTable& envs);

// Renders the values template into "<output_folder>/<release>-values.yaml" with the
// environment file `confFile` (none when empty) and prints the "Rendered" line, its
// names in quote's form when they hold a control character. A new values file gets
// 0600 before the umask. Returns the first error; a failed write leaves an existing
// values file as it was.
[[nodiscard]] Status generateConfig(const std::string& confFile, const std::string& release,
                                    const std::string& output_folder,
                                    const TemplateReader& readTemplate = ReadFS);

// Renders "<folder>/<release>-values.yaml" from the values template with the
// environment file `confFile` (none when empty); returns generateConfig's error.
[[nodiscard]] Status Create_Values(const std::string& folder, const std::string& release,
                                   const std::string& confFile);

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/release.h"
#include "utils/error.h"

// Copies every seed file of `folder` into the database pod of the release's
// namespace, on its kube context, and imports
// it as a JSON array into the collection named after the file. Returns
// "missing db datas file path" without a folder; the listing's error or "no
// seed files in <folder>" before anything runs; else the first failing step's error.
[[nodiscard]] Status Create_DB(const std::optional<std::string>& folder, const Release& release,
                               const std::string& database, const std::string& user,
                               const std::string& password);

// Lists the seed files as Create_DB does and returns its error before anything
// runs; then drops the database (failure ignored) and imports them as Create_DB.
[[nodiscard]] Status Upgrade_DB(const std::optional<std::string>& folder, const Release& release,
                                const std::string& database, const std::string& user,
                                const std::string& password);

// Drops the database in the database pod of the release's namespace; returns the drop's error.
[[nodiscard]] Status Delete_DB(const Release& release, const std::string& database,
                               const std::string& user, const std::string& password);

// Name of the first pod of `ns` on the kube context `context` whose name holds "mongodb" (empty
// when none);
// "<mongodb pod>" under a dry run, which only shows the lookup.
[[nodiscard]] Result<std::string> getMongoPod(const std::string& ns, const std::string& context);

// Names of the entries of `folder` that are not directories, in name order, or
// the listing's error ("open <folder>: No such file or directory").
[[nodiscard]] Result<std::vector<std::string>> getFileNames(const std::string& folder);

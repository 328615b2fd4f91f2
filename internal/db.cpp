#include "internal/db.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "utils/dry_run.h"
#include "utils/exec.h"
#include "utils/files.h"
#include "utils/output.h"
#include "utils/process.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

bool isPlainWord(const std::string& value) { return shellWord(value) == value; }

// `text` as one argument: in double quotes, as these commands write it, when
// every value inside it is a plain word; else as one single-quoted word.
std::string doubleQuotedWord(const std::string& text, bool valuesPlain) {
  return valuesPlain ? "\"" + text + "\"" : shellWord(text);
}

// `value` escaped for a JavaScript string in single quotes.
std::string javascriptText(const std::string& value) {
  std::string text;
  for (char c : value) {
    if (c == '\\' || c == '\'') text += '\\';
    text += c;
  }
  return text;
}

// The seed file's name with every ".json" taken out.
std::string collectionName(std::string name) {
  static const std::string extension = ".json";
  for (size_t at = name.find(extension); at != std::string::npos; at = name.find(extension, at))
    name.erase(at, extension.size());
  return name;
}

// A command line and where the password stands in it.
struct Command {
  std::string line;
  Secrets secrets;
};

// Appends the database tools' credentials to `command`, noting the password's place.
void addCredentials(Command& command, const std::string& user, const std::string& password) {
  command.line += "-u " + shellArg(user) + " -p ";
  const std::string word = shellArg(password);
  command.secrets.push_back({command.line.size(), word.size(), password});
  command.line += word + " --authenticationDatabase admin";
}

std::string copyCommand(const std::string& ns, const std::string& folder, const std::string& file,
                        const std::string& pod) {
  return "kubectl cp -n " + shellArg(ns) + " " + shellWord(folder) + "/" + shellWord(file) + " " +
         doubleQuotedWord(pod + ":/tmp/" + file, isPlainWord(pod) && isPlainWord(file));
}

Command importCommand(const std::string& ns, const std::string& pod, const std::string& database,
                      const std::string& file, const std::string& user,
                      const std::string& password) {
  Command command{"kubectl exec -n " + shellArg(ns) + " " + shellArg(pod) +
                      " -- mongoimport --db " + shellArg(database) + " --collection " +
                      shellArg(collectionName(file)) + " --file /tmp/" + shellWord(file) +
                      " --jsonArray  ",
                  {}};
  addCredentials(command, user, password);
  return command;
}

Command dropCommand(const std::string& ns, const std::string& pod, const std::string& database,
                    const std::string& user, const std::string& password) {
  std::string script = "db.getSiblingDB('" + javascriptText(database) + "').dropDatabase()";
  Command command{"kubectl exec -n " + shellArg(ns) + " " + shellArg(pod) + " -- mongosh --eval " +
                      doubleQuotedWord(script, isPlainWord(database)) + " ",
                  {}};
  addCredentials(command, user, password);
  return command;
}

// The seed files of `folder`, or the error that leaves nothing to import: the
// listing's, or "no seed files in <folder>".
Result<std::vector<std::string>> seedFiles(const std::string& folder) {
  auto files = getFileNames(folder);
  if (!files.error && files.value.empty())
    files.error = fail("no seed files in " + printedName(folder));
  return files;
}

// Copies each of `files` from `folder` into the database pod and imports it.
Status importSeeds(const std::string& folder, const std::vector<std::string>& files,
                   const std::string& ns, const std::string& database, const std::string& user,
                   const std::string& password) {
  auto pod = getMongoPod(ns);
  if (pod.error) return pod.error;
  for (const std::string& file : files) {
    printLine("ADD file " + printedName(file) + " in collection");
    if (auto error = Exec({copyCommand(ns, folder, file, pod.value)})) return error;
    Command import = importCommand(ns, pod.value, database, file, user, password);
    if (auto error = Exec({import.line}, import.secrets)) return error;
  }
  return std::nullopt;
}

}  // namespace

// The release name is taken for the command table's uniform calls and used by no
// step: the database pod is found by namespace alone.
Status Create_DB(const std::optional<std::string>& folder, const std::string& /*release*/,
                 const std::string& ns, const std::string& database, const std::string& user,
                 const std::string& password) {
  if (!folder) return fail("missing db datas file path");
  auto files = seedFiles(*folder);
  if (files.error) return files.error;
  return importSeeds(*folder, files.value, ns, database, user, password);
}

// The seed files are listed before the drop: a database is never dropped when
// nothing could be imported again.
Status Upgrade_DB(const std::optional<std::string>& folder, const std::string& release,
                  const std::string& ns, const std::string& database, const std::string& user,
                  const std::string& password) {
  if (!folder) return fail("missing db datas file path");
  auto files = seedFiles(*folder);
  if (files.error) return files.error;
  (void)Delete_DB(release, ns, database, user, password);
  return importSeeds(*folder, files.value, ns, database, user, password);
}

Status Delete_DB(const std::string& /*release*/, const std::string& ns, const std::string& database,
                 const std::string& user, const std::string& password) {
  auto pod = getMongoPod(ns);
  if (pod.error) return pod.error;
  Command drop = dropCommand(ns, pod.value, database, user, password);
  return Exec({drop.line}, drop.secrets);
}

Result<std::string> getMongoPod(const std::string& ns) {
  const std::string line = "kubectl get pods -n " + shellArg(ns) +
                           " --no-headers -o custom-columns=\":metadata.name\""
                           " | grep mongodb | head -n 1";
  if (auto error = commandLineFits(line)) return {"", error};
  if (planned(line)) return {"<mongodb pod>", std::nullopt};
  auto result = captureOutput({"bash", "-c", line});
  if (result.error) return {"", result.error};
  return {trimSpace(result.value), std::nullopt};
}

Result<std::vector<std::string>> getFileNames(const std::string& folder) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // A symbolic link counts as a file, whatever it points at.
    std::error_code unknownType;
    if (!fs::is_directory(entry->symlink_status(unknownType)))
      names.push_back(entry->path().filename());
  }
  if (error) return {{}, systemError("open", printedName(folder), error.value())};
  std::sort(names.begin(), names.end());
  return {names, std::nullopt};
}

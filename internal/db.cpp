#include "internal/db.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "utils/files.h"
#include "utils/host.h"
#include "utils/output.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace fs = std::filesystem;

namespace {

bool isPlainWord(const std::string& value) { return shellWord(value) == value; }

// `text` as one argument: in double quotes, as these commands write it, when
// every value inside it is a plain word; else as one single-quoted word.
CommandLine doubleQuotedWord(const std::string& text, bool valuesPlain) {
  if (valuesPlain) return CommandLine("\"" + text + "\"");
  return CommandLine().word(text);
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

// Where the database runs: its namespace, on the release's kube context.
struct Place {
  std::string ns, context;
};

Place placeOf(const Release& release) { return {release.ns(), release.context()}; }

// The database tools' credentials.
CommandLine credentials(const std::string& user, const std::string& password) {
  return CommandLine("-u ").arg(user).raw(" -p ").secret(password).raw(
      " --authenticationDatabase admin");
}

// "kubectl <verb> -n <ns> --context <context>".
CommandLine kubectlIn(const char* verb, const Place& place) {
  return CommandLine("kubectl ")
      .raw(verb)
      .raw(" -n ")
      .arg(place.ns)
      .raw(" --context ")
      .arg(place.context);
}

CommandLine copyCommand(const Place& place, const std::string& folder, const std::string& file,
                        const std::string& pod) {
  return kubectlIn("cp", place)
      .raw(" ")
      .word(folder)
      .raw("/")
      .word(file)
      .raw(" ")
      .add(doubleQuotedWord(pod + ":/tmp/" + file, isPlainWord(pod) && isPlainWord(file)));
}

CommandLine importCommand(const Place& place, const std::string& pod, const std::string& database,
                          const std::string& file, const std::string& user,
                          const std::string& password) {
  return kubectlIn("exec", place)
      .raw(" ")
      .arg(pod)
      .raw(" -- mongoimport --db ")
      .arg(database)
      .raw(" --collection ")
      .arg(collectionName(file))
      .raw(" --file /tmp/")
      .word(file)
      .raw(" --jsonArray  ")
      .add(credentials(user, password));
}

CommandLine dropCommand(const Place& place, const std::string& pod, const std::string& database,
                        const std::string& user, const std::string& password) {
  std::string script = "db.getSiblingDB('" + javascriptText(database) + "').dropDatabase()";
  return kubectlIn("exec", place)
      .raw(" ")
      .arg(pod)
      .raw(" -- mongosh --eval ")
      .add(doubleQuotedWord(script, isPlainWord(database)))
      .raw(" ")
      .add(credentials(user, password));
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
                   const Place& place, const std::string& database, const std::string& user,
                   const std::string& password) {
  auto pod = getMongoPod(place.ns, place.context);
  if (pod.error) return pod.error;
  for (const std::string& file : files) {
    printLine("ADD file " + printedName(file) + " in collection");
    if (auto error = Exec(shellCommand(copyCommand(place, folder, file, pod.value)))) return error;
    if (auto error =
            Exec(shellCommand(importCommand(place, pod.value, database, file, user, password))))
      return error;
  }
  return std::nullopt;
}

}  // namespace

Status Create_DB(const std::optional<std::string>& folder, const Release& release,
                 const std::string& database, const std::string& user,
                 const std::string& password) {
  if (!folder) return fail("missing db datas file path");
  auto files = seedFiles(*folder);
  if (files.error) return files.error;
  return importSeeds(*folder, files.value, placeOf(release), database, user, password);
}

// The seed files are listed before the drop: a database is never dropped when
// nothing could be imported again.
Status Upgrade_DB(const std::optional<std::string>& folder, const Release& release,
                  const std::string& database, const std::string& user,
                  const std::string& password) {
  if (!folder) return fail("missing db datas file path");
  auto files = seedFiles(*folder);
  if (files.error) return files.error;
  (void)Delete_DB(release, database, user, password);
  return importSeeds(*folder, files.value, placeOf(release), database, user, password);
}

Status Delete_DB(const Release& release, const std::string& database, const std::string& user,
                 const std::string& password) {
  const Place place = placeOf(release);
  auto pod = getMongoPod(place.ns, place.context);
  if (pod.error) return pod.error;
  return Exec(shellCommand(dropCommand(place, pod.value, database, user, password)));
}

Result<std::string> getMongoPod(const std::string& ns, const std::string& context) {
  HostCommand lookup = shellCommand(kubectlIn("get pods", {ns, context})
                                        .raw(" --no-headers -o custom-columns=\":metadata.name\""
                                             " | grep mongodb | head -n 1"));
  lookup.errors = Errors::Logged;
  lookup.output = Stdout::Capture;
  lookup.planned = "<mongodb pod>";
  auto result = host().run(lookup);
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

// The low-level SHA-256 calls are deprecated in OpenSSL 3 but, linked statically,
// stay small where the one-shot and EVP digests pull in the provider machinery.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "utils/up_state.h"

#include <openssl/sha.h>

#include <sstream>

#include "utils/files.h"
#include "utils/host.h"
#include "utils/text.h"

namespace {

// Keeps one text record per values file and cluster in the state folder, named by a digest of the
// two. Writer and reader apply the same key and value checks, so a key holds no space, a value no
// line break, and each written line splits back at its first space. The owner's two lines are
// added on writing, then compared and removed on reading.
bool isRecordKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  return true;
}

bool isRecordValue(std::string_view value) { return everyRune(value, isPrintableRune); }

// The owner's own lines, which name what the record describes.
constexpr const char* kValuesKey = "values";
constexpr const char* kClusterKey = "cluster.name";

}  // namespace

std::optional<std::string> upRecordPath(const UpRecordOwner& owner) {
  auto folder = stateFolder("up");
  if (!folder) return std::nullopt;
  // The NUL keeps the two parts apart: "a" with "bc" and "ab" with "c" would otherwise give the
  // same digest.
  const std::string digest = sha256Hex(owner.valuesFile + '\0' + owner.cluster);
  return *folder + "/" + digest.substr(0, 32) + ".state";
}

Result<UpRecord> readUpRecord(const UpRecordOwner& owner) {
  UpRecord record;
  auto path = upRecordPath(owner);
  if (!path) return {record, std::nullopt};
  if (auto refused = checkLinksOnPath(*path)) return {record, refused};
  auto text = readFileIfPresent(*path, kUpRecordLimit);
  if (text.error) return {record, text.error};
  if (!text.value) return {record, std::nullopt};
  std::istringstream lines(*text.value);
  size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    // Only the first space separates, so "a b c" gives key "a" and value "b c".
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    const std::string at = "line " + std::to_string(number);
    if (space == std::string::npos || !isRecordKey(key) || !isRecordValue(value))
      return {{}, fail(at + " is not a key and a printable value")};
    if (!record.emplace(key, value).second) return {{}, fail(at + " gives " + key + " again")};
  }
  // getline returns an unterminated last line like a whole one, so only the final byte shows a
  // record cut short.
  if (!text.value->empty() && text.value->back() != '\n') return {{}, fail("its last line is cut")};
  // A missing owner line reads as empty here, and so fails to match a non-empty owner.
  if (record[kValuesKey] != owner.valuesFile || record[kClusterKey] != owner.cluster)
    return {{}, fail("it describes another values file or cluster")};
  record.erase(kValuesKey);
  record.erase(kClusterKey);
  return {record, std::nullopt};
}

Status writeUpRecord(const UpRecordOwner& owner, const UpRecord& record) {
  auto folder = stateFolder("up");
  if (!folder) return fail("no state folder: neither XDG_STATE_HOME nor HOME is an absolute path");
  UpRecord all = record;
  // Set after the copy, so the owner's lines replace entries the caller gave under these keys.
  all[kValuesKey] = owner.valuesFile;
  all[kClusterKey] = owner.cluster;
  std::string text;
  for (const auto& [key, value] : all) {
    if (!isRecordKey(key) || !isRecordValue(value))
      return fail("cannot record " + printedName(key) + ": not a key and a printable value");
    text += key + " " + value + "\n";
  }
  // Holds a value, since the path depends on the same state folder checked above.
  const std::string path = *upRecordPath(owner);
  // The action borrows the local strings by reference, so it must run before this function
  // returns.
  return host().write({"write " + path + " (0600)", [&]() -> Status {
                         if (auto error = makeFolders(*folder, 0700)) return error;
                         return replaceFile(path, text, 0600);
                       }});
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, text.data(), text.size());
  SHA256_Final(digest, &context);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // High half first: byte 0x3C gives "3", then "c".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

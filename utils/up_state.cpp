// The low-level SHA-256 calls are deprecated in OpenSSL 3 but, linked statically,
// stay small where the one-shot and EVP digests pull in the provider machinery.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "utils/up_state.h"

#include <openssl/sha.h>

#include <sstream>

#include "utils/files.h"
#include "utils/host.h"

std::optional<std::string> upRecordPath(const std::string& release) {
  auto folder = stateFolder("up");
  if (!folder) return std::nullopt;
  return *folder + "/" + release + ".state";
}

UpRecord readUpRecord(const std::string& release) {
  UpRecord record;
  auto path = upRecordPath(release);
  if (!path) return record;
  auto text = readFile(*path);
  if (text.error) return record;
  std::istringstream lines(text.value);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    record[line.substr(0, space)] = line.substr(space + 1);
  }
  return record;
}

Status writeUpRecord(const std::string& release, const UpRecord& record) {
  auto folder = stateFolder("up");
  if (!folder) return fail("no state folder: neither XDG_STATE_HOME nor HOME is an absolute path");
  std::string text;
  for (const auto& [key, value] : record) {
    if (key.empty() || key.find_first_of(" \n") != std::string::npos ||
        value.find('\n') != std::string::npos)
      return fail("cannot record " + key + ": a key or value holds a line break");
    text += key + " " + value + "\n";
  }
  const std::string path = *upRecordPath(release);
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
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

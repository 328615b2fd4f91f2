// The low-level SHA-1 calls are deprecated in OpenSSL 3 but, linked statically,
// stay small where the one-shot and EVP digests pull in the provider machinery.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "utils/ssha.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kSaltLength = 4;

// Fills `salt` from the kernel's random generator.
Status randomSalt(unsigned char (&salt)[kSaltLength]) {
  size_t filled = 0;
  while (filled < kSaltLength) {
    ssize_t n = getrandom(salt + filled, kSaltLength - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("getrandom: ") + std::strerror(errno)};
    filled += static_cast<size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> sshaHash(std::string_view password) {
  unsigned char salt[kSaltLength];
  if (auto error = randomSalt(salt)) return {"", error};
  unsigned char hashed[SHA_DIGEST_LENGTH + kSaltLength];
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, password.data(), password.size());
  SHA1_Update(&context, salt, kSaltLength);
  SHA1_Final(hashed, &context);
  std::memcpy(hashed + SHA_DIGEST_LENGTH, salt, kSaltLength);
  char encoded[4 * ((sizeof hashed + 2) / 3) + 1];
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), hashed, sizeof hashed);
  return {encoded, std::nullopt};
}

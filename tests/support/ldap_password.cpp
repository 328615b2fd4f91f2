#include "support/ldap_password.h"

#include <openssl/evp.h>

#include <cstring>

std::string userPasswordHash(const std::string& ldif) {
  const std::string marker = "userPassword: {SSHA}";
  size_t at = ldif.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return ldif.substr(at, ldif.find('\n', at) - at);
}

bool isSshaOf(const std::string& ssha, const std::string& password) {
  unsigned char decoded[64];
  if (ssha.size() != 32) return false;
  int length = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(ssha.data()),
                               static_cast<int>(ssha.size()));
  if (length != 24) return false;
  std::string salted = password + std::string(reinterpret_cast<char*>(decoded) + 20, 4);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(salted.data(), salted.size(), digest, &digestLength, EVP_sha1(), nullptr);
  return digestLength == 20 && std::memcmp(digest, decoded, 20) == 0;
}

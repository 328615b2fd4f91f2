#pragma once

#include <string>

// The hash after "userPassword: {SSHA}" in an LDIF text, or "".
std::string userPasswordHash(const std::string& ldif);

// True when `ssha` is the base64 of the SHA-1 digest of `password` and a 4-byte
// salt, followed by that salt.
bool isSshaOf(const std::string& ssha, const std::string& password);

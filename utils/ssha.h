#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

// The LDAP "{SSHA}" form of `password` without its prefix: the base64 of the
// SHA-1 digest of the password followed by a fresh random 4-byte salt, then the
// salt (32 characters). Fails only when the kernel gives no random bytes.
[[nodiscard]] Result<std::string> sshaHash(std::string_view password);

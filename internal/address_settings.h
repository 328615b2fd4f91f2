#pragma once

#include "internal/render.h"
#include "utils/error.h"

// Refuses an environment value of a setting that forms a host name or an
// address when it is not of its form: HOST a host name, REGISTRY_HOST a host
// name with an optional ":port", SCHEME http or https, PORT a port number (1 to
// 65535, no leading zero), CLUSTER_NAME a kind cluster name (lower-case letters,
// digits, "." and "-", beginning with a letter or digit). Values that are unset
// or empty take the template's defaults and pass. The error names the variable
// and shows the value quoted: `HOST: "a b" is not a host name`.
[[nodiscard]] Status checkAddressSettings(const EnvTable& envs);

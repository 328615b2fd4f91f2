#pragma once

#include "internal/render.h"
#include "utils/error.h"

// Refuses an environment value of a setting of fixed form that is not of its
// form. The settings that form host names and addresses: HOST a host name,
// REGISTRY_HOST a registry as an image reference's prefix (a host with an
// optional ":port", then optionally a repository path), SCHEME http or https, PORT
// a port number (1 to 65535, no leading zero), CLUSTER_NAME a kind cluster name
// (lower-case letters, digits, "." and "-", beginning with a letter or digit).
// The names that published charts write into objects unquoted: TQ_MONGO_PVC a
// Kubernetes object name, TQ_LDAP_IMAGE an image reference with an optional tag
// and digest. Values that are unset or empty take the template's defaults and
// pass. The error names the variable and shows the value quoted:
// `HOST: "a b" is not a host name`.
[[nodiscard]] Status checkSettingForms(const EnvTable& envs);

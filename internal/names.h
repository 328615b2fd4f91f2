#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

// Checks of the names and references an operator gives, each by its form.

// True for a DNS-1123 label, as a namespace name is: 1 to 63 of lower-case
// letters, digits and "-", beginning and ending with a letter or digit.
bool isDnsLabel(std::string_view label);

// True for a host name of RFC 1123 labels: letters, digits and hyphens, 1 to 63
// characters each, no hyphen at either end, joined by dots, 253 characters at most.
bool isHostName(std::string_view host);

// True for a Helm release name: lower-case letters, digits and "-", beginning
// and ending with a letter or digit, at most 53 characters.
bool isReleaseName(std::string_view name);

// Refuses a `-r` value that is not a release name, quoting it.
[[nodiscard]] Status checkReleaseName(const std::string& release);

// Refuses a `-n` value that is not a namespace name (a DNS-1123 label), quoting it.
[[nodiscard]] Status checkNamespace(const std::string& ns);

// True for a kind cluster name: lower-case letters, digits, "." and "-",
// beginning with a letter or digit.
bool isClusterName(std::string_view name);

// True for a Kubernetes object name (a DNS-1123 subdomain): labels of lower-case
// letters, digits and hyphens, beginning and ending with a letter or digit,
// joined by dots, 253 characters at most.
bool isObjectName(std::string_view name);

// True for an image registry as an image reference's prefix is written: a host
// (a host name, an IPv4 address or a bracketed IPv6 one) with an optional
// ":port", then optionally "/" and repository path components ("ghcr.io/org",
// "registry:5000/team/x", "[::1]:5000").
bool isRegistryReference(std::string_view registry);

// True for an image repository as a chart writes it before ":<tag>": an
// optional registry (a first component holding "." or ":", bracketed, or
// "localhost"), then repository path components, no tag and no digest
// ("osixia/openldap", "ghcr.io/a/b", "localhost:5000/x").
bool isImageRepository(std::string_view image);

// True for a size in megabytes as memcached's -m takes it: decimal digits without
// sign or leading zero, 1 to 999999.
bool isMegabyteCount(std::string_view text);

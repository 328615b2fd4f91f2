#include "internal/names.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include "utils/text.h"

namespace {

bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || isLowerOrDigit(c); }

// True for a label of 1 to `longest` characters: `isEnd` characters at both
// ends, those or hyphens inside.
bool isLabel(std::string_view label, bool (*isEnd)(char), size_t longest) {
  if (label.empty() || label.size() > longest) return false;
  if (!isEnd(label.front()) || !isEnd(label.back())) return false;
  for (char c : label) {
    if (!isEnd(c) && c != '-') return false;
  }
  return true;
}

// True for `name` of 253 characters at most made of labels joined by dots, each
// one `isLabelOf` accepts.
bool isDottedName(std::string_view name, bool (*isLabelOf)(std::string_view)) {
  if (name.empty() || name.size() > 253) return false;
  for (size_t start = 0;;) {
    size_t dot = name.find('.', start);
    if (!isLabelOf(name.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A repository path: components of lower-case letters and digits, separated
// inside by ".", "_", "__" or runs of "-", joined by "/".
bool isRepositoryPath(std::string_view path) {
  static const re2::RE2 pattern(
      "[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*"
      "(?:/[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*)*");
  return re2::RE2::FullMatch(path, pattern);
}

// A registry host: a host name or IPv4 address, or a bracketed IPv6 address,
// with an optional ":port".
bool isRegistryHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string address(host.substr(1, close - 1));
    in6_addr parsed;
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
    std::string_view rest = host.substr(close + 1);
    return rest.empty() || (rest.starts_with(':') && isPortNumber(rest.substr(1)));
  }
  size_t colon = host.find(':');
  if (colon == std::string_view::npos) return isHostName(host);
  return isHostName(host.substr(0, colon)) && isPortNumber(host.substr(colon + 1));
}

}  // namespace

bool isDnsLabel(std::string_view label) { return isLabel(label, isLowerOrDigit, 63); }

bool isHostName(std::string_view host) {
  return isDottedName(host,
                      [](std::string_view label) { return isLabel(label, isLetterOrDigit, 63); });
}

bool isReleaseName(std::string_view name) { return isLabel(name, isLowerOrDigit, 53); }

Status checkReleaseName(const std::string& release) {
  if (isReleaseName(release)) return std::nullopt;
  return Error{"invalid value " + quote(release) +
               " for -r: a release name is lower-case letters, digits and \"-\", beginning and "
               "ending with a letter or digit, at most 53 characters"};
}

Status checkNamespace(const std::string& ns) {
  if (isDnsLabel(ns)) return std::nullopt;
  return Error{"invalid value " + quote(ns) +
               " for -n: a namespace name is 1 to 63 lower-case letters, digits and \"-\", "
               "beginning and ending with a letter or digit"};
}

bool isClusterName(std::string_view name) {
  if (name.empty() || !isLowerOrDigit(name[0])) return false;
  for (char c : name) {
    if (!isLowerOrDigit(c) && c != '.' && c != '-') return false;
  }
  return true;
}

bool isObjectName(std::string_view name) {
  // Kubernetes bounds the whole name only, not each label.
  return isDottedName(name, [](std::string_view label) {
    return isLabel(label, isLowerOrDigit, std::string_view::npos);
  });
}

bool isRegistryReference(std::string_view registry) {
  size_t slash = registry.find('/');
  if (slash == std::string_view::npos) return isRegistryHost(registry);
  return isRegistryHost(registry.substr(0, slash)) && isRepositoryPath(registry.substr(slash + 1));
}

bool isImageRepository(std::string_view image) {
  size_t slash = image.find('/');
  if (slash != std::string_view::npos) {
    std::string_view first = image.substr(0, slash);
    if (first.find_first_of(".:") != std::string_view::npos || first.starts_with('[') ||
        first == "localhost")
      return isRegistryReference(image);
  }
  return isRepositoryPath(image);
}

bool isMegabyteCount(std::string_view text) {
  if (text.empty() || text.size() > 6 || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

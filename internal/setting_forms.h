#pragma once

#include <string_view>

#include "internal/render.h"
#include "internal/value_origins.h"
#include "utils/error.h"

// Refuses an environment value of a setting of fixed form that is not of its
// form. The settings that form host names and addresses: HOST a host name,
// REGISTRY_HOST a registry as an image reference's prefix (a host with an
// optional ":port", then optionally a repository path), SCHEME http or https, PORT
// a port number (1 to 65535, no leading zero), CLUSTER_NAME a kind cluster name
// (lower-case letters, digits, "." and "-", beginning with a letter or digit).
// The names that published charts write into objects unquoted: TQ_MONGO_PVC a
// Kubernetes object name, TQ_LDAP_IMAGE and the MongoDB chart's image repositories
// (TQ_MONGO_IMAGE, TQ_MONGO_SHELL_IMAGE, TQ_MONGO_KUBECTL_IMAGE, TQ_MONGO_NGINX_IMAGE,
// TQ_MONGO_EXPORTER_IMAGE) image repositories without tag or digest (the charts
// add their tag), TQ_TRAEFIK_SERVICE_TYPE NodePort or LoadBalancer (the chart sets
// both node ports, which a ClusterIP Service may not have). The ingress proxy's
// node ports TQ_TRAEFIK_WEB_NODEPORT and TQ_TRAEFIK_WEBSECURE_NODEPORT: port
// numbers. Loki's cache sizes TQ_LOKI_CHUNKS_CACHE_MEMORY and
// TQ_LOKI_RESULTS_CACHE_MEMORY, which its chart writes into memcached's arguments and
// multiplies into the memory request: numbers of megabytes (1 to 999999). Values
// that are unset or empty take the template's defaults and pass.
// The error names the variable and shows the value quoted, after the file and
// line of `origins` that set it: `dev.env:2: HOST: "a b" is not a host name`.
[[nodiscard]] Status checkSettingForms(const EnvTable& envs, const ValueOrigins& origins = {});

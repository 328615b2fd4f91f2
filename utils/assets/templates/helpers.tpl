{{- /*
Named templates of the platform chart; this file renders to nothing.

Every text a template writes into an object goes through "velmora.text" (or quote), so
that it stays one YAML string whatever it holds. The settings that form host names and
addresses go through the checks below, which stop the render with a message naming the
key when a setting is not of its form: no value can add an object, a key or a route.
*/ -}}

{{- /* A value as one double-quoted YAML string; an absent value gives "". */ -}}
{{- define "velmora.text" -}}
{{- if kindIs "invalid" . -}}
""
{{- else -}}
{{ toString . | quote }}
{{- end -}}
{{- end -}}

{{- /* A host name: labels of letters, digits and hyphens joined by dots. */ -}}
{{- define "velmora.hostPattern" -}}
[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*
{{- end -}}

{{- /* A port number, 1 to 65535. */ -}}
{{- define "velmora.portPattern" -}}
([1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])
{{- end -}}

{{- /* A Kubernetes object name (a DNS-1123 subdomain) given as (dict "key" "a.b" "value" .Values.a.b). */ -}}
{{- define "velmora.objectName" -}}
{{- $name := required (printf "%s must name the object" .key) .value | toString -}}
{{- if or (gt (len $name) 253) (not (regexMatch `^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$` $name)) -}}
{{- fail (printf "%s %q is not a Kubernetes object name" .key $name) -}}
{{- end -}}
{{- $name -}}
{{- end -}}

{{- /* .Values.host, the public host name the routes match. */ -}}
{{- define "velmora.host" -}}
{{- $host := .Values.host | default "" | toString -}}
{{- if or (gt (len $host) 253) (not (regexMatch (printf "^%s$" (include "velmora.hostPattern" .)) $host)) -}}
{{- fail (printf "host %q is not a host name" $host) -}}
{{- end -}}
{{- $host -}}
{{- end -}}

{{- /* .Values.registryHost, the image registry as an image reference's prefix: a host
name, an IPv4 address or a bracketed IPv6 one, an optional :port, then optionally
/repository/path. Gives the host with its port, which the routes and the pull
credentials name. */ -}}
{{- define "velmora.registryHost" -}}
{{- $registry := .Values.registryHost | default "" | toString -}}
{{- $host := printf `(%s|\[[0-9A-Fa-f:.]+\])(:%s)?` (include "velmora.hostPattern" .) (include "velmora.portPattern" .) -}}
{{- $path := `(/[a-z0-9]+((\.|_|__|-+)[a-z0-9]+)*)*` -}}
{{- $domain := first (splitList "/" $registry) -}}
{{- if or (gt (len (first (splitList ":" $domain))) 253) (not (regexMatch (printf "^%s%s$" $host $path) $registry)) -}}
{{- fail (printf "registryHost %q is not a registry host with an optional :port and /path" $registry) -}}
{{- end -}}
{{- $domain -}}
{{- end -}}

{{- /* The platform's public address: scheme, host and port. */ -}}
{{- define "velmora.address" -}}
{{- $scheme := .Values.scheme | default "" | toString -}}
{{- if not (has $scheme (list "http" "https")) -}}
{{- fail (printf "scheme %q is not http or https" $scheme) -}}
{{- end -}}
{{- $port := .Values.hostPort | default "" | toString -}}
{{- if not (regexMatch (printf "^%s$" (include "velmora.portPattern" .)) $port) -}}
{{- fail (printf "hostPort %q is not a port number" $port) -}}
{{- end -}}
{{- printf "%s://%s:%s" $scheme (include "velmora.host" .) $port -}}
{{- end -}}

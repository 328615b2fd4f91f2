#!/usr/bin/env bash
# Runs scripts/fetch-charts with a fake Helm that serves chart archives from a
# local folder and logs every call: on a host without helm it takes the Helm of
# the helm cache, pulls each chart from the manifest's repository and mongodb
# from Bitnami's OCI registry, and refuses a chart, fetched or kept, whose
# Chart.yaml is not the name and version the manifest asks for.
# Usage: tests/fetch_charts_sources_test.sh <source dir> <charts dir>
set -euo pipefail

source_dir=$1 charts=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$*" >&2
  exit 1
}

# The archives the fake serves: <name>-<version>.tgz of each published chart.
mkdir -p "$work/archives"
for chart in "$charts"/*/; do
  name=$(basename "$chart")
  version=$(sed -n 's/^version: *"\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$chart/Chart.yaml")
  tar -czf "$work/archives/$name-$version.tgz" -C "$charts" "$name"
done

# A Helm cache that scripts/fetch-helm finds complete, holding the fake. It logs
# "pull <chart> <options>" and untars the archive asked for into --untardir.
mkdir -p "$work/cache/v3"
cat >"$work/cache/v3/helm" <<EOF
#!/bin/bash
echo "\$*" >>'$work/helm.log'
[ "\$1" = pull ] || exit 1
chart=\${2##*/} version="" dir=""
while [ \$# -gt 0 ]; do
  case \$1 in
    --version) version=\$2; shift ;;
    --untardir) dir=\$2; shift ;;
  esac
  shift
done
mkdir -p "\$dir" && tar -xzf '$work/archives/'"\$chart-\$version.tgz" -C "\$dir"
EOF
cp "$work/cache/v3/helm" "$work/cache/v3/kubectl"
chmod +x "$work/cache/v3/helm" "$work/cache/v3/kubectl"

# PATH without helm: a folder of links to what the script and the fake use.
mkdir -p "$work/bin"
for tool in bash sh awk sed tar gzip mkdir mktemp mv rm cat dirname basename cp chmod env; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
fetch() {
  env -u HELM PATH="$work/bin" "$source_dir/scripts/fetch-charts" --helm-cache "$work/cache" "$@"
}

# Every dependency of the manifest, pulled as the expected line says.
expected=$(awk '
  /^  - name:/ { name = $3 }
  /^    version:/ { version = $2; gsub(/"/, "", version) }
  /^    repository:/ {
    if (name == "mongodb") print "pull oci://registry-1.docker.io/bitnamicharts/mongodb --version " version " --untar --untardir"
    else print "pull " name " --repo " $2 " --version " version " --untar --untardir"
  }
' "$source_dir/utils/assets/Chart.yaml")
fetch "$work/fetched" >"$work/fetch.log" 2>"$work/fetch.err" || { cat "$work/fetch.err"; fail "fetch-charts failed"; }
pulled=$(sed 's/ --untardir .*/ --untardir/' "$work/helm.log")
[ "$pulled" = "$expected" ] || fail "helm calls:"$'\n'"$pulled"$'\n'"expected:"$'\n'"$expected"
diff -r -x SOURCES.md "$charts" "$work/fetched"
echo "fetch-charts without helm on PATH: the helm cache's helm, mongodb from the OCI registry"

# A chart of another version, fetched or kept, stops the run with what it holds.
traefik=$(ls "$work/archives" | grep '^traefik-')
mkdir -p "$work/other/traefik"
sed 's/^version: .*/version: 1.0.0/' "$charts/traefik/Chart.yaml" >"$work/other/traefik/Chart.yaml"
tar -czf "$work/archives/$traefik" -C "$work/other" traefik
rm -rf "$work/fetched/traefik"
if fetch "$work/fetched" >/dev/null 2>"$work/wrong.err"; then fail "a wrong chart version was taken"; fi
grep -qx ".*/traefik: holds traefik 1.0.0, the manifest asks for traefik 33.0.0" "$work/wrong.err" ||
  fail "message: $(cat "$work/wrong.err")"
[ ! -e "$work/fetched/traefik" ] || fail "the wrong chart was kept"

cp -R "$work/other/traefik" "$work/fetched/traefik"
if fetch "$work/fetched" >/dev/null 2>"$work/kept.err"; then fail "a wrong kept chart was taken"; fi
grep -qx "$work/fetched/traefik: holds traefik 1.0.0, the manifest asks for traefik 33.0.0" "$work/kept.err" ||
  fail "message: $(cat "$work/kept.err")"
echo "fetch-charts: a chart of another version refused, fetched or kept"

#!/usr/bin/env bash
# Runs scripts/fetch-charts against a chart repository served on 127.0.0.1,
# packaged from the published charts' folder the way publishers ship them
# (nested charts as .tgz inside charts/), and expects it to give that folder
# back file for file.
# Usage: tests/fetch_charts_test.sh <source dir> <charts dir> <helm binary>
# Exits 77 (skipped) when helm is missing, unless CI is set.
set -euo pipefail

source_dir=$1 charts=$2 helm=$3
if [ ! -x "$helm" ]; then
  echo "no helm at $helm (scripts/fetch-helm)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home HELM_CACHE_HOME=$work/home/cache HELM_CONFIG_HOME=$work/home/config \
  HELM_DATA_HOME=$work/home/data
mkdir -p "$HOME"

# Packages <chart> into <out>, its nested charts first, each as a .tgz in its parent's charts/.
package() {
  local chart=$1 out=$2 sub
  for sub in "$chart"/charts/*/; do
    [ -d "$sub" ] || continue
    package "${sub%/}" "$chart/charts"
    rm -rf "${sub%/}"
  done
  "$helm" package "$chart" -d "$out" >/dev/null
}

mkdir -p "$work/copy" "$work/repo"
for chart in "$charts"/*/; do
  cp -R "${chart%/}" "$work/copy/"
done
chmod -R u+w "$work/copy"
for chart in "$work"/copy/*/; do
  package "${chart%/}" "$work/repo"
done
"$helm" repo index "$work/repo"

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/repo" >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "repository server did not start"; cat "$work/server.log"; exit 1; }

HELM=$helm "$source_dir/scripts/fetch-charts" --repository "http://127.0.0.1:$port" "$work/fetched" >"$work/fetch.log"
cat "$work/fetch.log"
[ "$(grep -c ': ' "$work/fetch.log")" -eq 12 ] || { echo "expected twelve charts fetched"; exit 1; }

if find "$work/fetched" -name '*.tgz' | grep -q .; then
  echo "archives left behind:"; find "$work/fetched" -name '*.tgz'; exit 1
fi
diff -r -x SOURCES.md "$charts" "$work/fetched"

# A second run keeps what is there.
HELM=$helm "$source_dir/scripts/fetch-charts" --repository "http://127.0.0.1:$port" "$work/fetched" >"$work/again.log"
[ "$(grep -c ': kept ' "$work/again.log")" -eq 12 ] || { echo "expected every chart kept"; cat "$work/again.log"; exit 1; }
echo "fetch-charts: twelve charts fetched and unpacked"

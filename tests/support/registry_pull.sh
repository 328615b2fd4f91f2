#!/usr/bin/env bash
# Inside private mount and network namespaces (unshare --mount --net): serves a
# real registry on 127.0.0.1:5000 as <registry name>:5000 (a private /etc/hosts),
# pushes a one-layer image to it as <repository>:<tag>, and has a real containerd
# pull localhost:<port>/<repository>:<tag> through <folder>/certs.d, which holds
# the host file under test. Exits 0 when the pull succeeds and reached the
# registry, 77 when the namespaces cannot be set up, 1 otherwise.
# Usage: registry_pull.sh <folder> <registry name> <port> <repository> <tag>
set -euo pipefail

folder=$1 registry_name=$2 port=$3 repository=$4 tag=$5
pids=()
stop() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 1' TERM INT

skip() {
  echo "skipped: $*" >&2
  exit 77
}
ip link set lo up || skip "no loopback in the network namespace"
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$registry_name" >"$folder/hosts"
mount --bind "$folder/hosts" /etc/hosts || skip "cannot bind-mount /etc/hosts"

# Waits up to 20 seconds for `$@` to succeed.
await() {
  local tries
  for tries in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "gave up waiting for: $*" >&2
  return 1
}

mkdir -p "$folder/registry-data"
cat >"$folder/registry.yml" <<EOF
version: 0.1
log:
  level: info
storage:
  filesystem:
    rootdirectory: $folder/registry-data
http:
  addr: 127.0.0.1:5000
EOF
/usr/bin/docker-registry serve "$folder/registry.yml" >"$folder/registry.log" 2>&1 &
pids+=($!)
await curl -sf http://127.0.0.1:5000/v2/

cat >"$folder/containerd.toml" <<EOF
version = 2
root = "$folder/containerd/root"
state = "$folder/containerd/state"
disabled_plugins = ["io.containerd.grpc.v1.cri", "io.containerd.snapshotter.v1.aufs",
  "io.containerd.snapshotter.v1.btrfs", "io.containerd.snapshotter.v1.devmapper",
  "io.containerd.snapshotter.v1.zfs", "io.containerd.internal.v1.tracing"]
[grpc]
  address = "$folder/containerd/containerd.sock"
[ttrpc]
  address = "$folder/containerd/containerd.sock.ttrpc"
[debug]
  address = ""
EOF
containerd --config "$folder/containerd.toml" >"$folder/containerd.log" 2>&1 &
pids+=($!)
socket=$folder/containerd/containerd.sock
await ctr -a "$socket" version

# A one-layer OCI image for this machine's platform, pushed as <repository>:<tag>.
case $(uname -m) in
  x86_64) arch=amd64 ;;
  aarch64) arch=arm64 ;;
  *) arch=$(uname -m) ;;
esac
layout=$folder/image
mkdir -p "$layout/blobs/sha256" "$folder/layer"
echo "registry pull test" >"$folder/layer/hello"
tar -C "$folder/layer" --owner=0 --group=0 --mtime=@0 -cf "$folder/layer.tar" hello
blob() {  # stores stdin as a blob; prints "sha256:<digest> <size>"
  local file=$folder/blob digest
  cat >"$file"
  digest=$(sha256sum "$file" | cut -d' ' -f1)
  mv "$file" "$layout/blobs/sha256/$digest"
  echo "sha256:$digest $(stat -c %s "$layout/blobs/sha256/$digest")"
}
read -r layer layer_size < <(blob <"$folder/layer.tar")
read -r config config_size < <(printf '{"architecture":"%s","os":"linux","rootfs":{"type":"layers","diff_ids":["%s"]},"config":{}}' \
  "$arch" "$layer" | blob)
read -r manifest manifest_size < <(printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"%s","size":%s},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar","digest":"%s","size":%s}]}' \
  "$config" "$config_size" "$layer" "$layer_size" | blob)
printf '{"imageLayoutVersion":"1.0.0"}' >"$layout/oci-layout"
printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"%s","size":%s,"annotations":{"org.opencontainers.image.ref.name":"%s"}}]}' \
  "$manifest" "$manifest_size" "$tag" >"$layout/index.json"
timeout 60 skopeo copy --quiet --dest-tls-verify=false --preserve-digests \
  "oci:$layout:$tag" "docker://127.0.0.1:5000/$repository:$tag"

image=localhost:$port/$repository:$tag
pulled=$(timeout 60 ctr -a "$socket" images pull --hosts-dir "$folder/certs.d" "$image" 2>&1) || {
  echo "pull failed: $pulled" >&2
  exit 1
}
listed=$(ctr -a "$socket" images ls -q)
[ "$listed" = "$image" ] || {
  echo "images after the pull: $listed" >&2
  exit 1
}
# containerd resolved the tag at the registry, by the container's name, for
# localhost:<port>, and fetched the manifest it resolved to.
served() {
  grep -F "$1" "$folder/registry.log" | grep -qF 'http.request.host="'"$registry_name"':5000"'
}
ns=ns=localhost%3A$port
served "http.request.uri=\"/v2/$repository/manifests/$tag?$ns\"" &&
  served "http.request.uri=\"/v2/$repository/manifests/$manifest?$ns\"" || {
  echo "the registry never served the manifest to containerd:" >&2
  cat "$folder/registry.log" >&2
  exit 1
}
ctr -a "$socket" images rm "$image" >/dev/null
echo "pulled $image ($manifest)"

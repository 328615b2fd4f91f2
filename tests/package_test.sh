#!/usr/bin/env bash
# Installs a build with `cmake --install` into a temporary prefix, or packs it
# with `cpack -G DEB` and unpacks the package with `dpkg-deb -x`, and checks
# what lands where: the files with their modes, a working executable, the
# manual page and changelog compressed with gzip -9n, and for the package its
# name, folders of 0755 though it was packed under umask 077, a Depends field
# that names exactly the packages of the libraries the executable needs, a
# Recommends field naming the packages of the host tools the commands run, and
# lintian finding nothing but what the package overrides.
# Usage: tests/package_test.sh install|deb <build dir> <Debian version> <cmake> <cpack> <source dir>
# Exits 77 (skipped) when a Debian packaging tool is missing, unless CI is set.
set -euo pipefail

mode=$1 build=$2 version=$3 cmake=$4 cpack=$5 source_dir=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$*" >&2
  exit 1
}

# Checks that gzip file $1 holds $2 and was written by gzip -9n: no name, no
# time stamp, best compression.
check_gzip() {
  local file=$1 content=$2
  zcat "$file" | cmp - "$content" || fail "$file does not hold $content"
  [ "$(od -An -tx1 -j3 -N7 "$file" | tr -d ' ')" = 00000000000203 ] ||
    fail "$file: not written by gzip -9n (flags, time stamp or level)"
}

# Checks that the folder $1 holds exactly the installed files below the
# prefix $2, all folders 0755, and runs the executable's help.
check_tree() {
  local root=$1 prefix=$2
  local expected="${prefix:+755 ${prefix%/}
}755 ${prefix}bin
755 ${prefix}bin/tq-k8s
755 ${prefix}share
755 ${prefix}share/bash-completion
755 ${prefix}share/bash-completion/completions
644 ${prefix}share/bash-completion/completions/tq-k8s
755 ${prefix}share/doc
755 ${prefix}share/doc/tq-k8s
644 ${prefix}share/doc/tq-k8s/changelog.Debian.gz
644 ${prefix}share/doc/tq-k8s/copyright
755 ${prefix}share/lintian
755 ${prefix}share/lintian/overrides
644 ${prefix}share/lintian/overrides/tq-k8s
755 ${prefix}share/man
755 ${prefix}share/man/man1
644 ${prefix}share/man/man1/tq-k8s.1.gz"
  local found
  found=$(cd "$root" && find . -mindepth 1 -printf '%m %P\n' | sort -k 2)
  [ "$found" = "$expected" ] || fail "installed tree:"$'\n'"$found"$'\n'"expected:"$'\n'"$expected"
  cmp "$source_dir/cmd/tq-k8s.bash" "$root/${prefix}share/bash-completion/completions/tq-k8s"
  check_gzip "$root/${prefix}share/man/man1/tq-k8s.1.gz" "$source_dir/cmd/tq-k8s.1"
  check_gzip "$root/${prefix}share/doc/tq-k8s/changelog.Debian.gz" "$build/doc/changelog.Debian"
  cmp "$source_dir/cmake/debian/copyright" "$root/${prefix}share/doc/tq-k8s/copyright"
  (cd "$work" && "$root/${prefix}bin/tq-k8s" help >"$work/help.txt")
  cmp "$source_dir/tests/data/help/full.txt" "$work/help.txt"
}

# The Debian packages that hold the libraries binary $1 links (its NEEDED
# entries as the dynamic loader finds them), one per line, sorted.
library_packages() {
  local binary=$1 soname path owner
  objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }' | while read -r soname; do
    path=$(ldd "$binary" | awk -v name="$soname" '$1 == name { print $3 }')
    [ -n "$path" ] || fail "ldd does not find $soname"
    # With merged /usr a library may be registered under the other spelling.
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null ||
      dpkg -S "${path#/usr}" 2>/dev/null) || fail "no package holds $path"
    owner=${owner%%: *}
    echo "${owner//, /$'\n'}"
  done | sed 's/:.*//' | sort -u
}

install_tree() {
  umask 022
  "$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
  check_tree "$work/prefix" ""
  echo "cmake --install: the three files in place"
}

debian_package() {
  local tool
  for tool in dpkg dpkg-deb dpkg-shlibdeps objdump ldd lintian; do
    if ! command -v "$tool" >/dev/null; then
      echo "no $tool (scripts/setup --tests installs it)"
      [ -n "${CI:-}" ] && exit 1
      exit 77
    fi
  done
  (umask 077 && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
  umask 022
  local name
  name="tq-k8s_${version}_$(dpkg --print-architecture).deb"
  local debs
  debs=$(cd "$work/package" && ls ./*.deb)
  [ "$debs" = "./$name" ] || fail "packages made: $debs, expected $name"
  local deb=$work/package/$name

  # Installed as root's, whoever built the package.
  local owners
  owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
  [ -z "$owners" ] || fail "entries not owned by root:"$'\n'"$owners"

  dpkg-deb -x "$deb" "$work/root"
  check_tree "$work/root" "usr/"

  local depends needed
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sed '/^$/d' | sort -u)
  needed=$(library_packages "$work/root/usr/bin/tq-k8s")
  [ "$depends" = "$needed" ] ||
    fail "Depends: $(dpkg-deb -f "$deb" Depends)"$'\n'"the executable needs the libraries of: $needed"
  depends=${depends//$'\n'/ }

  local recommends
  recommends=$(dpkg-deb -f "$deb" Recommends)
  [ "$recommends" = "sudo, curl, openssl, docker.io, git, make" ] || fail "Recommends: $recommends"

  # Every tag of error, warning or pedantic level counts but those overridden.
  local tags
  tags=$(lintian --pedantic --fail-on none "$deb" 2>/dev/null | grep -v '^N:' || true)
  [ -z "$tags" ] || fail "lintian:"$'\n'"$tags"
  echo "cpack -G DEB: $name, depends on ${depends:-nothing}, recommends $recommends, lintian clean"
}

case $mode in
  install) install_tree ;;
  deb) debian_package ;;
  *) fail "unknown mode $mode" ;;
esac

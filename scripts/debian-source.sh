#!/usr/bin/env bash
# Fetches Debian source packages, unpacked, into a cache folder outside the
# tree, once per package version:
#   ${PELLIX_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pellix-sources}/<package>-<version>
# and prints "<package> <version> <folder>" for each. apt checks the files'
# hashes against the signed index, dpkg-source against the .dsc.
#
# apt-get source needs deb-src entries for the mirrors apt already uses; the
# first run adds them, for the Debian archive entries only, in a file of our
# own beside the machine's (as root or through sudo).
#
# usage: debian-source.sh [--versions] package...
#   --versions  only prints "<package> <version>", fetching nothing
set -euo pipefail
only_versions=0
if [ "${1:-}" = "--versions" ]; then
  only_versions=1
  shift
fi
[ $# -gt 0 ] || { echo "usage: debian-source.sh [--versions] package..." >&2; exit 64; }
packages=("$@")

cache=${PELLIX_SOURCE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pellix-sources}
mkdir -p "$cache"
exec {lock}>"$cache/.lock"
flock "$lock"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The versions apt would fetch, from the .dsc names (one look-up for all).
versions() {
  apt-get source --print-uris "${packages[@]}" 2>/dev/null | awk '$2 ~ /\.dsc$/ { sub(/\.dsc$/, "", $2); print $2 }'
}

# Every package already fetched at the version apt offers: nothing to do.
if found=$(versions) && [ "$(echo "$found" | grep -c _)" -eq ${#packages[@]} ]; then
  if [ $only_versions -eq 1 ]; then
    tr _ ' ' <<<"$found"
    exit 0
  fi
  ready=1
  while IFS=_ read -r pkg version; do
    [ -e "$cache/$pkg-$version/.done" ] || ready=0
  done <<<"$found"
  if [ $ready -eq 1 ]; then
    while IFS=_ read -r pkg version; do echo "$pkg $version $cache/$pkg-$version"; done <<<"$found"
    exit 0
  fi
fi

src_list=/etc/apt/sources.list.d/pellix-deb-src.sources
if [ "$(echo "${found:-}" | grep -c _)" -ne ${#packages[@]} ]; then
  if [ ! -e "$src_list" ]; then
    tmp=$(mktemp)
    # deb822 files: every enabled stanza of type deb, with deb-src instead.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      [ "$f" = "$src_list" ] && continue
      awk 'BEGIN { RS=""; ORS="\n\n" }
           /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled: *no/ {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
    done
    # One-line files: every "deb" line of the Debian archive, as deb-src.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      grep -E '^deb[[:space:]].*debian' "$f" | sed -e 's/^deb[[:space:]]*//' -e 's/\[[^]]*\][[:space:]]*//' |
        awk '{ printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $1, $2; for (i = 3; i <= NF; i++) printf " %s", $i; printf "\n\n" }' >>"$tmp" || true
    done
    if [ ! -s "$tmp" ]; then
      echo "debian-source: no Debian archive entry found in /etc/apt to add deb-src for" >&2
      exit 1
    fi
    $sudo install -m 644 "$tmp" "$src_list"
    rm -f "$tmp"
  fi
  $sudo apt-get update -qq
  found=$(versions)
fi
if [ "$(echo "$found" | grep -c _)" -ne ${#packages[@]} ]; then
  echo "debian-source: apt has no source package for all of: ${packages[*]}" >&2
  exit 1
fi
if [ $only_versions -eq 1 ]; then
  tr _ ' ' <<<"$found"
  exit 0
fi

while IFS=_ read -r pkg version; do
  dir=$cache/$pkg-$version
  if [ ! -e "$dir/.done" ]; then
    work=$(mktemp -d "$cache/.fetch.XXXXXX")
    if ! (cd "$work" && apt-get source -qq "$pkg=$version" >/dev/null 2>&1); then
      $sudo apt-get update -qq
      (cd "$work" && apt-get source -qq "$pkg=$version" >/dev/null)
    fi
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
    rm -rf "$dir"
    mv "$unpacked" "$dir"
    rm -rf "$work"
    touch "$dir/.done"
  fi
  echo "$pkg $version $dir"
done <<<"$found"

#!/usr/bin/env bash
# Cross-builds the Windows dependencies of the tunnel library and the document
# worker with mingw-w64, once, from Debian's own source packages:
#   openssl (static, the mingw64 target), libsodium (static), libzip (static),
#   pugixml (static), and lwip (sources only: our CMake builds them with our
#   options). zlib is Debian's libz-mingw-w64-dev; Boost and nlohmann-json are
#   headers.
# Each result lives in a cache folder outside the tree, named after the source
# package and its version, so a second run only looks the versions up:
#   ${PELLIX_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pellix-mingw}/<package>-<version>
# and the folder's deps.cmake tells cmake/mingw-w64.cmake where they are.
# Needs root (or sudo) once, to add the deb-src entries and the packages.
#
# usage: mingw-deps.sh [-jN]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
jobs=$(nproc)
case "${1:-}" in -j*) jobs=${1#-j} ;; esac

cache=${PELLIX_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pellix-mingw}
mkdir -p "$cache"
exec {lock}>"$cache/.lock"
flock "$lock"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

"$here/install-deps.sh"

# apt-get source needs deb-src entries for the mirrors apt already uses. We
# add our own file beside the machine's, for the Debian archive entries only.
src_list=/etc/apt/sources.list.d/pellix-deb-src.sources
packages="openssl libsodium libzip pugixml lwip"
# The versions apt would fetch, from the .dsc names (one look-up for all).
versions() {
  # shellcheck disable=SC2086
  apt-get source --print-uris $packages 2>/dev/null | awk '$2 ~ /\.dsc$/ { sub(/\.dsc$/, "", $2); print $2 }'
}
if ! found=$(versions) || [ "$(echo "$found" | grep -c _)" -ne 5 ]; then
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
      echo "mingw-deps: no Debian archive entry found in /etc/apt to add deb-src for" >&2
      exit 1
    fi
    $sudo install -m 644 "$tmp" "$src_list"
    rm -f "$tmp"
  fi
  $sudo apt-get update -qq
  found=$(versions)
fi
source_version() { echo "$found" | awk -F_ -v p="$1" '$1 == p { print $2; exit }'; }

# Fetches and unpacks one source package into $2 (hashes checked by apt
# against the signed index, and by dpkg-source against the .dsc).
fetch() { # package version dir
  local work
  work=$(mktemp -d "$cache/.fetch.XXXXXX")
  if ! (cd "$work" && apt-get source -qq "$1=$2" >/dev/null 2>&1); then
    $sudo apt-get update -qq
    (cd "$work" && apt-get source -qq "$1=$2" >/dev/null)
  fi
  local unpacked
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
  rm -rf "$3"
  mv "$unpacked" "$3"
  rm -rf "$work"
}

toolchain=$root/cmake/mingw-w64.cmake
cross=x86_64-w64-mingw32
export PKG_CONFIG_LIBDIR=/usr/$cross/lib/pkgconfig

# Adds a define to a static library's pkg-config Cflags (its headers
# otherwise declare the functions as DLL imports).
static_cflags() { # pc-file define
  sed -i "s/^Cflags: \(.*\)$/Cflags: \1 -D$2/" "$1"
}

build_openssl() { # src dest
  (cd "$1" &&
    ./Configure mingw64 --cross-compile-prefix=$cross- CC=gcc-posix \
      no-shared no-tests \
      --prefix="$2" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" &&
    make -j"$jobs" build_libs && make install_dev) >"$1.log" 2>&1
}

build_libsodium() {
  (cd "$1" && autoreconf -fi &&
    ./configure --host=$cross CC=$cross-gcc-posix --prefix="$2" \
      --disable-shared --enable-static --disable-ssp --disable-dependency-tracking &&
    make -j"$jobs" && make install) >"$1.log" 2>&1
  static_cflags "$2/lib/pkgconfig/libsodium.pc" SODIUM_STATIC
}

cmake_build() { # src dest args...
  local src=$1 dest=$2
  shift 2
  (cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPELLIX_MINGW_NO_DEPS=ON \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dest" -DCMAKE_INSTALL_LIBDIR=lib \
      -DBUILD_SHARED_LIBS=OFF "$@" &&
    cmake --build "$src/_build" -j "$jobs" && cmake --install "$src/_build") >"$src.log" 2>&1
}

build_libzip() {
  cmake_build "$1" "$2" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  static_cflags "$2/lib/pkgconfig/libzip.pc" ZIP_STATIC
}

build_pugixml() { cmake_build "$1" "$2" -DPUGIXML_BUILD_TESTS=OFF; }

# lwIP: only the sources; cmake/lwip.cmake compiles them with our options.
build_lwip() { cp -a "$1/." "$2/"; }

deps=$cache/deps.cmake.tmp
echo "# Written by scripts/mingw-deps.sh." >"$deps"
for pkg in $packages; do
  version=$(source_version "$pkg")
  if [ -z "$version" ]; then
    echo "mingw-deps: apt has no source package $pkg" >&2
    exit 1
  fi
  dest=$cache/$pkg-$version
  if [ ! -e "$dest/.done" ]; then
    echo "mingw-deps: building $pkg $version"
    start=$SECONDS
    rm -rf "$dest" "$dest.src" "$dest.src.log"
    fetch "$pkg" "$version" "$dest.src"
    mkdir -p "$dest"
    if ! "build_$pkg" "$dest.src" "$dest"; then
      echo "mingw-deps: $pkg failed; the end of $dest.src.log:" >&2
      tail -40 "$dest.src.log" >&2
      exit 1
    fi
    rm -rf "$dest.src" "$dest.src.log"
    touch "$dest/.done"
    echo "mingw-deps: $pkg $version built in $((SECONDS - start)) s"
  fi
  if [ "$pkg" = lwip ]; then
    echo "set(PELLIX_LWIP_DIR \"$dest\")" >>"$deps"
  else
    echo "list(APPEND PELLIX_MINGW_PREFIXES \"$dest\")" >>"$deps"
  fi
done
# Boost and nlohmann-json are headers that support Windows: the Debian
# packages' own, seen through a prefix of their own so that the cross build
# never searches the build machine's /usr/include.
headers=$cache/headers
mkdir -p "$headers/include" "$headers/share/cmake"
ln -sfn /usr/include/boost "$headers/include/boost"
ln -sfn /usr/include/nlohmann "$headers/include/nlohmann"
ln -sfn /usr/share/cmake/nlohmann_json "$headers/share/cmake/nlohmann_json"
echo "list(APPEND PELLIX_MINGW_PREFIXES \"$headers\")" >>"$deps"
mv "$deps" "$cache/deps.cmake"
echo "mingw-deps: ready in $cache"

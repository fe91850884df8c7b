#!/usr/bin/env bash
# Cross-builds the Windows dependencies of the tunnel library and the document
# worker with mingw-w64, once, from Debian's own source packages (fetched by
# scripts/debian-source.sh): openssl (static, the mingw64 target), libsodium
# (static), libzip (static) and pugixml (static). lwIP's sources are built by
# our CMake on every platform (cmake/lwip.cmake). zlib is Debian's
# libz-mingw-w64-dev; Boost and nlohmann-json are headers.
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

"$here/install-deps.sh"

packages="openssl libsodium libzip pugixml"
# The versions apt would fetch, one look-up for all (scripts/debian-source.sh
# adds the deb-src entries it needs on the first run).
# shellcheck disable=SC2086
found=$("$here/debian-source.sh" --versions $packages)
source_version() { awk -v p="$1" '$1 == p { print $2; exit }' <<<"$found"; }

# Copies one source package's unpacked tree into $2, for a build in place
# that leaves the cached sources untouched.
fetch() { # package dir
  local src
  src=$("$here/debian-source.sh" "$1" | awk '{ print $3 }')
  rm -rf "$2"
  cp -a "$src" "$2"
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
    fetch "$pkg" "$dest.src"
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
  echo "list(APPEND PELLIX_MINGW_PREFIXES \"$dest\")" >>"$deps"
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

#!/usr/bin/env bash
# Cross-compiles the Windows build's third-party libraries, OpenSSL and the MQTT client library
# (libmosquitto), from Debian's source packages with the project's MinGW-w64 toolchain: static
# libraries only, no tests, no programs. The result goes to a cache folder named after the
# source versions and the compiler's version; it is built in a temporary folder beside it and
# renamed into place when complete, so a build cut short is never taken for a finished one.
# Prints the folder (its include/ and lib/) on its last line of standard output.
#
# Usage: scripts/build-windows-deps.sh [CACHE_DIR]
#   CACHE_DIR defaults to $VEXLO_WIN_DEPS_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/vexlo/win-deps.
# Needs a deb-src entry for Debian's archive (scripts/install-deps.sh adds one), dpkg-dev,
# perl, make and the MinGW-w64 compilers. VEXLO_DEPS_JOBS sets the parallel jobs (default 2).
set -euo pipefail

# Raised whenever the way the libraries are built changes, so that old builds are not reused.
readonly kRecipe=2
readonly kHost=x86_64-w64-mingw32
# OpenSSL reads its configuration file from OPENSSLDIR. A Unix path means nothing on Windows,
# and a folder a user can create would let any user hand the program a configuration; this one
# sits where only an administrator can write.
readonly kOpensslDir='C:/Program Files/Vexlo/ssl'

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${VEXLO_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vexlo/win-deps}}
jobs=${VEXLO_DEPS_JOBS:-2}
cc=$kHost-gcc-posix

die() { echo "build-windows-deps: $*" >&2; exit 1; }
say() { echo "build-windows-deps: $*" >&2; }

command -v "$cc" >/dev/null || die "$cc is missing (Debian package gcc-mingw-w64-x86-64-posix)"
command -v dpkg-source >/dev/null || die "dpkg-source is missing (Debian package dpkg-dev)"

# The newest version of a source package that apt knows of.
source_version() {
  local best="" v
  for v in $(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'); do
    if [[ -z $best ]] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [[ -n $best ]] || die "apt knows no source package '$1': add a deb-src entry (scripts/install-deps.sh) and run apt-get update"
  echo "$best"
}

openssl_version=$(source_version openssl)
mosquitto_version=$(source_version mosquitto)
compiler_version=$("$cc" -dumpversion)-$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null || echo unknown)
key=openssl-${openssl_version}_mosquitto-${mosquitto_version}_gcc-${compiler_version}_r${kRecipe}
key=${key//[^A-Za-z0-9._+-]/_}
final=$cache/$key

if [[ -f $final/complete ]]; then
  echo "$final"
  exit 0
fi

mkdir -p "$cache"
# One build at a time: a second run (CI starts one in the background, and the Windows build's
# configure runs this again) waits for the first and then takes what it built.
exec {lock}>"$cache/.lock"
if ! flock -n "$lock"; then
  say "another build of the libraries is running; waiting for it"
  flock "$lock"
fi
if [[ -f $final/complete ]]; then
  echo "$final"
  exit 0
fi
work=$(mktemp -d "$cache/.building-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/out
mkdir -p "$work/src" "$prefix/include" "$prefix/lib"

# Fetches and unpacks a source package with Debian's patches applied. Where the archive serves
# only the upstream tarball (the security archive's newest openssl may), that tarball is taken
# as it is; the cache key says so.
unpack() {
  local name=$1 version=$2 dir=$work/src/$1 tarball
  if (cd "$work/src" && apt-get source --download-only "$name=$version" >/dev/null 2>&1); then
    dpkg-source --no-check -x "$work"/src/"${name}"_*.dsc "$dir" >/dev/null ||
      die "cannot unpack the source of $name $version"
  else
    say "$name $version: the archive serves only its upstream tarball; building that"
    (cd "$work/src" && apt-get source --download-only --tar-only "$name=$version" >/dev/null 2>&1) ||
      die "cannot fetch the source of $name $version"
    tarball=$(find "$work/src" -maxdepth 1 -name "${name}_*.orig.tar.*" ! -name '*.asc' | head -1)
    mkdir -p "$dir"
    tar -xf "$tarball" -C "$dir" --strip-components=1 || die "cannot unpack $tarball"
  fi
  echo "$dir"
}

# OpenSSL is a stage of its own in the cache: the longest part of the build is kept even when a
# later stage fails.
build_openssl() {
  local into=$1 src
  src=$(unpack openssl "$openssl_version")
  say "building OpenSSL $openssl_version"
  (
    cd "$src"
    # Static only; no tests; nothing loaded from disk (engines, providers); none of the
    # algorithms and protocols that no MQTT broker asks for.
    ./Configure mingw64 --cross-compile-prefix=$kHost- --prefix="$into" --libdir=lib \
      no-shared no-tests no-dso no-module no-ui-console no-legacy no-cms no-ts no-srp no-ct \
      no-cmp no-gost no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-bf no-cast no-md4 no-whirlpool \
      no-camellia no-aria no-seed no-sm2 no-sm3 no-sm4 no-siphash no-comp no-srtp no-dtls \
      no-ssl3 no-weak-ssl-ciphers CC=gcc-posix >"$work/openssl-configure.log" 2>&1 ||
      die "OpenSSL's Configure failed: $(tail -5 "$work/openssl-configure.log")"
    # Configure takes a Windows path for a relative one and puts the prefix before it; the
    # Makefile's variables take it as it is. Nothing is loaded from the engine and module
    # folders (no-dso), but no path of this machine is compiled in either.
    local paths=("OPENSSLDIR=$kOpensslDir" "ENGINESDIR=$kOpensslDir/engines-3"
                 "MODULESDIR=$kOpensslDir/modules")
    { make build_generated "${paths[@]}" && make -j"$jobs" libcrypto.a libssl.a "${paths[@]}"; } \
      >"$work/openssl-build.log" 2>&1 ||
      die "OpenSSL's build failed: $(tail -20 "$work/openssl-build.log")"
    # The libraries and headers only (install_dev would build the programs' library too).
    mkdir -p "$into/lib" "$into/include/openssl"
    cp libcrypto.a libssl.a "$into/lib/"
    cp include/openssl/*.h "$into/include/openssl/"
  )
}

build_mosquitto() {
  local ssl=$1 src toolchain=$work/toolchain.cmake
  src=$(unpack mosquitto "$mosquitto_version")
  say "building libmosquitto $mosquitto_version"
  # The project's toolchain, its find root in ONLY mode widened by the OpenSSL stage (given as
  # OPENSSL_ROOT_DIR alone, the root would hide it).
  {
    echo "include($here/cmake/mingw-w64-x86_64.cmake)"
    echo "list(APPEND CMAKE_FIND_ROOT_PATH \"$ssl\")"
  } >"$toolchain"
  cmake -S "$src" -B "$work/mosquitto-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DOPENSSL_ROOT_DIR="$ssl" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DOPENSSL_INCLUDE_DIR="$ssl/include" -DOPENSSL_CRYPTO_LIBRARY="$ssl/lib/libcrypto.a" \
    -DOPENSSL_SSL_LIBRARY="$ssl/lib/libssl.a" \
    -DWITH_STATIC_LIBRARIES=ON -DWITH_TLS=ON -DWITH_THREADING=ON \
    -DWITH_CLIENTS=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF \
    -DWITH_LIB_CPP=OFF -DWITH_CJSON=OFF -DWITH_SRV=OFF -DWITH_SOCKS=OFF \
    >"$work/mosquitto-configure.log" 2>&1 ||
    die "libmosquitto's configure failed: $(tail -20 "$work/mosquitto-configure.log")"
  cmake --build "$work/mosquitto-build" -j "$jobs" --target libmosquitto_static \
    >"$work/mosquitto-build.log" 2>&1 ||
    die "libmosquitto's build failed: $(tail -20 "$work/mosquitto-build.log")"
  cp "$work/mosquitto-build/lib/libmosquitto_static.a" "$prefix/lib/"
  cp "$src/include/mosquitto.h" "$src/include/mqtt_protocol.h" "$prefix/include/"
  cp -r "$ssl/include/openssl" "$prefix/include/"
  cp "$ssl/lib/libcrypto.a" "$ssl/lib/libssl.a" "$prefix/lib/"
}

# Moves a finished stage into place; another build may have finished it first, which is as good.
finish() {
  local from=$1 to=$2
  if ! mv -T "$from" "$to" 2>/dev/null; then
    [[ -f $to/complete ]] || die "cannot move the build into $to"
    rm -rf "$from"
  fi
}

ssl_stage=$cache/openssl-${openssl_version}_gcc-${compiler_version}_r${kRecipe}
ssl_stage=$cache/${ssl_stage#"$cache/"}
ssl_stage=$cache/$(basename "${ssl_stage//[^A-Za-z0-9._+\/-]/_}")
if [[ ! -f $ssl_stage/complete ]]; then
  build_openssl "$work/ssl"
  echo "openssl $openssl_version" >"$work/ssl/complete"
  finish "$work/ssl" "$ssl_stage"
fi
build_mosquitto "$ssl_stage"
{
  echo "openssl $openssl_version"
  echo "mosquitto $mosquitto_version"
  echo "compiler $compiler_version"
  echo "recipe $kRecipe"
} >"$prefix/complete"
finish "$prefix" "$final"
say "built into $final"
echo "$final"

#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Usage: scripts/install-deps.sh [--screenshots] [--packaging]
set -euo pipefail

# ccache: scripts/test.sh and CI compile through it when it is here.
packages=(cmake g++ make ninja-build ccache pkg-config qt6-base-dev libgtest-dev libgmock-dev
          libbenchmark-dev fonts-dejavu-core clang libclang-rt-dev locales
          g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 googletest
          fonts-wine xvfb python3 clang-format
          # vexlo publish: the MQTT client library, JSON and option parsing (header-only), and
          # for its tests the broker, its password tool and openssl for certificates.
          libmosquitto-dev libssl-dev zlib1g-dev nlohmann-json3-dev libcli11-dev
          mosquitto mosquitto-clients openssl
          # The Windows build cross-compiles OpenSSL and libmosquitto from Debian's source
          # packages (scripts/build-windows-deps.sh): apt-get source, dpkg-source, OpenSSL's
          # perl Configure, make; zlib for MinGW-w64.
          dpkg-dev perl make libz-mingw-w64-dev)
for arg in "$@"; do
  case $arg in
    --screenshots) packages+=(xvfb xauth imagemagick) ;;
    # The manual pages, the Debian package and its checks; the Windows installer and zip.
    --packaging) packages+=(go-md2man help2man gzip dpkg-dev file lintian desktop-file-utils man-db
                            nsis zip unzip python3) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Source packages for the Windows build's libraries: where no deb-src entry is there, one of our
# own beside the system's, for the same archives and suites.
need_update=0
if ! grep -rqs -e '^Types:.*deb-src' -e '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  src_entries=$(mktemp)
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src_entries"
    "${sudo_cmd[@]}" install -m 644 "$src_entries" /etc/apt/sources.list.d/vexlo-src.sources
  else
    grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' >"$src_entries" || true
    "${sudo_cmd[@]}" install -m 644 "$src_entries" /etc/apt/sources.list.d/vexlo-src.list
  fi
  rm -f "$src_entries"
  need_update=1
fi

if [[ ${#missing[@]} -gt 0 || $need_update -eq 1 ]]; then
  "${sudo_cmd[@]}" apt-get update
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A locale that writes numbers with a decimal comma, so that the tests can show that typed
# and shown values always use '.'.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

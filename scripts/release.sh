#!/usr/bin/env bash
# Builds the release packages into dist/ from a clean build and prints their names, sizes and
# SHA-256 sums: the Debian package, and, when the Windows toolchain is here, the Windows
# installer and zip.
# Usage: scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --packaging
rm -rf build-release dist
mkdir -p dist

echo "== Debian package ==" >&2
# Debian's hardening flags (fortified functions, stack protector, full RELRO, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "$(nproc)"
(cd build-release && cpack -G DEB >/dev/null)
cp build-release/dist/vexlotester_*.deb dist/

if [[ -x scripts/release-windows.sh ]]; then
  echo "== Windows installer and zip ==" >&2
  scripts/release-windows.sh dist
fi

echo "== dist/ ==" >&2
cd dist
for f in *; do
  printf '%s  %s bytes  sha256 %s\n' "$f" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"
done

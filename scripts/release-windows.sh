#!/usr/bin/env bash
# Builds the Windows programs in Release from a clean build folder (build-release-win) and makes
# the Windows packages into DIST_DIR: vexlotester-<version>-win64-setup.exe, the installer, and
# vexlotester-<version>-win64.zip, the programs and the README for users who do not install.
# scripts/release.sh runs it; the packages' tools come with scripts/install-deps.sh --packaging.
# With VEXLO_WINDOWS_BUILD naming a Release build folder of the same sources (CI's Windows stage),
# the packages are made from it instead of from a clean build.
# Usage: scripts/release-windows.sh DIST_DIR
set -euo pipefail
dist=$(realpath -m "${1:?Usage: scripts/release-windows.sh DIST_DIR}")
cd "$(dirname "$0")/.."
build="build-release-win"

for tool in x86_64-w64-mingw32-g++-posix makensis zip python3; do
  command -v "$tool" >/dev/null || { echo "release-windows: $tool is missing (scripts/install-deps.sh --packaging)" >&2; exit 1; }
done

if [[ -n ${VEXLO_WINDOWS_BUILD:-} ]]; then
  # A Release build of these sources made just before (CI's Windows stage, by
  # scripts/test-windows.sh): its programs are the ones to ship; only the packages are made.
  build=$VEXLO_WINDOWS_BUILD
  [[ $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null) == Release ]] ||
    { echo "release-windows: $build is no Release build of the Windows programs" >&2; exit 1; }
else
  rm -rf "$build"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target windows-installer windows-zip

mkdir -p "$dist"
cp "$build"/dist/vexlotester-*-win64-setup.exe "$build"/dist/vexlotester-*-win64.zip "$dist"/
echo "Windows programs in the packages: $(cd "$build/packaging/windows/stage" && echo *.exe)" >&2

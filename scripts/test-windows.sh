#!/usr/bin/env bash
# Builds the Windows programs with MinGW-w64 and runs their tests under Wine, in a private
# prefix under the Windows build folder (scripts/wine-env.sh). The port tests need the Linux
# vexlo-sim, and publish's broker suite runs the Linux vexlo_publish_tests against vexlo.exe:
# both are built first in the Linux build folder.
# With --build-only, only the Windows build folder is configured and built (the cross-built
# libraries included), and the Linux build folder is left alone: CI runs that in the background
# while the Linux build is busy, then this script again for the rest.
# Usage: scripts/test-windows.sh [--build-only] [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [[ ${1:-} == --build-only ]]; then
  build_only=1
  shift
fi
linux_build=${1:-build}
win_build=${2:-build-win}
jobs=$(nproc)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if (( !build_only )); then
  [[ -f $linux_build/CMakeCache.txt ]] || cmake -S . -B "$linux_build" -G Ninja "${launcher[@]}"
  cmake --build "$linux_build" -j "$jobs" --target vexlo-sim vexlo_publish_tests
fi
# In Release, as the packages are built: the release stage makes them from this build
# (scripts/release-windows.sh with VEXLO_WINDOWS_BUILD), so the programs tested are the ones shipped.
cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_BENCH=OFF -DVEXLO_LINUX_SIM="$(realpath -m "$linux_build")/sim/vexlo-sim"
cmake --build "$win_build" -j "$jobs"
(( build_only )) && exit 0
scripts/wine-env.sh run "$win_build" -- ctest --test-dir "$win_build" --output-on-failure -j "$jobs"

#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test; then the Windows build's
# under Wine (in BUILD_DIR-win), unless VEXLO_SKIP_WINDOWS=1.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true

scripts/install-deps.sh
# ccache, when it is here, unless the caller chose a launcher (CMake reads these at the first
# configure of a build folder).
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-ccache}
fi
cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Most suites wait on the line far more than they compute, so twice as many run as there are cores.
ctest --test-dir "$build_dir" --output-on-failure -j "$(( $(nproc) * 2 ))"

if [[ ${VEXLO_SKIP_WINDOWS:-} != 1 ]]; then
  scripts/test-windows.sh "$build_dir" "$build_dir-win"
fi

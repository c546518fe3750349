#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test; then the Windows build's
# under Wine (in BUILD_DIR-win), unless VEXLO_SKIP_WINDOWS=1.
# Usage: scripts/test.sh [--build-only | --tests-only] [BUILD_DIR] [extra cmake options...]
#   --build-only  installs, configures and builds, and runs no test
#   --tests-only  runs the tests of a build made before (CI builds, starts other work, then tests)
set -euo pipefail
cd "$(dirname "$0")/.."
steps=all
case ${1:-} in
  --build-only) steps=build; shift ;;
  --tests-only) steps=tests; shift ;;
esac
build_dir=${1:-build}
shift || true

if [[ $steps != tests ]]; then
  scripts/install-deps.sh
  # ccache, when it is here, unless the caller chose a launcher (CMake reads these at the first
  # configure of a build folder).
  if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-ccache}
    export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-ccache}
  fi
  cmake -S . -B "$build_dir" -G Ninja "$@"
  cmake --build "$build_dir" -j "$(nproc)"
fi
[[ $steps == build ]] && exit 0

export QT_QPA_PLATFORM=offscreen
# The suites wait on the line and on their time-outs far more than they compute: measured on two
# cores, the whole suite used about a seventh of the CPU time it had with four at a time. Four
# at a time for each core keeps them waiting side by side; at six, a machine loaded besides
# held the simulated controllers up past the line's time-outs.
ctest --test-dir "$build_dir" --output-on-failure -j "$(( $(nproc) * 4 ))"

if [[ ${VEXLO_SKIP_WINDOWS:-} != 1 ]]; then
  scripts/test-windows.sh "$build_dir" "$build_dir-win"
fi

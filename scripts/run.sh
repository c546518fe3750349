#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tester on the simulated controller.
# Usage: scripts/run.sh [extra vexlotester arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

# First, so that nothing is installed or built for a window that cannot be shown.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  cat >&2 <<'MSG'
There is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run this from a desktop session, or give it a virtual display:
    sudo apt-get install -y xvfb xauth
    xvfb-run -a scripts/run.sh
MSG
  exit 1
fi

scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target vexlotester vexlo-sim vexlo
exec build/ui/app/vexlotester --simulate "$@"

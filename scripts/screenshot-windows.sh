#!/usr/bin/env bash
# The screenshot of the tester on Windows for the README: vexlotester.exe under Wine, in the
# virtual desktop of scripts/wine-ui.sh, connected to its simulated controller with a
# parameter picked (vexlo-tester-pose puts it there), cut out of the screen.
# With --settings as the third argument, the settings sheet instead, once it has read the
# controller.
# Usage: scripts/screenshot-windows.sh [WINDOWS_BUILD_DIR] [OUT.png] [--settings]
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  # On the display, with the prefix's environment: pose, shoot, release.
  build=$2 out=$3 pose_args=(${4:+"$4"})
  coproc POSE { wine "$build/tests/uiwin32/vexlo-tester-pose.exe" "$build/ui/app/vexlotester.exe" "${pose_args[@]}"; }
  read -r -t 60 x y width height <&"${POSE[0]}" || { echo "screenshot: the tester did not come up" >&2; exit 1; }
  height=${height%$'\r'}  # a Windows program's line end
  shot=$(mktemp --suffix=.png)
  scripts/wine-ui.sh screenshot "$build" "$shot"
  convert "$shot" -crop "${width}x${height}+${x}+${y}" +repage "$out"
  rm -f "$shot"
  echo >&"${POSE[1]}"
  wait "$POSE_PID"
  exit 0
fi

build=$(realpath -m "${1:-build-win}")
out=$(realpath -m "${2:-docs/tester-windows.png}")
cmake --build "$build" --target vexlotester vexlo-tester-pose
scripts/wine-ui.sh run "$build" -- "$0" --inside "$build" "$out" ${3:+"$3"}
echo "wrote $out"

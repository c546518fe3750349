#!/usr/bin/env bash
# Line use of the Win32 worker under Wine beside the Linux worker, in the same run against the
# same simulated controller (vexlo-sim with its 2400-baud timing): Linux opens its pty, Windows
# reaches it as COM12 of the private Wine prefix. Writes the "Windows build" section of
# bench/RESULTS.md.
# Usage: bench/windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}
win_build=${2:-build-win}
seconds=${3:-10}
readonly kPort=12

linux_bench=$linux_build/bench/vexlo-bench-port-line-use
win_bench=$win_build/bench/vexlo-bench-port-line-use.exe
for f in "$linux_bench" "$win_bench" "$linux_build/sim/vexlo-sim"; do
  [[ -x $f ]] || { echo "missing $f: build the targets vexlo-bench-port-line-use (both builds) and vexlo-sim" >&2; exit 1; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
scripts/wine-env.sh run "$win_build" -- bash -c '
  set -euo pipefail
  scripts/wine-env.sh sim "$1" "$2" "$3"
  link=$(realpath -m "$1")/wine/ports/com$2
  "$4" "$link" "$6" >"$7/linux"
  wine "$5" "$2" "$6" | tr -d "\r" >"$7/windows"
  scripts/wine-env.sh sim-stop "$1" "$2"
' _ "$win_build" "$kPort" "$linux_build/sim/vexlo-sim" "$linux_bench" "$win_bench" "$seconds" "$out"

kv() { sed -n "s/^$2=//p" "$1"; }
linux_rate=$(kv "$out/linux" exchanges_per_s)
win_rate=$(kv "$out/windows" exchanges_per_s)
win_use=$(kv "$out/windows" line_use)
met=$(awk -v u="$win_use" 'BEGIN { print (u >= 0.75) ? "yes" : "no" }')

section=$(cat <<MD
<!-- windows-begin -->
## Windows build under Wine

\`bench/windows.sh $linux_build $win_build $seconds\`, $(date -u +%Y-%m-%d): a steady stream of RAM reads for
$seconds s through the connection worker against vexlo-sim (2400-baud timing) on one pseudo-terminal,
by the Linux program on the pty and by the Windows program under Wine ($(wine --version 2>/dev/null)) on COM$kPort.
Load on the machine: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min).

| Worker | Exchanges/s | ms each | Line use (of 24/s) | Goal | Met |
|---|---|---|---|---|---|
| Linux (POSIX port) | $linux_rate | $(kv "$out/linux" ms_per_exchange) | $(kv "$out/linux" line_use) | — | |
| Windows (Win32 port, Wine) | $win_rate | $(kv "$out/windows" ms_per_exchange) | $win_use | ≥ 0.75 | $met |
<!-- windows-end -->
MD
)
results=bench/RESULTS.md
if grep -q '<!-- windows-begin -->' "$results"; then
  awk -v section="$section" '
    /<!-- windows-begin -->/ { print section; skip = 1; next }
    /<!-- windows-end -->/ { skip = 0; next }
    !skip { print }' "$results" >"$results.new"
  mv "$results.new" "$results"
else
  printf '\n%s\n' "$section" >>"$results"
fi
echo "$section"

#!/usr/bin/env bash
# The Windows tester's window under Wine beside the Linux one, in one run on the same machine:
# its start-up to the identified caption (vexlotester.exe --simulate 1 on the virtual desktop of
# scripts/wine-ui.sh; the Linux program through vexlo-bench-app on Qt's offscreen platform), and
# its idle CPU while connected, against an empty Win32 dialog of its size with the same two
# timers (and, as a second reference, the same with a thread that sleeps 10 ms in a loop like the
# connection worker's idle pause), sampled side by side. Writes the "Windows window under Wine" section of
# bench/RESULTS.md.
# Usage: bench/windows-window.sh [LINUX_BENCH_BUILD] [WINDOWS_BUILD] [RUNS] [IDLE_SECONDS]
#   LINUX_BENCH_BUILD has vexlo-bench-proc and vexlo-bench-app (bench/run makes build-bench);
#   WINDOWS_BUILD has vexlotester, vexlo-bench-tester-start and vexlo-bench-empty-dialog
#   (configured with -DVEXLO_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=$(realpath -m "${1:-build-bench}")
win_build=$(realpath -m "${2:-build-win}")
runs=${3:-5}
idle_s=${4:-20}

proc=$linux_build/bench/vexlo-bench-proc
app=$linux_build/bench/vexlo-bench-app
tester=$win_build/ui/app/vexlotester.exe
start=$win_build/bench/vexlo-bench-tester-start.exe
empty=$win_build/bench/vexlo-bench-empty-dialog.exe
for f in "$proc" "$app" "$tester" "$start" "$empty"; do
  [[ -x $f ]] || { echo "missing $f: see the usage at the top of $0" >&2; exit 1; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$out/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

echo "windows-window: Linux start-up, $runs runs" >&2
QT_QPA_PLATFORM=offscreen "$proc" startup --runs "$runs" -- "$app" --startup --simulate 1 >"$out/linux_start"

echo "windows-window: Windows start-up, $runs runs; idle for $idle_s s" >&2
scripts/wine-ui.sh run "$win_build" -- bash -c '
  set -euo pipefail
  proc=$1 tester=$2 start=$3 empty=$4 runs=$5 idle_s=$6 out=$7
  wine "$start" "$tester" "$runs" --simulate 1 | tr -d "\r" >"$out/win_start"
  # Side by side over the same seconds, so that the machine'"'"'s other work falls on all alike.
  "$proc" idle --warmup 3 --seconds "$idle_s" -- wine "$tester" --simulate 1 >"$out/idle_tester" &
  "$proc" idle --warmup 3 --seconds "$idle_s" -- wine "$empty" >"$out/idle_empty" &
  "$proc" idle --warmup 3 --seconds "$idle_s" -- wine "$empty" --sleeper-ms 10 >"$out/idle_sleeper" &
  wait
' _ "$proc" "$tester" "$start" "$empty" "$runs" "$idle_s" "$out"

kv() { awk -F= -v k="$2" '$1 == k { sub(/^[^=]*=/, ""); print; exit }' "$1"; }
linux_ms=$(kv "$out/linux_start" ready_median_ms)
win_ms=$(kv "$out/win_start" ready_median_ms)
tester_cpu=$(kv "$out/idle_tester" cpu_per_s)
empty_cpu=$(kv "$out/idle_empty" cpu_per_s)
sleeper_cpu=$(kv "$out/idle_sleeper" cpu_per_s)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) print "∞"; else printf "%.2f", a / b }'; }
ratio_empty=$(ratio "$tester_cpu" "$empty_cpu")
ratio_sleeper=$(ratio "$tester_cpu" "$sleeper_cpu")
met=$(awk -v a="$tester_cpu" -v b="$empty_cpu" 'BEGIN { print (b > 0 && a / b <= 1.3) ? "yes" : "**no**" }')
# The main thread alone: the window's own part, beside the empty dialog's one thread.
main_cpu=$(awk '/^thread0=/ { for (i = 1; i <= NF; i++) if ($i ~ /^cpu_per_s=/) { sub(/cpu_per_s=/, "", $i); print $i } }' "$out/idle_tester")
worker_cpu=$(awk -v a="$tester_cpu" -v m="$main_cpu" 'BEGIN { printf "%.6f", a - m }')
ms() { awk -v v="$1" 'BEGIN { printf "%.2f", v * 1000 }'; }

section=$(cat <<MD
<!-- windows-window-begin -->
## Windows window under Wine

\`bench/windows-window.sh\`, $(date -u +%Y-%m-%d), $(wine --version 2>/dev/null), $runs start-ups each,
idle sampled for $idle_s s side by side. Load on the machine: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min).

| Start-up to the identified caption (\`--simulate 1\`, median) | ms |
|---|---|
| Linux: vexlotester (Qt, offscreen) | $linux_ms |
| Windows: vexlotester.exe under Wine (virtual desktop on Xvfb), from before the process is made | $win_ms |

| Idle while connected (\`--simulate 1\`) | CPU ms per s | Wake-ups per s | Threads |
|---|---|---|---|
| vexlotester.exe | $(ms "$tester_cpu") | $(kv "$out/idle_tester" wakeups_per_s) | $(kv "$out/idle_tester" threads) |
| of which the window's thread | $(ms "$main_cpu") | | |
| of which the connection worker (idle: 10 ms pauses) | $(ms "$worker_cpu") | | |
| empty Win32 dialog, the same two timers (10 ms, 2000 ms) | $(ms "$empty_cpu") | $(kv "$out/idle_empty" wakeups_per_s) | $(kv "$out/idle_empty" threads) |
| the same with a thread sleeping 10 ms in a loop | $(ms "$sleeper_cpu") | $(kv "$out/idle_sleeper" wakeups_per_s) | $(kv "$out/idle_sleeper" threads) |
| **ratio** to the empty dialog (goal at most 1.3) | **$ratio_empty** ($met) | | |
| ratio to the empty dialog with the sleeping thread | $ratio_sleeper | | |
| the window's thread to the empty dialog | $(ratio "$main_cpu" "$empty_cpu") | | |

The Windows start-up includes Wine's start of a process (loading the builtin DLLs, joining the
wineserver), which a real Windows does faster; the Linux figure is the program's alone. The idle
figures leave out the wineserver's own work, which delivers every program's timer messages alike.
Under Wine each 10 ms timer tick and each 10 ms pause of a thread goes through the wineserver
(about four and two wake-ups), so the connection worker's idle pauses, which the timers-only
reference lacks, weigh more here than on Linux; the window's own thread costs about what the empty
dialog's does.
<!-- windows-window-end -->
MD
)
results=bench/RESULTS.md
if grep -q '<!-- windows-window-begin -->' "$results"; then
  awk -v section="$section" '
    /<!-- windows-window-begin -->/ { print section; skip = 1; next }
    /<!-- windows-window-end -->/ { skip = 0; next }
    !skip { print }' "$results" >"$results.new"
  mv "$results.new" "$results"
else
  printf '\n%s\n' "$section" >>"$results"
fi
echo "$section"

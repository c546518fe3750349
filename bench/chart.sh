#!/usr/bin/env bash
# The readings chart on a full history (131,072 polls, the ring filled directly): one paint at
# span "All", Save as CSV of all of it, and the tester's idle cost with that chart open beside
# the same tester without it. Writes its section of bench/RESULTS.md (between the chart
# markers) and prints it. Usage: bench/chart.sh [BUILD_DIR] (default build-bench, Release).
# Takes about three minutes once built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
out=$build/bench-out/chart
mkdir -p "$out"

generator=()
if command -v ninja >/dev/null 2>&1 && [[ ! -f $build/CMakeCache.txt ]]; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF \
  -DVEXLO_BUILD_BENCH=ON -DVEXLO_BUILD_UI=ON >/dev/null
cmake --build "$build" -j2 --target vexlo-bench-chart-history vexlo-bench-chart >/dev/null

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$out/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

kv() { awk -F= -v k="$2" '$1 == k { sub(/^[^=]*=/, ""); print; exit }' "$1"; }
yesno() { awk "BEGIN { print ($1) ? \"yes\" : \"**no**\" }"; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "bench/chart.sh: one paint and Save as CSV on a full history" >&2
"$build/bench/vexlo-bench-chart-history" --paints 400 --saves 5 >"$out/history" 2>"$out/stderr"
echo "bench/chart.sh: idle, 3 rounds of 30 s with and without the chart (span All)" >&2
"$build/bench/vexlo-bench-chart" --full-history --span-index 3 --phase 30 --rounds 3 \
  >"$out/idle" 2>>"$out/stderr"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

paint=$(kv "$out/history" paint_cpu_ms)
render=$(kv "$out/history" render_cpu_ms)
save_cpu=$(kv "$out/history" save_cpu_ms)
save_wall=$(kv "$out/history" save_wall_ms)
csv_mb=$(awk -v b="$(kv "$out/history" csv_bytes)" 'BEGIN { printf "%.1f", b / 1e6 }')
summary=$(grep '^poll every' "$out/idle")
without=$(sed -E 's/.*without the chart ([0-9.]+) ms.*/\1/' <<<"$summary")
with=$(sed -E 's/.*with it ([0-9.]+) ms.*/\1/' <<<"$summary")
ratio=$(sed -E 's/.*ratio ([0-9.]+).*/\1/' <<<"$summary")
paints=$(grep '^chart paints' "$out/idle" | sed -E 's/chart paints while open: ([0-9]+) in ([0-9]+) s.*/\1 paints in \2 s/')

section=$(cat <<MD
<!-- chart-begin -->
## The readings chart on a full history

\`bench/chart.sh\`, $(date -u '+%Y-%m-%d %H:%M UTC'): the history's ring filled directly with
$(kv "$out/history" rows) rows (36 hours of polls a second: a crank every 10 minutes, a closed connection
every 4 hours), the chart at span "All", $(kv "$out/history" chart_size) pixels, Qt offscreen. Load average
at start: $load_start; at end: $load_end.

| Figure | Measured | Goal | Met |
|---|---|---|---|
| One paint at span "All" (CPU, median of 20 batches of 20) | $paint ms (the scene's layout alone: $render ms) | under 16 ms (a frame at 60 Hz) | $(yesno "$paint < 16") |
| Idle, tester connected (poll every 2 s), chart open at "All" on the full history, against the same tester without the chart | $with against $without ms CPU/s ($paints) | at most 1.1× | $ratio× ($(yesno "$ratio <= 1.1")) |
| Save as CSV of the full history (CSV made and written through the safe file writer, median of 5) | $save_wall ms wall, $save_cpu ms CPU ($csv_mb MB) | under 1 s | $(yesno "$save_wall < 1000") |

How: \`vexlo-bench-chart-history\` paints the real chart widget over and over (\`repaint()\`) and
takes the process's CPU time; the layout alone is \`Chart::Render\` with fixed text sizes. A paint
reads every row of the span once: it lays the plot out with the numbers (lowest, highest, last)
of the paint before and reads the rows a second time only when the new numbers move an edge of
the plot or a tick. \`vexlo-bench-chart --full-history --span-index 3\` runs the tester on
\`--simulate\` in one process and alternates 30-second phases with the chart open and closed
(closed, open, open, closed, closed, open), so that a drift weighs on both alike. On a long span
a pixel column holds minutes of polls, and new readings are painted once the clock has moved by
a column's time, at most 30 s later (the end of the readings and their return at once): that
is what keeps the open chart's cost near nothing between paints. The paints counted are mostly
the chart's first paint in each open phase (with the window's making); in a long run it adds one
paint each 30 s, about 0.5 ms CPU/s at the paint's cost above (about 1.04×).
<!-- chart-end -->
MD
)
results=bench/RESULTS.md
if grep -q '<!-- chart-begin -->' "$results"; then
  awk -v section="$section" '
    /<!-- chart-begin -->/ { print section; skip = 1; next }
    /<!-- chart-end -->/ { skip = 0; next }
    !skip { print }' "$results" >"$results.new"
  mv "$results.new" "$results"
else
  printf '\n%s\n' "$section" >>"$results"
fi
echo "$section"

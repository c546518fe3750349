#!/usr/bin/env bash
# Spool replay under Wine: N samples spooled by the Linux benchmark (the spool file is the same
# on both systems), taken up by vexlo.exe publish under Wine against Debian's mosquitto on a
# loopback port, timed from its connection to the broker until a subscriber has every one.
# Also the CPU over that time: of the program's process (all threads) and, under Wine, of the
# prefix's wineserver and other Wine processes (bench/wine_cpu.py), per sample; and the size
# of the shipped (stripped) vexlo.exe, when the packages were made.
# Usage: bench/publish_wine.sh [LINUX_BUILD] [WINDOWS_BUILD] [N]   (N default 20000)
#   VEXLO_REPLAY_LINUX=1: the Linux vexlo publish instead, the same way, for the reference.
#   VEXLO_REPLAY_STRACE=DIR: strace -c -f on the program's process (and the wineserver) over
#     the replay, the summaries kept in DIR and their calls per sample printed; the rate of
#     such a run is strace's, not the program's.
#   LINUX_BUILD needs the target vexlo-bench-publish-spool (-DVEXLO_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
win=${2:-build-win}
samples=${3:-20000}
if [[ ${4:-} != --in-prefix ]]; then
  exec scripts/wine-env.sh run "$win" -- "$0" "$linux" "$win" "$samples" --in-prefix
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$linux/bench/vexlo-bench-publish-spool" fill "$work/spool" vexlo-wine "$samples"
echo "spool_bytes=$(stat -c %s "$work/spool/vexlo-wine.spool")"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 0\n' \
  "$port" >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
pids+=($!)
sleep 1
mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -t bench/readings -C "$samples" >/dev/null &
subscriber=$!
pids+=("$subscriber")
sleep 0.5

# The same replay by the Linux vexlo for the reference, or by vexlo.exe under Wine.
if [[ ${VEXLO_REPLAY_LINUX:-} == 1 ]]; then
  command=("$linux/cli/vexlo") spool=$work/spool prefix=linux
else
  command=(wine "$win/cli/vexlo.exe") spool=$(winepath -w "$work/spool") prefix=wine
fi
"${command[@]}" --simulate publish --broker "mqtt://127.0.0.1:$port" --topic vexlo/wine \
  --spool "$spool" --interval 1 >"$work/out" 2>"$work/err" </dev/null &
pids+=($!)
program=${pids[-1]}
until grep -q 'connected to the broker' "$work/err" 2>/dev/null; do
  sleep 0.01
  kill -0 "$program" 2>/dev/null || { echo "vexlo.exe ended:"; cat "$work/err"; exit 1; }
done
connected=$(date +%s%N)
# CPU seconds so far: "PROGRAM WINESERVER OTHER_WINE_PROCESSES".
cpu_now() {
  if [[ $prefix == wine ]]; then
    bench/wine_cpu.py sample "$program"
  else
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f 0 0\n", ($12 + $13) / tick }' \
      "/proc/$program/stat"
  fi
}
cpu_before=$(cpu_now)
tracers=()
if [[ -n ${VEXLO_REPLAY_STRACE:-} ]]; then
  mkdir -p "$VEXLO_REPLAY_STRACE"
  strace -c -f -o "$VEXLO_REPLAY_STRACE/$prefix-program.strace" -p "$program" 2>/dev/null &
  tracers+=($!)
  if [[ $prefix == wine ]]; then
    server=$(pgrep "^wineserver" | while read -r p; do
      tr '\0' '\n' <"/proc/$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$p"; done)
    strace -c -f -o "$VEXLO_REPLAY_STRACE/$prefix-wineserver.strace" -p "$server" 2>/dev/null &
    tracers+=($!)
  fi
fi
if ! timeout 600 tail --pid="$subscriber" -f /dev/null; then echo "not all samples arrived"; exit 1; fi
seconds=$(python3 -c "print(f'{($(date +%s%N) - $connected) / 1e9:.2f}')")
cpu_after=$(cpu_now)
for tracer in "${tracers[@]}"; do kill -INT "$tracer"; wait "$tracer" || true; done
echo "${prefix}_replay_samples=$samples"
echo "${prefix}_replay_seconds=$seconds"
echo "${prefix}_replay_samples_per_s=$(python3 -c "print(round($samples / $seconds))")"
python3 - "$prefix" "$samples" "$cpu_before" "$cpu_after" <<'PY'
import sys
prefix, samples = sys.argv[1], int(sys.argv[2])
before, after = ([float(x) for x in a.split()] for a in sys.argv[3:5])
own, server, others = ((a - b) * 1e6 / samples for b, a in zip(before, after))
print(f"{prefix}_replay_cpu_us_per_sample={own + server + others:.0f}")
if prefix == "wine":
    print(f"{prefix}_replay_cpu_us_per_sample_split=vexlo.exe {own:.0f}, wineserver {server:.0f}, "
          f"other Wine processes {others:.0f}")
PY
if [[ -n ${VEXLO_REPLAY_STRACE:-} ]]; then
  for summary in "$VEXLO_REPLAY_STRACE/$prefix"-*.strace; do
    calls=$(awk '$NF == "total" { print $4 }' "$summary")
    echo "$(basename "$summary" .strace)_syscalls_per_sample=$(python3 -c "print(f'{${calls:-0} / $samples:.1f}')")"
  done
fi
stage=$win/packaging/windows/stage/vexlo.exe
[[ -f $stage ]] && echo "vexlo_exe_stripped_bytes=$(stat -c %s "$stage")"
echo "vexlo_exe_unstripped_bytes=$(stat -c %s "$win/cli/vexlo.exe")"

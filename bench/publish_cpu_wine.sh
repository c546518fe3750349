#!/usr/bin/env bash
# CPU time per sample of `vexlo.exe publish` beside `vexlo.exe monitor` under Wine, measured as
# bench/publish_cpu.sh measures the Linux programs (which it runs first, with the same SAMPLES
# and LINE_TIMING, for the Linux figures of the same run). Both poll a simulated controller
# (the Linux vexlo-sim) behind COM12 every 0.1 s; publish sends to Debian's mosquitto on a
# loopback port. Each command runs for 10 and for 10 + SAMPLES samples; the difference over
# SAMPLES is the cost of a sample without the start-up.
# What is counted (bench/wine_cpu.py): the vexlo.exe process (all its threads), plus what the
# prefix's wineserver and its other Wine processes spent meanwhile, since under Wine much of a
# system call's work is the server's. The simulator and the broker are not counted, as on Linux.
# Usage: [LINE_TIMING=1] [SAMPLES=N] bench/publish_cpu_wine.sh [LINUX_BUILD] [WINDOWS_BUILD]
#   Prints key=value lines: linux_* from bench/publish_cpu.sh, then wine_*.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build}")
win=$(realpath "${2:-build-win}")
if [[ ${3:-} != --in-prefix ]]; then
  bench/publish_cpu.sh "$linux" | sed 's/^/linux_/'
  exec scripts/wine-env.sh run "$win" -- "$0" "$linux" "$win" --in-prefix
fi

readonly kCom=12
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  scripts/wine-env.sh sim-stop "$win" $kCom
  rm -rf "$work"
}
trap cleanup EXIT

timing=(--no-line-timing)
[[ ${LINE_TIMING:-0} == 1 ]] && timing=()
scripts/wine-env.sh sim "$win" $kCom "$linux/sim/vexlo-sim" "${timing[@]}"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{ [[ $(id -u) -eq 0 ]] && echo "user root"; echo "listener $port 127.0.0.1"; echo "allow_anonymous true"; } >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
mkdir -p "$work/spool"
spool=$(winepath -w "$work/spool")
vexlo=(wine "$win/cli/vexlo.exe" --port COM$kCom)

samples=${SAMPLES:-100}
# COMMAND ARGS...: "TOTAL OWN SERVER OTHERS", CPU ms per sample.
per_sample() {
  local short long
  short=$(bench/wine_cpu.py run "$@" --count 10)
  long=$(bench/wine_cpu.py run "$@" --count $((10 + samples)))
  python3 - "$samples" "$short" "$long" <<'PY'
import sys
n = int(sys.argv[1])
short = [float(x) for x in sys.argv[2].split()]
long = [float(x) for x in sys.argv[3].split()]
parts = [(l - s) * 1000 / n for s, l in zip(short, long)]
print(f"{sum(parts):.3f} " + " ".join(f"{p:.3f}" for p in parts))
PY
}
"${vexlo[@]}" monitor --count 1 >/dev/null 2>&1  # the prefix's services up before the first count
read -r monitor monitor_own monitor_server monitor_others < <(
  per_sample "${vexlo[@]}" monitor --interval 0.1 --format csv)
read -r publish publish_own publish_server publish_others < <(
  per_sample "${vexlo[@]}" publish --interval 0.1 --broker "mqtt://127.0.0.1:$port" \
    --topic bench/car --spool "$spool")
echo "wine_monitor_cpu_ms_per_sample=$monitor"
echo "wine_monitor_cpu_ms_per_sample_split=vexlo.exe $monitor_own, wineserver $monitor_server, other Wine processes $monitor_others"
echo "wine_publish_cpu_ms_per_sample=$publish"
echo "wine_publish_cpu_ms_per_sample_split=vexlo.exe $publish_own, wineserver $publish_server, other Wine processes $publish_others"
python3 -c "print(f'wine_publish_over_monitor={$publish / $monitor:.2f}')"

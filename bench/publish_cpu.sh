#!/usr/bin/env bash
# CPU time per sample of `vexlo publish` beside `vexlo monitor`, both polling the same simulated
# controller every 0.1 s, the publisher sending to Debian's mosquitto on a loopback port. Each
# command runs for 10 and for 10 + SAMPLES samples (SAMPLES=100 unless given); the difference,
# over SAMPLES, is the cost of a sample without the start-up (SAMPLES=600 takes in the spool's
# rewrites, one in some 150 samples). The controller answers at once (the tool's own work alone), or with
# LINE_TIMING=1 at 2400 baud as a real one does (a sample then takes about 0.2 s of line).
# Usage: [LINE_TIMING=1] [SAMPLES=N] bench/publish_cpu.sh [BUILD_DIR]     Prints key=value lines.
set -euo pipefail
build=$(realpath "${1:-build}")
vexlo=$build/cli/vexlo
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT

timing=(--no-line-timing)
[[ ${LINE_TIMING:-0} == 1 ]] && timing=()
"$build/sim/vexlo-sim" "${timing[@]}" --link "$work/tty" >"$work/sim.out" &
pids+=($!)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{ [[ $(id -u) -eq 0 ]] && echo "user root"; echo "listener $port 127.0.0.1"; echo "allow_anonymous true"; } >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/sim.out ]] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

# CPU seconds (user + system) of one run.
cpu() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.4f}")
PY
}
samples=${SAMPLES:-100}
per_sample() {  # COMMAND ARGS...: CPU ms per sample
  local short long
  short=$(cpu "$@" --count 10)
  long=$(cpu "$@" --count $((10 + samples)))
  python3 -c "print(f'{($long - $short) * 1000 / $samples:.3f}')"
}
monitor=$(per_sample "$vexlo" --port "$work/tty" monitor --interval 0.1 --format csv)
publish=$(per_sample "$vexlo" --port "$work/tty" publish --interval 0.1 --broker "mqtt://127.0.0.1:$port" \
  --topic bench/car --spool "$work/spool")
echo "monitor_cpu_ms_per_sample=$monitor"
echo "publish_cpu_ms_per_sample=$publish"
python3 -c "print(f'publish_over_monitor={$publish / $monitor:.2f}')"

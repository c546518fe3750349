#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each one for a bounded time.
#   fuzz/run.sh [seconds per fuzzer, default 60]
# VEXLO_FUZZ_BUILD_DIR picks the build folder (default build-fuzz), VEXLO_FUZZ_JOBS the build
# jobs (default 2). The corpus grows in <build>/fuzz/corpus/<name>; crashes are written to
# <build>/fuzz/artifacts/. The exit status is non-zero when any fuzzer found a fault.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || (( seconds == 0 )); then
  echo "usage: $0 [seconds per fuzzer, a positive whole number]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${VEXLO_FUZZ_JOBS:-2}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DVEXLO_BUILD_FUZZ=ON -DVEXLO_BUILD_UI=OFF -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF
cmake --build "$build" --target vexlo_fuzzers -j "$jobs"

mapfile -t fuzzers < <(grep -v '^$' "$build/fuzz/fuzzers.txt")
if (( ${#fuzzers[@]} == 0 )); then
  echo "no fuzz targets" >&2
  exit 1
fi

# As many fuzzers at a time as there are cores (each runs on one); each one's output goes to its
# log, printed whole when it found a fault.
logs=$build/fuzz/logs
mkdir -p "$logs"
running=$(nproc)
for name in "${fuzzers[@]}"; do
  corpus=$build/fuzz/corpus/$name
  artifacts=$build/fuzz/artifacts
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [[ -d $root/fuzz/corpus/$name ]] && seeds=("$root/fuzz/corpus/$name")
  echo "== $name: ${seconds}s =="
  while (( $(jobs -rp | wc -l) >= running )); do wait -n || true; done
  rm -f "$logs/$name.status"
  {
    status=0
    "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$logs/$name.status"
  } &
done
wait
failed=()
for name in "${fuzzers[@]}"; do
  if [[ $(cat "$logs/$name.status" 2>/dev/null) == 0 ]]; then
    grep -E '^(stat::number_of_executed_units|Done)' "$logs/$name.log" | sed "s/^/$name: /" || true
  else
    cat "$logs/$name.log"
    failed+=("$name")
  fi
done

if (( ${#failed[@]} > 0 )); then
  echo "fuzzers that found a fault: ${failed[*]} (inputs in $build/fuzz/artifacts)" >&2
  exit 1
fi
echo "all ${#fuzzers[@]} fuzzers ran ${seconds}s without a fault"

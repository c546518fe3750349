#!/usr/bin/env bash
# The Wine set-up of the Windows build's tests: a private prefix under the build folder whose
# COM1 to COM32 are all defined by us, so that the machine's own serial ports (which Wine
# numbers from the first free COM number, and of which /dev/ttyS0 is the system console) land
# above COM32 and are never opened; a persistent wineserver for that prefix only; and simulated
# controllers (the Linux vexlo-sim) behind chosen COM ports.
#
# Usage: scripts/wine-env.sh COMMAND BUILD_DIR [ARGS...]
#   prepare BUILD_DIR               make the prefix once, check it, start its wineserver
#   stop BUILD_DIR                  end that prefix's wineserver (and the simulators)
#   run BUILD_DIR -- CMD [ARGS...]  prepare, run CMD with the prefix's environment, stop
#   sim BUILD_DIR N VEXLO_SIM [SIMULATOR OPTIONS...]
#                                   start vexlo-sim behind COM N (its pty linked where COM N points)
#   sim-stop BUILD_DIR N            stop the simulator behind COM N
#   env BUILD_DIR                   print the environment for running the programs by hand
set -euo pipefail

readonly kHighestOwnPort=32

command=${1:?command}
build_dir=$(realpath -m "${2:?build folder}")
shift 2 || true

wine_dir=$build_dir/wine
export WINEPREFIX=$wine_dir/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A UTF-8 locale, so that Wine passes file names and command lines beyond ASCII between Linux
# and Windows intact; C.UTF-8 is Wine's en-US with the western code page 1252, as on an English
# Windows, whose ANSI code page holds ä but not 日本. Always there, and Wine's messages stay in
# English for the tests' patterns.
export LC_ALL=C.UTF-8
ports_dir=$wine_dir/ports   # COM N points to $ports_dir/comN, a link made by a simulator
run_dir=$wine_dir/run       # simulators' pids and output

port_target() { echo "$ports_dir/com$1"; }

die() { echo "wine-env: $*" >&2; exit 1; }

# Every COM1..COM32 must point into $ports_dir, and nothing of ours may point at a device of
# the machine. Run before any test opens a port.
check_dosdevices() {
  local n link target
  for n in $(seq 1 $kHighestOwnPort); do
    link=$WINEPREFIX/dosdevices/com$n
    [[ -L $link ]] || die "COM$n is not defined in $WINEPREFIX (dosdevices/com$n is missing)"
    target=$(readlink "$link")
    [[ $target == "$(port_target "$n")" ]] || die "COM$n points to $target, not into $ports_dir"
  done
}

start_server() {
  # Persistent, so that each test does not pay for a server start; its output is thrown
  # away, since it adopts the first pseudo-terminal it opens as its terminal and floods it on
  # a hang-up.
  # A server already running for the prefix makes it fail, which is as good.
  wineserver -p </dev/null >/dev/null 2>&1 || true
}

make_prefix() {
  local reg=$wine_dir/ports.reg n
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX" "$ports_dir" "$run_dir"
  # The ports are written into the registry before the first boot has a chance to number the
  # machine's own ports, then the prefix is booted again so that they take effect.
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for n in $(seq 1 $kHighestOwnPort); do
      printf '"COM%d"="%s"\r\n' "$n" "$(port_target "$n")"
    done
  } >"$reg"
  start_server
  wineboot -i >/dev/null 2>&1 || die "wineboot failed"
  wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1 || die "regedit failed"
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  # Links the first boot made for the machine's ports; the next boot makes them anew, above COM32.
  find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com*' -type l -delete
  start_server
  wine cmd /c exit 0 >/dev/null 2>&1 || die "the prefix does not start"
  touch "$wine_dir/prefix.ok"
}

prepare() {
  mkdir -p "$ports_dir" "$run_dir"
  if [[ ! -f $wine_dir/prefix.ok || ! -d $WINEPREFIX/dosdevices ]]; then
    make_prefix
  else
    start_server
    # Starting the prefix's services (re)makes the port links from the registry.
    wine cmd /c exit 0 >/dev/null 2>&1 || die "the prefix does not start"
  fi
  check_dosdevices
}

stop_sims() {
  local pidfile
  for pidfile in "$run_dir"/sim-*.pid; do
    [[ -f $pidfile ]] || continue
    kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
  done
}

stop() {
  stop_sims
  wineserver -k >/dev/null 2>&1 || true
}

start_sim() {
  local n=${1:?COM number} sim=${2:?path of vexlo-sim}
  shift 2
  (( n >= 1 && n <= kHighestOwnPort )) || die "COM$n is not one of ours"
  mkdir -p "$ports_dir" "$run_dir"
  local link out=$run_dir/sim-$n.out
  link=$(port_target "$n")
  [[ -f $run_dir/sim-$n.pid ]] && kill "$(cat "$run_dir/sim-$n.pid")" 2>/dev/null || true
  rm -f "$link"
  "$sim" --link "$link" "$@" >"$out" 2>&1 </dev/null &
  echo $! >"$run_dir/sim-$n.pid"
  for _ in $(seq 1 200); do
    [[ -L $link ]] && return 0
    sleep 0.05
  done
  die "vexlo-sim did not come up behind COM$n: $(cat "$out")"
}

stop_sim() {
  local n=${1:?COM number}
  local pidfile=$run_dir/sim-$n.pid
  if [[ -f $pidfile ]]; then
    kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
  fi
  rm -f "$(port_target "$n")"
}

# Where the system allows a private mount namespace (root), the machine's serial device nodes
# are hidden behind /dev/null in it, so that not even Wine's own port detection touches them.
masked() {
  if [[ ${VEXLO_WINE_MASKED:-} != 1 && $(id -u) -eq 0 ]] && command -v unshare >/dev/null &&
     unshare --mount --propagation private true 2>/dev/null; then
    VEXLO_WINE_MASKED=1 exec unshare --mount --propagation private "$0" "$@"
  fi
  if [[ ${VEXLO_WINE_MASKED:-} == 1 ]]; then
    local node
    for node in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
      [[ -e $node ]] && mount --bind /dev/null "$node"
    done
  fi
  return 0
}

case $command in
  prepare) prepare ;;
  stop) stop ;;
  run)
    [[ ${1:-} == -- ]] && shift
    (( $# > 0 )) || die "run: no command"
    masked run "$build_dir" -- "$@"
    prepare
    status=0
    "$@" || status=$?
    stop
    exit $status
    ;;
  sim) start_sim "$@" ;;
  sim-stop) stop_sim "$@" ;;
  env)
    echo "export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LC_ALL=C.UTF-8"
    ;;
  *) die "unknown command '$command'" ;;
esac

#!/usr/bin/env bash
# Checks the Windows installer and zip in dist/ as a user would get them, under Wine, in a fresh
# private prefix under build-check-win (scripts/wine-env.sh: COM1 to COM32 are ours, so that no
# port of this machine is opened): the installer runs silently; the installed vexlo.exe prints
# its version and identifies the simulated controller behind COM12; the Start-menu shortcuts
# and the "Apps & features" entry are there and point where they should; the silent uninstaller
# takes the programs, the shortcuts and the entry away again. The zip holds the programs and
# the README, and its vexlo.exe runs. The component "Fleet telemetry service" is not installed by
# default; with /SERVICE it is: the service vexlo-publish (started by hand, LocalSystem), its event
# source and a commented publish.conf, which an update keeps; sc start and sc stop run it to a clean
# stop, publishing against a mosquitto of the check's own on a loopback port (readings at the
# broker, "offline" at the stop, and the times from sc start to the first reading and from sc stop
# to stopped); a password file that others may read is refused; the uninstaller removes the service and its event source
# and keeps the settings, the password file and the spool.
# Usage: scripts/check-windows-installer.sh [VEXLO_SIM]   (after scripts/release.sh)
#   VEXLO_SIM: the Linux simulator behind COM12, default build-release/sim/vexlo-sim.

# ok never fails, so "CONDITION && ok ... || fail ..." below is an if-then-else.
# shellcheck disable=SC2015
set -euo pipefail
cd "$(dirname "$0")/.."
check_dir=build-check-win

if [[ ${1:-} != --in-prefix ]]; then
  sim=$(realpath -m "${1:-build-release/sim/vexlo-sim}")
  [[ -x $sim ]] || { echo "No Linux vexlo-sim at $sim: run scripts/release.sh first" >&2; exit 1; }
  # A fresh prefix each time: the installer meets a machine it has never been on.
  rm -rf "$check_dir"
  exec scripts/wine-env.sh run "$check_dir" -- "$0" --in-prefix "$sim"
fi
sim=$2

# From here on, Wine runs in the prepared prefix. Wine would mirror the Start-menu shortcuts
# into this machine's own desktop menu; it must not.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
readonly kInstallDir='C:\Program Files\VexloTester'
readonly kStartMenu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'
readonly kUninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VexloTester'
readonly kUninstallSeconds=120
work=$(realpath "$check_dir")/work
mkdir -p "$work"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
fatal() { echo "FAIL: $*"; echo "the check stops here"; exit 1; }
unix_path() { winepath -u "$1" 2>/dev/null; }

# Runs a Windows program; its output (Windows line ends taken off) in $out, status in $status.
# A program that hangs (a message box nobody can see) is stopped after two minutes.
run() {
  status=0
  timeout 120 wine "$@" >"$work/out" 2>&1 </dev/null || status=$?
  out=$(tr -d '\r' <"$work/out")
}

# expect NAME PATTERN: the last run() ended with status 0 and printed PATTERN.
expect() {
  if [[ $status -eq 0 ]] && grep -qF -- "$2" <<<"$out"; then ok "$1"; else
    fail "$1: status $status, wanted '$2' in:"; echo "$out" | sed 's/^/  /'
  fi
}

# The registry values under the uninstall key, as NAME=VALUE lines (REG_DWORD in hex).
reg_values() {
  wine reg query "$kUninstallKey" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    \([A-Za-z]*\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p'
}

# The fields of a shell link (.lnk) as NAME=VALUE lines: target, workdir, args, icon.
read_link() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos, fields = 0x4C, {}
if flags & 0x01:  # a target ID list, which this check does not need
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
if flags & 0x02:  # link info: the target's local path
    size, header, info_flags, _, base = struct.unpack_from("<5I", data, pos)
    if info_flags & 1:
        end = data.index(b"\0", pos + base)
        fields["target"] = data[pos + base:end].decode("latin-1")
    pos += size
unicode = flags & 0x80
for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, pos)[0]
        width = 2 if unicode else 1
        raw = data[pos + 2:pos + 2 + count * width]
        fields[name] = raw.decode("utf-16-le" if unicode else "latin-1")
        pos += 2 + count * width
for name, value in fields.items():
    print(f"{name}={value}")
EOF
}

# Whether the uninstaller's copy in the temporary folder (NSIS runs the uninstaller from there,
# so that it can delete itself; the command returns at once) still runs in this prefix.
uninstaller_running() {
  local cmdline
  for cmdline in $(grep -lsaE '~nsu[^\\]*\.tmp\\Un[^\\]*\.exe' /proc/[0-9]*/cmdline); do
    grep -qsazxF "WINEPREFIX=$WINEPREFIX" "${cmdline%/cmdline}/environ" && return 0
  done
  return 1
}

setup=$(ls dist/vexlotester-*-win64-setup.exe 2>/dev/null) || fatal "no installer in dist/"
zip=$(ls dist/vexlotester-*-win64.zip 2>/dev/null) || fatal "no zip in dist/"
version=${setup#dist/vexlotester-}
version=${version%-win64-setup.exe}
echo "== $setup, $zip (version $version) =="

echo "== the zip =="
# What the zip holds is what the installer must install too.
mapfile -t zipped < <(unzip -Z1 "$zip" | grep -v '/$')
root=vexlotester-$version-win64
programs=()
for f in "${zipped[@]}"; do
  if [[ $f != "$root"/* ]]; then fail "$f is outside the folder $root/"; fi
  if [[ $f == *.exe ]]; then programs+=("${f##*/}"); fi
done
[[ " ${zipped[*]} " == *" $root/vexlo.exe "* ]] && ok "the zip holds vexlo.exe" || fail "no vexlo.exe in the zip"
[[ " ${zipped[*]} " == *" $root/README.txt "* ]] && ok "the zip holds README.txt" || fail "no README.txt in the zip"
unzip -q -o "$zip" -d "$work/zip"
run "$work/zip/$root/vexlo.exe" --version
expect "vexlo.exe --version from the zip" "vexlo $version"
with_tester=0
if [[ " ${programs[*]} " == *" vexlotester.exe "* ]]; then with_tester=1; fi
echo "programs: ${programs[*]}"

echo "== silent install =="
run "$(winepath -w "$setup")" /S
[[ $status -eq 0 ]] && ok "setup /S ended with status 0" || fatal "setup /S ended with status $status: $out"
install_dir=$(unix_path "$kInstallDir")
for f in "${programs[@]}" README.txt uninstall.exe; do
  [[ -f $install_dir/$f ]] && ok "installed $f" || fail "$kInstallDir\\$f is missing"
done

run "$kInstallDir\\vexlo.exe" --version
expect "installed vexlo.exe --version" "vexlo $version"
if (( with_tester )); then
  run "$kInstallDir\\vexlotester.exe" --version
  expect "installed vexlotester.exe --version" "Vexlo Tester $version"
fi
scripts/wine-env.sh sim "$check_dir" 12 "$sim"
run "$kInstallDir\\vexlo.exe" --port 12 identify
expect "installed vexlo.exe --port 12 identify" $'COM12\tVexloSim'
scripts/wine-env.sh sim-stop "$check_dir" 12

echo "== Start menu =="
start_menu=$(unix_path "$kStartMenu")
links=("Vexlo command line.lnk")
if (( with_tester )); then links+=("VexloTester.lnk"); fi
for link in "${links[@]}"; do
  if [[ ! -f $start_menu/$link ]]; then fail "no shortcut $link"; continue; fi
  declare -A lnk=()
  while IFS='=' read -r k v; do lnk[$k]=$v; done < <(read_link "$start_menu/$link")
  icon=${lnk[icon]:-${lnk[target]:-}}
  [[ -n $icon && -f $(unix_path "$icon") ]] && ok "$link has an icon that is there ($icon)" ||
    fail "$link: icon '${icon}' is not there"
  case $link in
    VexloTester.lnk)
      [[ ${lnk[target]:-} == "$kInstallDir\\vexlotester.exe" ]] && ok "$link starts vexlotester.exe" ||
        fail "$link starts '${lnk[target]:-}'" ;;
    *)
      # The shortcut's command, run as cmd would run it from the shortcut, with /c for /k so
      # that it ends: vexlo must be found and show its help.
      args=${lnk[args]:-}
      args=${args/#\/s \/k /\/s \/c }
      # A batch file would expand %NAME% itself; the prompt's cmd is to do that.
      printf '@"%s" %s\r\n' "${lnk[target]:-}" "${args//%/%%}" >"$work/link.bat"
      run cmd /c "$(winepath -w "$work/link.bat")"
      expect "$link opens a prompt where vexlo runs" "Usage: vexlo"
      ;;
  esac
  unset lnk
done

echo "== Apps & features =="
declare -A reg=()
while IFS='=' read -r k v; do reg[$k]=$v; done < <(reg_values)
uninstall_cmd="\"$kInstallDir\\uninstall.exe\""
installed_kib=$(find "$install_dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }')
if (( with_tester )); then display_icon="$kInstallDir\\vexlotester.exe,0"; else display_icon="$kInstallDir\\vexlotester.ico"; fi
declare -A want=(
  [DisplayName]=VexloTester [DisplayVersion]=$version [Publisher]=Vexlo
  [DisplayIcon]=$display_icon [InstallLocation]=$kInstallDir
  [UninstallString]=$uninstall_cmd [QuietUninstallString]="$uninstall_cmd /S"
  [NoModify]=0x1 [NoRepair]=0x1)
for name in DisplayName DisplayVersion Publisher DisplayIcon InstallLocation UninstallString \
            QuietUninstallString NoModify NoRepair; do
  [[ ${reg[$name]:-} == "${want[$name]}" ]] && ok "$name = ${want[$name]}" ||
    fail "$name is '${reg[$name]:-}', not '${want[$name]}'"
done
estimated=$(( ${reg[EstimatedSize]:-0} ))
# In KiB; the installer rounds each file down.
(( estimated > 0 && estimated <= installed_kib && estimated + 8 >= installed_kib )) &&
  ok "EstimatedSize = $estimated KiB (the files: $installed_kib KiB)" ||
  fail "EstimatedSize is $estimated KiB, the files take $installed_kib KiB"

echo "== the telemetry service =="
readonly kServiceKey='HKLM\System\CurrentControlSet\Services\vexlo-publish'
readonly kEventSourceKey='HKLM\System\CurrentControlSet\Services\EventLog\Application\vexlo-publish'
readonly kServiceData='C:\ProgramData\Vexlo'
# Wine's sc takes about a second for each query on a busy machine; the waits are bounds only.
readonly kServiceSeconds=120
service_data=$(unix_path "$kServiceData")

# reg_value KEY NAME: the value as reg prints it (REG_DWORD in hex); empty when there is none.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^    $2    REG_[A-Z_]*    \(.*\)\$/\1/p"
}
# The service's state, exit code and own exit code as sc query prints them: "RUNNING 0 0".
service_status() {
  wine sc query vexlo-publish 2>/dev/null | tr -d '\r' | awk '
    /STATE/ { state = $4 } /WIN32_EXIT_CODE/ { win32 = $3 } /SERVICE_EXIT_CODE/ { own = $3 }
    END { print state, win32, own }'
}
# wait_service STATE: polls until sc query shows STATE; the time it took in ms in $waited.
wait_service() {
  local started now
  started=$(date +%s%N)
  while :; do
    read -r state win32 own < <(service_status)
    now=$(date +%s%N)
    waited=$(( (now - started) / 1000000 ))
    [[ $state == "$1" ]] && return 0
    (( waited < kServiceSeconds * 1000 )) || return 1
    sleep 0.2
  done
}
log_has() { grep -qF -- "$1" "$service_data/publish.log" 2>/dev/null; }

if wine reg query "$kServiceKey" >/dev/null 2>&1; then fail "the install without /SERVICE set up the service"; else
  ok "the service is not installed by default"; fi

run "$(winepath -w "$setup")" /S /SERVICE
[[ $status -eq 0 ]] && ok "setup /S /SERVICE ended with status 0" || fatal "setup /S /SERVICE ended with status $status: $out"
declare -A want=(
  [ImagePath]="\"$kInstallDir\\vexlo.exe\" service run" [Start]=0x3 [ObjectName]=LocalSystem
  [DisplayName]="Vexlo publish")
for name in ImagePath Start ObjectName DisplayName; do
  value=$(reg_value "$kServiceKey" "$name")
  [[ $value == "${want[$name]}" ]] && ok "service $name = $value" || fail "service $name is '$value', not '${want[$name]}'"
done
value=$(reg_value "$kEventSourceKey" EventMessageFile)
[[ $value == "$kInstallDir\\vexlo.exe" ]] && ok "the event source's messages are vexlo.exe's" ||
  fail "the event source's EventMessageFile is '$value'"
if [[ -n $(reg_value "$kServiceKey" FailureActions) ]]; then ok "the restarts after a failure are set"; else
  echo "note: this service manager keeps no restarts after a failure (Wine's); not checked here"; fi
conf=$service_data/publish.conf
if [[ -f $conf ]] && ! tr -d '\r' <"$conf" | grep -qv '^\(#.*\)\?$' && grep -q $'\r$' "$conf"; then
  ok "publish.conf is there, commented, with CRLF line ends"
else fail "publish.conf is missing or sets something"; fi
[[ -f $service_data/publish.password && ! -s $service_data/publish.password ]] &&
  ok "an empty publish.password is there" || fail "no empty publish.password"
[[ -d $service_data/spool ]] && ok "the spool folder is there" || fail "no spool folder"

# An update: the service is kept (the component stays chosen), and so are the user's settings.
printf '# the user was here\r\n' >>"$conf"
run "$(winepath -w "$setup")" /S
[[ $status -eq 0 ]] && ok "the update (setup /S) ended with status 0" || fail "the update ended with status $status: $out"
grep -q 'the user was here' "$conf" && ok "the update kept publish.conf" || fail "the update wrote over publish.conf"
[[ -n $(reg_value "$kServiceKey" ImagePath) ]] && ok "the update kept the service" || fail "the update lost the service"

# publish itself as the service, against a broker of the check's own on a free loopback port,
# with the simulated controller behind COM12.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
broker=$!
# Until it listens (a bound only).
python3 - "$port" <<'EOF_PY'
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()
        break
    except OSError:
        time.sleep(0.1)
EOF_PY
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'vexlo/check/#' -v >"$work/messages" 2>&1 &
subscriber=$!
scripts/wine-env.sh sim "$check_dir" 12 "$sim"
printf 'port = 12\r\nbroker = mqtt://127.0.0.1:%s\r\ntopic = vexlo/check\r\ninterval = 0.5\r\n' "$port" >"$conf"
started=$(date +%s%N)
wine sc start vexlo-publish >/dev/null 2>&1
if wait_service RUNNING; then ok "sc start: running after $waited ms"; else fail "sc start: not running but $state"; fi
until grep -q '^vexlo/check/readings ' "$work/messages" || (( ($(date +%s%N) - started) / 1000000000 > kServiceSeconds )); do
  sleep 0.1
done
grep -q '^vexlo/check/readings ' "$work/messages" &&
  ok "readings at the broker $(( ($(date +%s%N) - started) / 1000000 )) ms after sc start" || fail "no readings at the broker"
stopping=$(date +%s%N)
wine sc stop vexlo-publish >/dev/null 2>&1
if wait_service STOPPED; then ok "sc stop: stopped $(( ($(date +%s%N) - stopping) / 1000000 )) ms after sc stop"; else
  fail "sc stop: not stopped but $state"; fi
[[ $win32 == 0 && $own == 0 ]] && ok "a clean stop (exit codes 0)" || fail "the stop reported $win32/$own"
for _ in $(seq 50); do
  [[ $(grep '^vexlo/check/status ' "$work/messages" | tail -n 1) == "vexlo/check/status offline" ]] && break
  sleep 0.1
done
[[ $(grep '^vexlo/check/status ' "$work/messages" | tail -n 1) == "vexlo/check/status offline" ]] &&
  ok "\"offline\" at the stop" || fail "the last status is not offline: $(grep '^vexlo/check/status ' "$work/messages" | tail -n 1)"
for line in "info: started" "stopping: asked to by the service manager" "info: stopped"; do
  log_has "$line" && ok "publish.log: $line" || fail "publish.log lacks '$line'"
done
kill "$subscriber" "$broker" 2>/dev/null || true
wait "$subscriber" "$broker" 2>/dev/null || true
scripts/wine-env.sh sim-stop "$check_dir" 12

# Wine gives every file an access list that lets Everyone read it, so a password is refused
# here as one that others may read is on Windows (the access list itself is checked
# in-process, tests/win32/ServiceTest.cpp).
printf 'not-for-the-log\r\n' >"$service_data/publish.password"
wine sc start vexlo-publish >/dev/null 2>&1
wait_service STOPPED && [[ $own == 1 ]] && ok "a password others may read: the service does not start (exit code $own)" ||
  fail "a password others may read: $state, exit code $own"
log_has "others may read the password in it" && log_has "icacls" && ok "the refusal says how to fix it" ||
  fail "no refusal with its remedy in publish.log"
grep -q 'not-for-the-log' "$service_data/publish.log" && fail "the password is in publish.log" ||
  ok "the password is not in publish.log"
: >"$service_data/publish.password"
[[ -f $service_data/publish.log ]] && echo "publish.log:" && tr -d '\r' <"$service_data/publish.log" | sed 's/^/  /'

echo "== silent uninstall =="
# As "Apps & features" runs it: the quiet uninstall command from the registry.
quiet=${reg[QuietUninstallString]:-}
[[ $quiet =~ ^\"([^\"]+)\"\ (.*)$ ]] || fatal "QuietUninstallString '$quiet' is not \"PROGRAM\" ARGS"
# shellcheck disable=SC2086 # the arguments, split as the command line splits them
run "${BASH_REMATCH[1]}" ${BASH_REMATCH[2]}
[[ $status -eq 0 ]] && ok "the uninstaller started" || fail "the uninstaller ended with status $status: $out"
started=$(date +%s%N)
for _ in $(seq $((kUninstallSeconds * 10))); do
  uninstaller_running || break
  sleep 0.1
done
uninstaller_running && fatal "the uninstaller still runs after $kUninstallSeconds s"
echo "the uninstaller's copy ended $(( ($(date +%s%N) - started) / 1000000 )) ms after the command returned"
[[ ! -e $install_dir ]] && ok "the program folder is gone" ||
  { fail "the program folder is still there:"; find "$install_dir" | sed 's/^/  /'; }
for link in "${links[@]}"; do
  [[ ! -e $start_menu/$link ]] && ok "the shortcut $link is gone" || fail "the shortcut $link is still there"
done
if wine reg query "$kUninstallKey" >/dev/null 2>&1; then fail "the Apps & features entry is still there"; else
  ok "the Apps & features entry is gone"; fi
if wine reg query "$kServiceKey" >/dev/null 2>&1; then fail "the service is still there"; else
  ok "the service is gone"; fi
if wine reg query "$kEventSourceKey" >/dev/null 2>&1; then fail "the event source is still there"; else
  ok "the event source is gone"; fi
for kept in publish.conf publish.password spool; do
  [[ -e $service_data/$kept ]] && ok "the silent uninstall kept $kept" || fail "the uninstall took $kept"
done

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "Windows installer: installed silently, used, and uninstalled silently without trace (but the service's settings)"

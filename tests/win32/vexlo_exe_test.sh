#!/usr/bin/env bash
# vexlo.exe end to end under Wine: every device command against the simulated controller on
# COM12, a port without a device (COM20), a controller that hangs up (COM13), --simulate, the
# files that dump writes, file names beyond ASCII, fleet and rollout against a broker of its own,
# and load and dump on several controllers at once (COM12 to COM14).
# Run by ctest with the prefix of scripts/wine-env.sh.
# Usage: vexlo_exe_test.sh VEXLO_EXE WORK_DIR
set -uo pipefail

exe=${1:?vexlo.exe}
work=${2:?work folder}
rm -rf "$work" && mkdir -p "$work"
failures=0

# Runs vexlo.exe; its output (Windows line ends taken off) in $out, stderr in $err, status in $status.
vexlo() {
  wine "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}

# check NAME EXPECTED_STATUS PATTERN_IN_OUTPUT_OR_STDERR
check() {
  local name=$1 want=$2 pattern=$3
  if [[ $status -ne $want ]] || ! grep -qF -- "$pattern" <<<"$out"$'\n'"$err"; then
    echo "FAIL: $name: status $status (expected $want), wanted '$pattern'"
    echo "  stdout: $out"
    echo "  stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

vexlo --port 12 identify
check "identify on COM12" 0 $'COM12\tVexloSim v1.0.0'
vexlo --port COM12 get thump
check "get, port given as COM12" 0 $'THUMP Timeout\t3000\t[ms]\t01 2C'
vexlo --port '\\.\COM12' get thump
check "get, port given as \\\\.\\COM12" 0 $'THUMP Timeout\t3000'
vexlo --port 12 set thump 2500
check "set" 0 $'THUMP Timeout\t2500'
vexlo --port 12 get thump
check "get after set" 0 $'THUMP Timeout\t2500'

# The safe writer's temporary files (GetTempFileNameW with the prefix "vx") left in the folder.
temporaries() { find "$work" -name 'vx*.tmp'; }

settings=$work/settings.txt
echo "left alone" >"$settings"
vexlo --port 12 dump "$(winepath -w "$settings")"
check "dump to an existing file" 0 ""
if grep -q '^THUMP Timeout = 2500' "$settings" && ! grep -q "left alone" "$settings" &&
   [[ -z $(temporaries) ]]; then
  echo "ok: dump replaced the file whole"
else
  echo "FAIL: dump did not replace the file whole"; cat "$settings"; failures=$((failures + 1))
fi
sed -i 's/^THUMP Timeout = .*/THUMP Timeout = 3000/' "$settings"
vexlo --port 12 load "$(winepath -w "$settings")"
check "load writes what differs" 0 $'THUMP Timeout\t2500\t3000'

# A folder where the file would go: the dump fails and the folder stays as it was.
folder=$work/folder.txt
mkdir -p "$folder" && echo "keep me" >"$folder/inside"
vexlo --port 12 dump "$(winepath -w "$folder")"
check "dump onto a folder fails" 1 "folder.txt: "
if [[ -d $folder && $(cat "$folder/inside") == "keep me" && -z $(temporaries) ]]; then
  echo "ok: the folder is unchanged and no temporary file is left"
else
  echo "FAIL: the folder changed or a temporary file was left"; failures=$((failures + 1))
fi

vexlo --port 20 identify
check "a port without a device" 3 "COM20 open failed!"
vexlo --port 13 get --all
check "a controller that hangs up" 4 "Device not responding (timeout)!"
vexlo --simulate identify
check "--simulate" 0 $'COM1\tVexloSim v1.0.0'
vexlo --simulate --highest 5 get thump
check "--simulate with a scan" 0 $'THUMP Timeout\t3000'
vexlo simulate
check "simulate is for Linux, not in this build" 10 "runs only on Linux"
vexlo --port x identify
check "a wrong port text" 2 "Wrong port!"
# publish is in the build: its options are read as on Linux.
vexlo --simulate publish
check "publish without a broker" 2 "give the broker"
# --config as the service gives it: the file's settings (CRLF line ends, as Notepad writes
# them) are read, and the command line overrides them.
conf=$work/publish.conf
printf 'broker = mqtt://127.0.0.1:1\r\nuser = car1\r\n' >"$conf"
vexlo publish --config "$(winepath -w "$conf")"
check "publish takes --config" 2 "--user car1 needs a password"
vexlo publish --config "$(winepath -w "$conf")" --user car2
check "the command line overrides the file" 2 "--user car2 needs a password"
printf 'broker = ftp://example\r\n' >"$conf"
vexlo publish --config "$(winepath -w "$conf")"
check "a wrong setting names the file and its line" 2 "publish.conf:1: invalid --broker 'ftp://example'"
# A password that others may read is not used: Wine gives every file an access list that lets
# Everyone read it, so every password file is refused here, with the command that fixes it.
printf 'not-for-the-output\r\n' >"$work/password"
printf 'broker = mqtt://127.0.0.1:1\r\nuser = car1\r\npassword-file = %s\r\n' \
  "$(winepath -w "$work/password")" >"$conf"
vexlo publish --config "$(winepath -w "$conf")"
check "a password file others may read is refused" 1 "others may read the password in it"
check "the refusal says how to fix it" 1 "icacls"
if grep -q 'not-for-the-output' <<<"$out$err"; then
  echo "FAIL: the password is in the output"; failures=$((failures + 1))
fi
# The service hands the password over in the environment: publish takes it from there and goes
# on to the spool (a file where the folder would be).
touch "$work/not-a-folder"
VEXLO_MQTT_PASSWORD=secret vexlo publish --broker mqtt://127.0.0.1:1 --user car1 \
  --spool "$(winepath -w "$work/not-a-folder")"
check "the password from \$VEXLO_MQTT_PASSWORD" 1 "cannot make the spool folder"
# The service's entry is the service manager's; from a prompt it says what to run instead.
vexlo service run
check "service run from a prompt" 2 'vexlo publish --config "C:\ProgramData\Vexlo\publish.conf"'
vexlo service frob
check "an unknown service action" 2 "unknown service action 'frob'"

# Windows' help says what is true on Windows: no device paths, signals or XDG folders of Linux.
for help in --help "publish --help" "service --help"; do
  read -ra words <<<"$help"
  vexlo "${words[@]}"
  if [[ $status -eq 0 ]] && ! grep -qE '/dev/|SIGTERM|XDG_|pseudo-terminal|\$VEXLO' <<<"$out"; then
    echo "ok: vexlo $help speaks of Windows"
  else
    echo "FAIL: vexlo $help: status $status or Linux words: $(grep -E '/dev/|SIGTERM|XDG_|pseudo-terminal|\$VEXLO' <<<"$out")"
    failures=$((failures + 1))
  fi
done
vexlo --port 'COM' identify
check "Wrong port! names Windows' device names" 2 'its device name such as \\.\COM12'
vexlo service remove
check "service remove without a service says so" 1 "there is no service vexlo-publish to remove"

# File names beyond ASCII, under Wine's western code page (1252, scripts/wine-env.sh), which
# holds ä and ü but not 日本: each name must reach the file as typed, and each message must show
# it as typed (UTF-8 in a file).
wide=$work/wide
mkdir -p "$wide/Jürgen" "$wide/日本/ca folder"
wwide=$(winepath -w "$wide")
printf 'THUMP Timeout = 2750\r\n' >"$wide/日本/settings.txt"
printf 'broker = mqtt://127.0.0.1:1\r\ncolour = red\r\n' >"$wide/日本/publish.conf"
printf '\xEF\xBB\xBFbroker = ftp://b # the broker\r\n' >"$wide/Jürgen/bom.conf"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=t \
  -keyout "$wide/Jürgen/ca.key" -out "$wide/Jürgen/ca.pem" 2>/dev/null
echo "no certificate" >"$wide/日本/bad.pem"
# Each case: name|status|arguments, separated by ';'|what the output holds.
away="--simulate;publish;--broker;mqtt://127.0.0.1:1;--count;1"
tls="--simulate;publish;--broker;mqtts://127.0.0.1:1;--count;1"
beyond_ascii=(
  "dump to bäckup.txt|0|--port;12;dump;$wwide\\bäckup.txt"
  "dump into the existing folder Jürgen|0|--port;12;dump;$wwide\\Jürgen\\backup.txt"
  "dump into a folder 日本 that is not there|1|--port;12;dump;$wwide\\日本\\none\\x.txt|日本\\none\\x.txt"
  "load from the folder 日本|0|--port;12;load;$wwide\\日本\\settings.txt;--dry-run|THUMP Timeout"
  "--config in 日本, its problem with its line|2|publish;--config;$wwide\\日本\\publish.conf|日本\\publish.conf:2: unknown key 'colour'"
  "--config from Notepad: a byte-order mark and a comment|2|publish;--config;$wwide\\Jürgen\\bom.conf|bom.conf:1: invalid --broker 'ftp://b'"
  "--spool Spööl Ordner ñ is made as named|14|$away;--spool;$wwide\\Spööl Ordner ñ"
  "--cafile in Jürgen is read|14|$tls;--spool;$wwide\\tls;--cafile;$wwide\\Jürgen\\ca.pem"
  "--cafile in 日本 that holds no certificate|1|$tls;--cafile;$wwide\\日本\\bad.pem|日本\\bad.pem"
  "--cafile that is a folder|1|$tls;--cafile;$wwide\\日本\\ca folder|日本\\ca folder: is a folder, not a file"
  "--cafile that is not there|1|$tls;--cafile;$wwide\\日本\\none.pem|日本\\none.pem: File not found"
  "a spool on a drive that is not there|1|$away;--spool;Q:\\vexlo\\spool|Q:\\vexlo\\spool: Path not found"
  "a topic with ü|14|$away;--spool;$wwide\\topic;--topic;vexlo/Müller"
)
for entry in "${beyond_ascii[@]}"; do
  IFS='|' read -ra fields <<<"$entry"
  IFS=';' read -ra args <<<"${fields[2]}"
  vexlo "${args[@]}"
  check "${fields[0]}" "${fields[1]}" "${fields[3]:-}"
done
expect_file() {
  if [[ -e $1 ]]; then echo "ok: $2"; else echo "FAIL: $2: $1 is missing"; ls -R "$wide"; failures=$((failures + 1)); fi
}
expect_file "$wide/bäckup.txt" "dump wrote bäckup.txt as named"
expect_file "$wide/Jürgen/backup.txt" "dump wrote into Jürgen"
expect_file "$wide/Spööl Ordner ñ" "the spool folder has the name typed"
if [[ -n $(ls "$wide/Spööl Ordner ñ") ]]; then echo "ok: the spool is in it"; else echo "FAIL: the spool is not in the folder named"; failures=$((failures + 1)); fi
# Output to a file has LF line ends, as on Linux.
wine "$exe" list >"$work/out" 2>/dev/null </dev/null
if [[ -s $work/out ]] && ! grep -q $'\r' "$work/out"; then
  echo "ok: redirected output has LF line ends"
else
  echo "FAIL: redirected output has CR in it or is empty"; failures=$((failures + 1))
fi

# fleet against a broker of its own (Debian's mosquitto on a free loopback port, a
# configuration of the test's), its vehicles made as retained messages: car1 online, car2
# offline with another THUMP Timeout. Each case: name|status|arguments, separated by ';'|what
# the output holds.
fleet_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$fleet_port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
mosquitto_pid=$!
retain() {
  local i
  for i in $(seq 1 50); do
    mosquitto_pub -h 127.0.0.1 -p "$fleet_port" -r -q 1 -t "$1" -m "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: the test's broker does not take $1"; failures=$((failures + 1))
}
retain vexlo/car1/status online
retain vexlo/car1/controller online
retain vexlo/car1/settings '[{"name":"THUMP Timeout","value":"3000","unit":"ms"}]'
retain vexlo/car1/last '{"time":"2026-12-18T09:00:00.000+00:00","vin":13.8,"ign":13.7,"rail_5v":5.0,"rail_3v3":3.3}'
retain vexlo/car2/status offline
retain vexlo/car2/settings '[{"name":"THUMP Timeout","value":"2500","unit":"ms"}]'
printf '\xEF\xBB\xBFTHUMP Timeout = 3000\r\n' >"$wide/日本/profile.txt"
broker="fleet;--broker;mqtt://127.0.0.1:$fleet_port"
fleet_cases=(
  "fleet: the table, car2 offline needs a visit|11|$broker|$(printf 'car1\tno state, settings\tonline\tonline\t\t2026-12-18T09:00:00.000+00:00\t13.80')|$(printf 'car2\toffline, no state, settings\toffline')"
  "fleet: json|11|$broker;--format;json|\"name\":\"car1\""
  "fleet: the differences from the majority|11|$broker;--differences|$(printf 'car2\tTHUMP Timeout\t2500\ttie: 2500 | 3000')"
  "fleet: a profile in 日本 from Notepad|11|$broker;--profile;$wwide\\日本\\profile.txt;--differences|$(printf 'car2\tTHUMP Timeout\t2500\t3000')"
  "fleet: a profile that is not there|1|$broker;--profile;$wwide\\日本\\none.txt|日本\\none.txt"
  "fleet: a broker where nothing listens|1|fleet;--broker;mqtt://127.0.0.1:1|cannot reach the broker"
)
for entry in "${fleet_cases[@]}"; do
  IFS='|' read -ra fields <<<"$entry"
  IFS=';' read -ra args <<<"${fields[2]}"
  vexlo "${args[@]}"
  for pattern in "${fields[@]:3}"; do
    check "${fields[0]}" "${fields[1]}" "$pattern"
  done
done
vexlo fleet --broker "mqtt://127.0.0.1:$fleet_port" --differences --profile "$wwide\\日本\\profile.txt"
if [[ $(grep -c . <<<"$out") -eq 1 ]]; then
  echo "ok: car1, which holds the profile, has no difference"
else
  echo "FAIL: car1 is among the differences: $out"; failures=$((failures + 1))
fi
# rollout on the same broker: a key made in 日本, then the plan, which leaves car1 out (it takes
# no profiles) and car2 (offline), and the status of a rollout that never ran.
rollout_cases=(
  "rollout keygen in 日本|0|rollout;keygen;$wwide\\日本\\operator.pem|SHA256:"
  "rollout keygen writes over no file|1|rollout;keygen;$wwide\\日本\\operator.pem|keygen writes over no file"
  "rollout plan: each vehicle left out with its reason|0|rollout;plan;--broker;mqtt://127.0.0.1:$fleet_port;--profile;$wwide\\日本\\profile.txt;--signing-key;$wwide\\日本\\operator.pem.pub;--format;tsv|$(printf 'car1\t\tleft out')|does not accept profiles|offline"
  "rollout start: nothing to send|16|rollout;start;--broker;mqtt://127.0.0.1:$fleet_port;--profile;$wwide\\日本\\profile.txt;--signing-key;$wwide\\日本\\operator.pem;--format;tsv|0 of 0 succeeded"
)
for entry in "${rollout_cases[@]}"; do
  IFS='|' read -ra fields <<<"$entry"
  IFS=';' read -ra args <<<"${fields[2]}"
  vexlo "${args[@]}"
  for pattern in "${fields[@]:3}"; do
    check "${fields[0]}" "${fields[1]}" "$pattern"
  done
done
expect_file "$wide/日本/operator.pem.pub" "keygen wrote the public half beside the key"
kill "$mosquitto_pid" 2>/dev/null
wait "$mosquitto_pid" 2>/dev/null

# Several controllers side by side: COM12 as it comes, COM13 hanging up at its second request
# (its line comes back a second later and counts anew), COM14 named "Bench:14/B", which a file
# name cannot hold as it is. Each case: name|status|arguments|what the output holds|...
profile=$work/profile.txt
printf 'THUMP Timeout = 2750\nDelay before PSU startup = 4\n' >"$profile"
bad_profile=$work/bad-profile.txt
printf 'THUMP Timeout = 2750\nDelay before PSU startup = 4,5\n' >"$bad_profile"
dumps=$work/dumps
mkdir -p "$dumps"
wprofile=$(winepath -w "$profile")
wbad=$(winepath -w "$bad_profile")
wdumps=$(winepath -w "$dumps")
several=(
  "a bad profile touches no port|5|load $wbad --port 12 --port 14|nothing was written"
  "load onto three; COM13 fails and names itself|4|load $wprofile --port 12 --port 13 --port 14|$(printf 'COM12\tVexloSim v1.0.0 \t2\t0\t0')|$(printf 'COM13\tVexloSim v1.0.0 \t0\t0\t2')|$(printf 'COM14\tBench:14/B      \t2\t0\t0')|vexlo: COM13: Device not responding (timeout)!"
  "dry run: nothing left to write|0|load $wprofile --dry-run --port COM12 --port 14|$(printf 'COM12\tVexloSim v1.0.0 \t0\t2\t0')|$(printf 'COM14\tBench:14/B      \t0\t2\t0')"
  "a port given twice|2|load $wprofile --port 12 --port COM12|COM12 is given twice"
  "dump of every port that answers|4|dump --all-ports --highest 16 $wdumps|COM14_Bench_14_B.txt|vexlo: COM13: Device not responding (timeout)!"
)
for entry in "${several[@]}"; do
  IFS='|' read -ra fields <<<"$entry"
  read -ra args <<<"${fields[2]}"
  sleep 2  # COM13's line back after its last hang-up
  vexlo "${args[@]}"
  for pattern in "${fields[@]:3}"; do
    check "${fields[0]}" "${fields[1]}" "$pattern"
  done
done
for file in COM12_VexloSim_v1.0.0.txt COM14_Bench_14_B.txt; do
  if grep -q '^THUMP Timeout = 2750$' "$dumps/$file" 2>/dev/null; then
    echo "ok: $file holds the loaded profile"
  else
    echo "FAIL: $file missing or without the loaded profile"; ls "$dumps"; failures=$((failures + 1))
  fi
done
if [[ $(ls "$dumps" | wc -l) -ne 2 || -n $(temporaries) ]]; then
  echo "FAIL: the dumps folder holds more than the two controllers' files"; ls "$dumps"
  failures=$((failures + 1))
fi

if (( failures > 0 )); then
  echo "$failures case(s) failed"
  exit 1
fi

#!/usr/bin/env bash
# Checks the Debian package in dist/ as a user would get it: lintian finds no error, the desktop
# entry is valid, the package installs with apt-get, its programs and manual pages work from
# /usr/bin, each manual page reads cleanly on an 80-column terminal, it talks to the simulated
# controller, and removing it leaves none of its files.
# Usage: scripts/check-deb.sh   (after scripts/release.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls dist/vexlotester_*_amd64.deb)
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

echo "== lintian $deb ==" >&2
# Errors fail the check; warnings and notes are printed for the release notes.
lintian --fail-on error --info "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian reports errors" >&2; exit 1; }
desktop-file-validate ui/app/vexlotester.desktop

echo "== install ==" >&2
# A package of the same name left from an earlier run would hide a missing file.
"${sudo_cmd[@]}" apt-get remove -y vexlotester >/dev/null 2>&1 || true
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" >/dev/null
files=$(dpkg -L vexlotester | while read -r f; do [[ -f $f ]] && echo "$f"; done)

# What a user sees with `man` in an 80-column terminal: groff warns of nothing (a table wider
# than the line, say), and no line runs past the edge. Characters are counted, not bytes.
check_manual_page() {
  local page=$1 line ok=0
  local -x LC_ALL=C.UTF-8
  if [[ ! -f $page ]]; then
    echo "$page: not installed" >&2
    return 1
  fi
  if ! MANWIDTH=80 man --warnings -l "$page" >"$tmp/page.txt" 2>"$tmp/page.err"; then
    echo "$page: man failed" >&2
    ok=1
  fi
  if [[ -s $tmp/page.err ]]; then
    echo "$page: warnings at 80 columns:" >&2
    sed 's/^/  /' "$tmp/page.err" >&2
    ok=1
  fi
  while IFS= read -r line; do
    if ((${#line} > 80)); then
      echo "$page: a line of ${#line} characters at 80 columns:" >&2
      echo "  $line" >&2
      ok=1
    fi
  done <"$tmp/page.txt"
  return $ok
}

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

/usr/bin/vexlo --version
QT_QPA_PLATFORM=offscreen /usr/bin/vexlotester --version
man -w vexlo
man -w vexlotester
man -w vexlo-sim

echo "== manual pages at 80 columns ==" >&2
pages=$(dpkg -L vexlotester | grep '^/usr/share/man/man[0-9]/.*\.gz$' || true)
[[ -n $pages ]] || { echo "the package installs no manual page" >&2; exit 1; }
bad_pages=0
for page in $pages; do
  check_manual_page "$page" || bad_pages=1
done
[[ $bad_pages -eq 0 ]] || exit 1
desktop-file-validate /usr/share/applications/vexlotester.desktop
/usr/bin/vexlo-sim --link "$tmp/ttyVEXLO" >"$tmp/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [[ -s $tmp/sim.out ]] && break; sleep 0.1; done
/usr/bin/vexlo --port "$tmp/ttyVEXLO" identify

# ---- vexlo-publish service ----
# No systemd runs here, so the unit is verified (systemd-analyze, when it is installed) and its
# ExecStart is run as the service would run it: as a user of its own (as DynamicUser makes one)
# in the group dialout, with its state folder and /etc/vexlo/publish.conf, against a broker on
# a loopback port and the simulated controller. A sample must arrive, and SIGTERM end it cleanly.
echo "== vexlo-publish service ==" >&2
unit=/lib/systemd/system/vexlo-publish.service
conf=/etc/vexlo/publish.conf
[[ -f $unit && -f $conf ]] || { echo "the service unit or its configuration is missing" >&2; exit 1; }
dpkg-query --control-show vexlotester conffiles 2>/dev/null | grep -q "^$conf" ||
  grep -qx "$conf" /var/lib/dpkg/info/vexlotester.conffiles ||
  { echo "$conf is not a conffile" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
  SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "$unit"
fi
for key in DynamicUser=yes SupplementaryGroups=dialout StateDirectory=vexlo Restart=on-failure; do
  grep -qx "$key" "$unit" || { echo "$unit lacks $key" >&2; exit 1; }
done
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
service_uid=61234  # in the range DynamicUser takes users from
chmod 755 "$tmp"
state=$tmp/state
mkdir -p "$state" && chown "$service_uid:$service_uid" "$state" && chmod 700 "$state"
# An array, not a function: a function in the background would be a subshell, and the signal
# meant for the service would end that subshell instead.
as_service=(setpriv --reuid="$service_uid" --regid="$service_uid" --groups=dialout)
broker_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{ [[ $(id -u) -eq 0 ]] && echo "user root"
  echo "listener $broker_port 127.0.0.1"; echo "allow_anonymous true"; } >"$tmp/broker.conf"
cp -p "$conf" "$tmp/publish.conf.saved"
publish_pids=()
publish_cleanup() {
  for pid in "${publish_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  publish_pids=()
  if [[ -f $tmp/publish.conf.saved ]]; then
    cp -p "$tmp/publish.conf.saved" "$conf" && rm -f "$tmp/publish.conf.saved"
  fi
  return 0
}
trap 'publish_cleanup; cleanup' EXIT
mosquitto -c "$tmp/broker.conf" >"$tmp/broker.log" 2>&1 &
publish_pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$broker_port") 2>/dev/null && break; sleep 0.1; done
# The service's controller: a simulated one whose pseudo-terminal the service user may open.
"${as_service[@]}" /usr/bin/vexlo-sim --no-line-timing --link "$state/ttyPUBLISH" >"$tmp/sim2.out" &
publish_pids+=($!)
for _ in $(seq 100); do [[ -s $tmp/sim2.out ]] && break; sleep 0.1; done
printf 'port = %s\nbroker = mqtt://127.0.0.1:%s\ntopic = check/vexlo\ninterval = 0.2\n' \
  "$state/ttyPUBLISH" "$broker_port" >"$conf"
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t check/vexlo/readings -C 1 -W 30 >"$tmp/sample" &
sub_pid=$!
sleep 0.3
# shellcheck disable=SC2086  # ExecStart is split into words, as systemd does
"${as_service[@]}" env -i PATH=/usr/bin:/bin STATE_DIRECTORY="$state" $exec_start 2>"$tmp/service.err" &
service_pid=$!
publish_pids+=("$service_pid")
wait "$sub_pid" || true
grep -q '"vin":' "$tmp/sample" || { echo "no sample from the service" >&2; cat "$tmp/service.err" >&2; exit 1; }
kill -TERM "$service_pid"
status=0; wait "$service_pid" || status=$?
[[ $status -eq 0 ]] || { echo "the service ended with status $status" >&2; cat "$tmp/service.err" >&2; exit 1; }
[[ -d $state/spool ]] || { echo "the service kept no spool in its state folder" >&2; exit 1; }
echo "service: $(cat "$tmp/sample")"
publish_cleanup
# ---- end of the vexlo-publish service ----

echo "== remove ==" >&2
"${sudo_cmd[@]}" apt-get purge -y vexlotester >/dev/null  # purge: the conffile goes too
left=0
for f in $files; do
  if [[ -e $f ]]; then echo "left behind: $f" >&2; left=1; fi
done
[[ $left -eq 0 ]] || exit 1
echo "Debian package: lintian clean of errors, installed, used, its manual pages fit 80 columns," \
  "and removed without trace"

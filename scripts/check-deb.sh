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

echo "== remove ==" >&2
"${sudo_cmd[@]}" apt-get remove -y vexlotester >/dev/null
left=0
for f in $files; do
  if [[ -e $f ]]; then echo "left behind: $f" >&2; left=1; fi
done
[[ $left -eq 0 ]] || exit 1
echo "Debian package: lintian clean of errors, installed, used, its manual pages fit 80 columns," \
  "and removed without trace"

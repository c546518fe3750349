#!/usr/bin/env bash
# The display for the Windows build's window tests, on top of the prefix of scripts/wine-env.sh:
# an Xvfb server of its own (a free display number, found by the server itself), Wine's own
# fonts in the prefix's C:\windows\Fonts (without them the dialog font falls back and the
# close box shows a letter), and a Wine virtual desktop for the window programs, in which hiding
# a window costs nothing (under a bare X server without a window manager it costs about 2 s).
#
# Usage: scripts/wine-ui.sh COMMAND BUILD_DIR [ARGS...]
#   prepare BUILD_DIR               fonts and desktop in the prefix, start the X server
#   stop BUILD_DIR                  stop that X server
#   exec BUILD_DIR -- CMD [ARGS...] run CMD on that display, with the prefix's environment
#   run BUILD_DIR -- CMD [ARGS...]  prepare (and the prefix), run CMD, stop both
#   screenshot BUILD_DIR OUT.png    the whole screen as a PNG
set -euo pipefail

readonly kDesktop=vexlo
readonly kDesktopSize=1024x720
# The programs that show windows, each on the desktop above.
readonly kWindowPrograms=(vexlotester.exe uiwin32_window_test.exe uiwin32_tester_exe_test.exe vexlo-tester-pose.exe)

command=${1:?command}
build_dir=$(realpath -m "${2:?build folder}")
shift 2 || true

here=$(cd "$(dirname "$0")" && pwd)
wine_dir=$build_dir/wine
export WINEPREFIX=$wine_dir/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
run_dir=$wine_dir/run
display_file=$run_dir/xvfb.display
pid_file=$run_dir/xvfb.pid

die() { echo "wine-ui: $*" >&2; exit 1; }

install_fonts() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts font
  [[ -d /usr/share/wine/fonts ]] || die "Wine's fonts are missing (Debian package fonts-wine)"
  mkdir -p "$fonts"
  for font in /usr/share/wine/fonts/*.ttf; do
    [[ -f $fonts/$(basename "$font") ]] || cp "$font" "$fonts/"
  done
}

set_desktop() {
  # A desktop of its own for the window programs only (per program, under AppDefaults): the
  # first program that runs on a virtual desktop makes it on the display that program was
  # given, for as long as the prefix's wineserver runs, and the prefix's other programs, which
  # run without a display, must not be the first.
  local reg=$wine_dir/desktop.reg program
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"=-\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"%s"="%s"\r\n\r\n' "$kDesktop" "$kDesktopSize"
    for program in "${kWindowPrograms[@]}"; do
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\Explorer]\r\n"Desktop"="%s"\r\n\r\n' \
        "$program" "$kDesktop"
    done
  } >"$reg"
  wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1 || die "regedit failed"
}

start_x() {
  command -v Xvfb >/dev/null || die "Xvfb is missing (Debian package xvfb)"
  if [[ -f $pid_file ]] && kill -0 "$(cat "$pid_file")" 2>/dev/null; then
    return 0
  fi
  mkdir -p "$run_dir"
  local fifo=$run_dir/xvfb.fd
  rm -f "$fifo" && mkfifo "$fifo"
  # The server writes the display number it took once it is ready to take clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" </dev/null >"$run_dir/xvfb.log" 2>&1 &
  echo $! >"$pid_file"
  local number
  read -r -t 20 number <"$fifo" || die "Xvfb did not start: $(cat "$run_dir/xvfb.log")"
  rm -f "$fifo"
  echo ":$number" >"$display_file"
}

stop_x() {
  if [[ -f $pid_file ]]; then
    kill "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file" "$display_file"
  fi
}

use_display() {
  [[ -f $display_file ]] || die "no display: run '$0 prepare $build_dir' first"
  DISPLAY=$(cat "$display_file")
  export DISPLAY
}

prepare() {
  [[ -d $WINEPREFIX/dosdevices ]] || "$here/wine-env.sh" prepare "$build_dir"
  # The X server first: the first Wine program that runs with the desktop set makes the
  # desktop on the display it was given, for as long as the prefix's wineserver runs.
  start_x
  use_display
  install_fonts
  set_desktop
}

case $command in
  prepare) prepare ;;
  stop) stop_x ;;
  exec)
    [[ ${1:-} == -- ]] && shift
    (( $# > 0 )) || die "exec: no command"
    use_display
    exec "$@"
    ;;
  run)
    [[ ${1:-} == -- ]] && shift
    (( $# > 0 )) || die "run: no command"
    "$here/wine-env.sh" prepare "$build_dir"
    prepare
    use_display
    status=0
    "$@" || status=$?
    "$here/wine-env.sh" stop "$build_dir"
    stop_x
    exit $status
    ;;
  screenshot)
    use_display
    out=${1:?output file}
    command -v import >/dev/null || die "import is missing (Debian package imagemagick)"
    import -window root "$out"
    ;;
  *) die "unknown command '$command'" ;;
esac

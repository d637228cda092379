#!/usr/bin/env bash
# Runs the x86_64 Korvane.exe under wine64 (this machine runs no 32-bit code).
#   scripts/run-windows.sh [--fresh] [--name NAME] [--then COMMAND]
# With DISPLAY set, the program opens on that display and the script returns
# when it is closed. Without one, it runs on a virtual X display inside a
# framed Wine desktop; once the picture has settled the screen is saved as
# build/screenshots/NAME.png (default: main), and Wine and the display stop.
#   --fresh         forget the run count first, so the usage tips open again
#   --name NAME     name of the screenshot
#   --then COMMAND  shell command run (with DISPLAY set) once the window has
#                   settled; the screenshot is taken when it has settled again
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
fresh=0 name=main then_command=
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1; shift ;;
    --name) name=${2:?--name needs a value}; shift 2 ;;
    --then) then_command=${2:?--then needs a command}; shift 2 ;;
    *) echo "usage: $0 [--fresh] [--name NAME] [--then COMMAND]" >&2; exit 2 ;;
  esac
done

build_dir=$repo/build/win64
if [ -f "$build_dir/build.ninja" ]; then
  cmake --build "$build_dir" -j2 --target Korvane >/dev/null
else
  "$repo/scripts/build-windows.sh"
fi
program=$(find "$build_dir" -name Korvane.exe -not -path '*/CMakeFiles/*' | head -n 1)
if [ -z "$program" ]; then
  echo "error: no Korvane.exe in $build_dir" >&2
  exit 1
fi

# A prefix of its own with the X11 driver; the test prefix stays headless.
export WINEPREFIX=$repo/build/wine-prefix-display
"$repo/scripts/wine-prefix.sh" "$WINEPREFIX" x11
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
log=$repo/build/run-windows.log

if [ $fresh -eq 1 ]; then
  "$wine" reg delete 'HKCU\Software\Korvane' /f </dev/null >/dev/null 2>&1 || true
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$wine" "$program" </dev/null >"$log" 2>&1
fi

# One headless run at a time: they share the prefix.
exec 9>"$WINEPREFIX.run.lock"
flock 9

display_file=$(mktemp)
xvfb_pid=
stop_all() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$display_file"
}
trap stop_all EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 9>&- &
xvfb_pid=$!
for _ in $(seq 1 50); do [ -s "$display_file" ] && break; sleep 0.1; done
if [ ! -s "$display_file" ]; then
  echo "error: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=:$(head -n 1 "$display_file")

# Xvfb has no window manager; the Wine desktop gives the windows their frames.
(cd "$(dirname "$program")" \
  && exec "$wine" explorer /desktop=Korvane,1024x768 "$(basename "$program")" \
       </dev/null >"$log" 2>&1 9>&-) &

wait_for_window() {
  for _ in $(seq 1 60); do
    xdotool search --onlyvisible --name '^Korvane v' >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  echo "error: the Korvane window did not appear (log: $log)" >&2
  exit 1
}

# The picture has settled when two shots a second apart are the same.
wait_until_settled() {
  local previous= current
  for _ in $(seq 1 20); do
    current=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)
    [ "$current" = "$previous" ] && return 0
    previous=$current
    sleep 1
  done
}

wait_for_window
wait_until_settled
if [ -n "$then_command" ]; then
  bash -c "$then_command"
  wait_until_settled
fi

mkdir -p "$repo/build/screenshots"
shot=$repo/build/screenshots/$name.png
import -window root "$shot"
echo "screenshot: $shot"

#!/usr/bin/env bash
# Runs one Windows program of the x86_64 build under wine64; CMake uses it as
# the cross-compiling emulator, so ctest and test discovery go through it.
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
# Wine's server and services outlive the program and inherit its output; were
# that ctest's pipe, ctest would wait for them. So the program writes to
# temporary files, which are printed afterwards without Wine's CRs.
set -u

repo=$(cd "$(dirname "$0")/.." && pwd)
WINEPREFIX=$(realpath -m "${KORVANE_WINE_PREFIX:-$repo/build/wine-prefix}")
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No debugger on a crash: the test fails at once with the exception as exit code,
# where an attached debugger would wait until the timeout.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
[ -f "$WINEPREFIX/.korvane-prefix" ] || "$repo/scripts/wine-prefix.sh" "$WINEPREFIX" null >&2 || exit 1

out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT

# Every program run here writes something once it runs, and Wine reports a
# crash on the error stream. A failure with both streams empty therefore means
# that Wine never started the program (seen once, in a full test run, without
# a known cause); the start is then tried again.
attempts=3
for ((attempt = 1; ; attempt++)); do
  /usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge "$attempts" ]; then
    break
  fi
  echo "wine-run: wine64 ended with status $status before $1 wrote anything; starting it again" >&2
  sleep 1
done
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
exit $status

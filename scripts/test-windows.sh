#!/usr/bin/env bash
# Builds both Windows trees, checks the 32-bit release files (Korvane.exe and
# korvane.com), and runs every test of the x86_64 build under wine64
# (headless, in build/wine-prefix): the portable engine, input and PE tests,
# which are the only tests of the PE reader's Win32 file mapping, the command
# line's tests against korvane.com, and the dialog tests.
#   scripts/test-windows.sh [CTEST ARGUMENTS...]   e.g. -R Pe
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/build-windows.sh"

echo "== release files check"
if [ -f "$repo/app/windows.cmake" ]; then
  /usr/bin/python3 "$repo/scripts/check-release-exe.py"
else
  echo "skipped: the sources hold no Windows program yet (app/windows.cmake)"
fi

echo "== Windows tests under wine64"
"$repo/scripts/wine-prefix.sh"
# A test that waits on a window nobody closes would otherwise hang the run.
ctest --test-dir "$repo/build/win64" --output-on-failure -j2 --timeout 60 "$@"

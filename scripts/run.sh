#!/usr/bin/env bash
# Builds Korvane and runs it: the command line on the sample code, then the
# dialog program under Wine (on your display, or on a virtual one with a
# screenshot when there is none). Installs what is missing first; safe to run
# again. Arguments are passed to scripts/run-windows.sh (e.g. --fresh to see
# the usage tips again).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

echo "== the command line"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j "$(nproc)" --target korvane
build/native/cli/korvane --address 00401000 \
  FF156C13570083BB40CB010000742B83BB20CB01000A7522C783E4CA0100020000008B84246C010000

echo "== the dialog program"
scripts/build-windows.sh
scripts/run-windows.sh "$@"

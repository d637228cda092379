#!/usr/bin/env bash
# Builds the release packages into build/packages:
#   korvane_VERSION_ARCH.deb, korvane-VERSION-Linux.tar.gz
#       the command line for Linux and its manual page
#   Korvane-VERSION-win32.zip
#       Korvane.exe, korvane.com and README.txt, the checked 32-bit release
# Installs what is missing first; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$PWD/build/packages

scripts/install-deps.sh all

echo "== Linux packages"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j "$(nproc)"
cpack --config build/native/CPackConfig.cmake -B "$packages"

echo "== Windows package"
scripts/build-windows.sh release
/usr/bin/python3 scripts/check-release-exe.py
cpack --config build/win32/CPackConfig.cmake -B "$packages"

ls -l "$packages"/*.deb "$packages"/*.tar.gz "$packages"/*.zip

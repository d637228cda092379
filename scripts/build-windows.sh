#!/usr/bin/env bash
# Builds the Windows programs (Korvane.exe, korvane.com) and the run-time
# library with MinGW-w64:
#   build/win32  i686, Release: the release programs and library (no tests)
#   build/win64  x86_64, Release, with the tests, which run under wine64; for
#                a release only its run-time library, which the ZIP carries too
# Capstone for both is built first (quick once it exists).
#   scripts/build-windows.sh [release]   release: build/win32 only
set -euo pipefail

case "${1:-all}" in
  all|release) ;;
  *) echo "usage: $0 [release]" >&2; exit 2 ;;
esac

repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/build-capstone-windows.sh"

build_tree() {
  local arch=$1 build_dir=$2 targets=$3
  shift 3
  echo "== Windows $arch build in $build_dir"
  cmake -S "$repo" -B "$build_dir" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DKORVANE_CAPSTONE_PREFIX="$repo/build/capstone-$arch" \
    "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$build_dir" -j2 $targets
}

if [ "${1:-all}" = all ]; then
  build_tree x86_64 "$repo/build/win64" "" -DBUILD_TESTING=ON
else
  build_tree x86_64 "$repo/build/win64" "--target korvane_runtime korvane_runtime_static" -DBUILD_TESTING=ON
fi
# Last, so that its package finds the x86_64 library built.
build_tree i686 "$repo/build/win32" "" -DBUILD_TESTING=OFF

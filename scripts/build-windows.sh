#!/usr/bin/env bash
# Builds both Windows programs with MinGW-w64:
#   build/win32  i686, Release: the release program (no tests)
#   build/win64  x86_64, Release, with the tests, which run under wine64
# Capstone for both is built first (quick once it exists).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/build-capstone-windows.sh"

build_tree() {
  local arch=$1 build_dir=$2
  shift 2
  echo "== Windows $arch build in $build_dir"
  cmake -S "$repo" -B "$build_dir" -G Ninja --log-level=WARNING \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DKORVANE_CAPSTONE_PREFIX="$repo/build/capstone-$arch" \
    "$@" >/dev/null
  cmake --build "$build_dir" -j2
}

build_tree i686 "$repo/build/win32" -DBUILD_TESTING=OFF
build_tree x86_64 "$repo/build/win64" -DBUILD_TESTING=ON

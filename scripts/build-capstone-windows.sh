#!/usr/bin/env bash
# Builds Capstone 4.0.2 (x86 only, static, Release) for both Windows targets
# from Debian's source package and installs it into build/capstone-i686 and
# build/capstone-x86_64. A prefix that was built with the same recipe is kept,
# so a second run costs next to nothing.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
third_party=$repo/build/third_party
version=4.0.2
tarball=$third_party/capstone_$version.orig.tar.gz
source_dir=$third_party/capstone-$version

fetch_source() {
  mkdir -p "$third_party"
  if [ ! -f "$tarball" ]; then
    (cd "$third_party" && apt-get source --download-only capstone >/dev/null 2>&1) || true
  fi
  if [ ! -f "$tarball" ]; then
    echo "error: $tarball is missing; 'apt-get source --download-only capstone' needs" >&2
    echo "       the deb-src entry that scripts/install-deps.sh adds (and Debian's $version)" >&2
    exit 1
  fi
  if [ ! -f "$source_dir/CMakeLists.txt" ]; then
    tar -xzf "$tarball" -C "$third_party"
  fi
}

# Anything that changes the library belongs in the recipe, so a change rebuilds it.
recipe_of() {
  local toolchain=$1
  cat "$toolchain" "$repo/cmake/mingw-common.cmake" "$0" | sha256sum | cut -d' ' -f1
}

build_one() {
  local arch=$1
  local toolchain=$repo/cmake/mingw-$arch.cmake
  local prefix=$repo/build/capstone-$arch
  local build_dir=$third_party/capstone-build-$arch
  local stamp=$prefix/.recipe
  local recipe
  recipe=$(recipe_of "$toolchain")

  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ] \
     && [ -f "$prefix/lib/libcapstone.a" ] && [ -f "$prefix/include/capstone/capstone.h" ]; then
    return 0
  fi
  echo "Building Capstone $version for $arch"
  rm -rf "$build_dir" "$prefix"
  local log=$third_party/capstone-$arch.log
  if ! {
    cmake -S "$source_dir" -B "$build_dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_INSTALL_LIBDIR=lib \
      -DCAPSTONE_ARCHITECTURE_DEFAULT=OFF -DCAPSTONE_X86_SUPPORT=ON \
      -DCAPSTONE_BUILD_SHARED=OFF -DCAPSTONE_BUILD_STATIC=ON \
      -DCAPSTONE_BUILD_TESTS=OFF -DCAPSTONE_BUILD_CSTOOL=OFF \
      && cmake --build "$build_dir" -j2 \
      && cmake --install "$build_dir"
  } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "error: Capstone build for $arch failed (full log: $log)" >&2
    exit 1
  fi
  echo "$recipe" >"$stamp"
}

fetch_source
for arch in i686 x86_64; do
  build_one "$arch"
done

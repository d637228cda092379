#!/usr/bin/env bash
# Fetches real third-party modules from the npm registry into build/modules/,
# for benchmarks and reports. They are large and not ours, so they are never
# committed. Prints the path of each requested module: the Windows DLL or the
# Linux shared object of its package.
#
#   scripts/fetch-modules.sh [PACKAGE@VERSION ...]
#
# Without arguments: the 32-bit and 64-bit builds of libvips-42.dll in two
# consecutive patch releases and the minor release after them, and the x86-64
# Linux build of libvips-cpp.so in two consecutive releases. Safe to run again: what is there is not fetched twice.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(@img/sharp-win32-ia32@0.33.4 @img/sharp-win32-ia32@0.33.5
            @img/sharp-win32-ia32@0.34.0
            @img/sharp-win32-x64@0.33.4 @img/sharp-win32-x64@0.33.5
            @img/sharp-win32-x64@0.34.0
            @img/sharp-libvips-linux-x64@1.2.0 @img/sharp-libvips-linux-x64@1.2.1)
fi

modules=build/modules
mkdir -p "$modules"
for package in "${packages[@]}"; do
  # @img/sharp-win32-ia32@0.33.4 -> img-sharp-win32-ia32-0.33.4
  folder=$(echo "$package" | sed -e 's/^@//' -e 's/[/@]/-/g')
  if [ ! -d "$modules/$folder/package" ]; then
    tarball=$(cd "$modules" && npm pack --silent "$package" | tail -n 1)
    mkdir -p "$modules/$folder.partial"
    tar -xzf "$modules/$tarball" -C "$modules/$folder.partial"
    mv "$modules/$folder.partial" "$modules/$folder"
    rm -f "$modules/$tarball"
  fi
  # A Windows package holds the DLL; a Linux one the shared object under its
  # full version name (libvips-cpp.so.8.17.1).
  for module in "$modules/$folder"/package/lib/libvips-42.dll "$modules/$folder"/package/lib/libvips-cpp.so.*; do
    if [ -f "$module" ]; then echo "$module"; fi
  done
done

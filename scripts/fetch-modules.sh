#!/usr/bin/env bash
# Fetches real third-party Windows modules from the npm registry into
# build/modules/, for benchmarks and reports. They are large and not ours, so
# they are never committed. Prints the path of each requested DLL.
#
#   scripts/fetch-modules.sh [PACKAGE@VERSION ...]
#
# Without arguments: the 32-bit and 64-bit builds of libvips-42.dll in two
# consecutive releases. Safe to run again: what is there is not fetched twice.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(@img/sharp-win32-ia32@0.33.4 @img/sharp-win32-ia32@0.33.5
            @img/sharp-win32-x64@0.33.4 @img/sharp-win32-x64@0.33.5)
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
  echo "$modules/$folder/package/lib/libvips-42.dll"
done

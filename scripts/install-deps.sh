#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, only those
# that are missing, and fetches the Capstone source archive for the Windows
# builds. Safe to run any number of times.
set -euo pipefail

# dpkg-dev: dpkg-shlibdeps for the Debian package, apt-get source for Capstone.
# nlohmann-json3-dev, libcli11-dev: header-only, for the native and both Windows builds.
# llvm: llvm-readelf, which the ELF tests compare with (it lists packed relocations).
native_packages=(cmake ninja-build g++ pkg-config libcapstone-dev googletest
                 libgtest-dev libbenchmark-dev clang libclang-rt-14-dev llvm dpkg-dev
                 libzydis-dev nlohmann-json3-dev libcli11-dev)
# llvm: llvm-dlltool writes korvane.lib; lld: the test that links with it.
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix llvm lld wine64
                  fonts-wine xvfb xauth fonts-wqy-microhei imagemagick xdotool)
check_packages=(yara python3-pefile python3-pyelftools python3-pytest python3-setuptools python3-pip)
# 32-bit shared objects of Debian's own, for the ELF reader's and maker's
# checks against real i386 objects (through the i386 architecture).
i386_packages=(libc6:i386 libstdc++6:i386 zlib1g:i386)

want=("${native_packages[@]}")
case "${1:-all}" in
  native) ;;
  all) want+=("${windows_packages[@]}" "${check_packages[@]}" "${i386_packages[@]}") ;;
  *) echo "usage: $0 [native|all]" >&2; exit 2 ;;
esac

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for package in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done

# The Windows builds compile Capstone from Debian's own source package.
source_list=/etc/apt/sources.list.d/korvane-src.sources
need_source_entry=0
if [ "${1:-all}" = all ] && [ ! -f "$source_list" ]; then need_source_entry=1; fi

need_i386=0
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_source_entry -eq 1 ]; then
  if [ $need_i386 -eq 1 ]; then as_root dpkg --add-architecture i386; fi
  if [ $need_source_entry -eq 1 ]; then
    as_root tee "$source_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  # Unreachable third-party archives must not stop the set-up.
  as_root apt-get update -qq || true
  if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

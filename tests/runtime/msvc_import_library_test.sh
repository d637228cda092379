#!/usr/bin/env bash
# Builds msvc_link_test.c with clang for the Microsoft ABI, links it with
# lld-link against korvane.lib and runs it beside korvane.dll.
#   msvc_import_library_test.sh CLANG LLD_LINK TARGET INCLUDE_DIR KORVANE_LIB KORVANE_DLL SOURCE RUNNER
set -euo pipefail
clang=$1 lld_link=$2 target=$3 include=$4 library=$5 dll=$6 source=$7 runner=$8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$clang" --target="$target" -ffreestanding -O1 -I "$include" -c "$source" -o "$work/test.obj"
"$lld_link" /nologo /entry:Start /subsystem:console /nodefaultlib /out:"$work/test.exe" "$work/test.obj" "$library"
cp "$dll" "$work/"
"$runner" "$work/test.exe"

#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and builds the example
# against what was installed, as a user would: with pkg-config on the shared
# and the static library, and with find_package on both. Each program must print
# what the example built in the tree prints for the same collection.
#   installed_library_test.sh BUILD_TREE EXAMPLE_SOURCE TREE_PROGRAM COLLECTION MODULE
set -euo pipefail
build_tree=$1 example=$2 tree_program=$3 collection=$4 module=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build_tree" --prefix "$prefix" >/dev/null

expected=$work/expected.txt
"$tree_program" "$collection" "$module" >"$expected"
# One line per entry of the collection: name or "-", a tab, the address in
# upper-case hexadecimal or the status.
entries=$(grep -c . "$collection")
if [ "$(wc -l <"$expected")" -ne "$entries" ] ||
   grep -qvP '^[^\t]+\t([0-9A-F]+|ambiguous|missing|no signature)$' "$expected"; then
  echo "FAIL: the example does not print one line per entry as documented:"
  head -5 "$expected"
  exit 1
fi

check() {
  local what=$1
  shift
  if ! "$@" "$collection" "$module" | cmp -s - "$expected"; then
    echo "FAIL: $what prints something else than the example in the tree"
    exit 1
  fi
  echo "ok: $what"
}

pc_dir=$(dirname "$(find "$prefix" -name korvane.pc)")
lib_dir=$(dirname "$pc_dir")
# shellcheck disable=SC2046
cc -std=c89 -pedantic -Wall -Werror -o "$work/resolve_pkgconfig" "$example" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs korvane)
check "pkg-config" env LD_LIBRARY_PATH="$lib_dir" "$work/resolve_pkgconfig"
# The static library with exactly what korvane.pc says a static link needs.
static_libs=$(PKG_CONFIG_PATH=$pc_dir pkg-config --static --libs-only-l korvane)
# shellcheck disable=SC2046,SC2086
cc -std=c89 -pedantic -Wall -Werror -DKORVANE_STATIC -o "$work/resolve_static_pkgconfig" "$example" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags korvane) "$lib_dir/libkorvane.a" ${static_libs/-lkorvane/}
check "pkg-config --static" "$work/resolve_static_pkgconfig"
# Resolving decodes nothing: a program that only resolves links the static
# library with the C++ run-time alone, without Capstone.
# shellcheck disable=SC2046
cc -std=c89 -pedantic -Wall -Werror -DKORVANE_STATIC -o "$work/resolve_static_alone" "$example" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags korvane) "$lib_dir/libkorvane.a" -lstdc++
check "static, resolving only" "$work/resolve_static_alone"

cmake -S "$(dirname "$0")/consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE="$example" >/dev/null
cmake --build "$work/consumer" >/dev/null
check "find_package, shared" "$work/consumer/resolve_shared"
check "find_package, static" "$work/consumer/resolve_static"

# The Python package finds the library installed beside it (through the link
# in its folder), not one of the system's, and resolves alike.
python_dir=$prefix/lib/python3/dist-packages
env -u KORVANE_LIBRARY PYTHONPATH="$python_dir" /usr/bin/python3 - "$collection" "$module" "$prefix" >"$work/python.txt" <<'PYTHON'
import os, sys
import korvane
from korvane import _library
loaded = os.path.realpath(_library.library()._name)
if not loaded.startswith(os.path.realpath(sys.argv[3]) + os.sep):
    sys.exit("FAIL: the package loaded %s, not the library installed with it" % loaded)
words = {korvane.EntryStatus.AMBIGUOUS: "ambiguous", korvane.EntryStatus.MISSING: "missing",
         korvane.EntryStatus.NO_SIGNATURE: "no signature"}
with open(sys.argv[2], "rb") as file:
    image = file.read()
for entry in korvane.Collection.load(sys.argv[1]).resolve(image):
    shown = "%X" % entry.address if entry.status == korvane.EntryStatus.UNIQUE else words[entry.status]
    print("%s\t%s" % (entry.name or "-", shown))
PYTHON
if ! cmp -s "$work/python.txt" "$expected"; then
  echo "FAIL: the installed Python package resolves otherwise than the example in the tree"
  diff "$work/python.txt" "$expected" | head -5
  exit 1
fi
echo "ok: Python package"

#!/usr/bin/env python3
"""Every function the header declares is exported by the built library, and
nothing else is: a function declared but left out of the build, or a helper
that leaked out, fails here rather than in a program that links.
  exports_test.py korvane.h (libkorvane.so | korvane.def)"""

import re
import subprocess
import sys


def declared(header):
    with open(header, encoding="utf-8") as file:
        return set(re.findall(r"^KORVANE_API\b[^(]*?\b(korvane_\w+)\s*\(", file.read(), re.MULTILINE))


def exported(library):
    if library.endswith(".def"):
        with open(library, encoding="utf-8") as file:
            lines = file.read().split("EXPORTS", 1)[1].splitlines()
        return {line.split()[0] for line in lines if line.strip()}
    listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True, stdout=subprocess.PIPE,
                             universal_newlines=True).stdout
    return {line.split()[-1] for line in listing.splitlines() if line.split()[1:2] == ["T"]}


def main(header, library):
    names, exports = declared(header), exported(library)
    if not names:
        print("no KORVANE_API declarations found in", header)
        return 1
    for name in sorted(names - exports):
        print("declared but not exported:", name)
    for name in sorted(exports - names):
        print("exported but not declared:", name)
    return 0 if names == exports else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

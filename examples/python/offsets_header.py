"""Take a collection and a new build, and write a C header of offsets.

    python3 offsets_header.py game.jsonl game-old.dll game-new.dll offsets.h

Each named entry becomes `#define NAME 0xOFFSET` (an offset from the module's
base), with a comment where the update had to place it (updated or located)
and a line that says what was lost.
"""

import re
import sys

import korvane


def identifier(name):
    return re.sub(r"\W", "_", name)


def main(collection_path, old_path, new_path, output):
    collection = korvane.Collection.load(collection_path)
    with korvane.Module.open(old_path) as old, korvane.Module.open(new_path) as new:
        verdicts = new.verify(collection, old)
        base = new.base
    lines = ["/* Offsets from the module base, made by Korvane from %s */" % collection_path, "#pragma once", ""]
    for verdict in verdicts:
        if verdict.name is None:
            continue
        if verdict.resolved is None:
            lines.append("/* %s: lost (%s) */" % (verdict.name, verdict.status.name.lower()))
            continue
        mark = ""
        if verdict.status in (korvane.VerdictStatus.UPDATED, korvane.VerdictStatus.LOCATED):
            mark = "  /* %s: %s */" % (verdict.status.name.lower(), verdict.clues)
        lines.append("#define %s 0x%X%s" % (identifier(verdict.name), verdict.resolved - base, mark))
    with open(output, "w", encoding="utf-8") as header:
        header.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:5])

#!/usr/bin/env bash
# How many signatures of a collection survive the next build of their module.
# Makes the collection on the 32-bit libvips-42.dll of @img/sharp-win32-ia32
# 0.33.4 (every export), verifies it against 0.33.5, updates what broke, and
# counts per export name present in both builds:
#   survived   unique, leading to the same-named export of the new build
#   wrong      unique, leading anywhere else
#   ambiguous, missing
# and after --update: recovered (at the same-named export) and wrong.
#
#   scripts/survival-report.sh [OLD_PACKAGE NEW_PACKAGE]
#
# Writes the collection and the verdicts to build/survival/.
set -euo pipefail
cd "$(dirname "$0")/.."

old_package=${1:-@img/sharp-win32-ia32@0.33.4}
new_package=${2:-@img/sharp-win32-ia32@0.33.5}
mapfile -t modules < <(scripts/fetch-modules.sh "$old_package" "$new_package")
old=${modules[0]}
new=${modules[1]}

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/native -j2 --target korvane > /dev/null
korvane=build/native/cli/korvane

out=build/survival
mkdir -p "$out"
echo "making the collection on $old ..." >&2
# Exit status 3 only says that some entries failed; the counts tell which.
"$korvane" --quiet --exports --module "$old" --json > "$out/collection.jsonl" || [ $? -eq 3 ]
echo "verifying against $new ..." >&2
"$korvane" --verify "$new" --signatures "$out/collection.jsonl" --json > "$out/verify.jsonl" || [ $? -eq 3 ]
echo "updating ..." >&2
"$korvane" --verify "$new" --signatures "$out/collection.jsonl" --update --module "$old" --json \
  > "$out/update.jsonl" || [ $? -eq 3 ]

# pefile reads the export tables independently of the program under test.
/usr/bin/python3 - "$old" "$new" "$out" <<'PYTHON'
import json, sys
import pefile

def exports(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXPORT']])
    base = pe.OPTIONAL_HEADER.ImageBase
    return {e.name.decode(): base + e.address for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}

old_path, new_path, out = sys.argv[1:4]
old_exports, new_exports = exports(old_path), exports(new_path)

def lines(name):
    with open(f"{out}/{name}") as f:
        return [json.loads(line) for line in f if line.strip()]

def right(line):
    return line["resolved"] is not None and int(line["resolved"], 16) == new_exports[line["name"]]

verified = [l for l in lines("verify.jsonl") if l["name"] in old_exports and l["name"] in new_exports]
updated = {l["name"]: l for l in lines("update.jsonl")}
total = len(verified)
counts = {"survived": 0, "wrong": 0, "ambiguous": 0, "missing": 0, "recovered": 0, "wrong after update": 0}
wrong_names, update_wrong_names = [], []
for line in verified:
    status = line["status"]
    if status == "unique":
        if right(line):
            counts["survived"] += 1
        else:
            counts["wrong"] += 1
            wrong_names.append(line["name"])
        continue
    counts[status] += 1
    after = updated.get(line["name"])
    if after is not None and after["status"] == "updated":
        if right(after):
            counts["recovered"] += 1
        else:
            counts["wrong after update"] += 1
            update_wrong_names.append(line["name"])

rest = counts["ambiguous"] + counts["missing"]
print(f"exports in both builds: {total}")
print(f"{'':20} {'count':>7} {'share':>8}")
for key in ("survived", "wrong", "ambiguous", "missing"):
    print(f"{key:20} {counts[key]:7} {100.0 * counts[key] / max(total, 1):7.2f}%")
print(f"after --update, of the {rest} ambiguous or missing:")
for key in ("recovered", "wrong after update"):
    print(f"{key:20} {counts[key]:7} {100.0 * counts[key] / max(rest, 1):7.2f}%")
for title, names in (("wrong", wrong_names), ("wrong after update", update_wrong_names)):
    if names:
        print(f"{title}: " + ", ".join(sorted(names)[:40]))
PYTHON

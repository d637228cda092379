#!/usr/bin/env bash
# How many signatures of a collection survive the next build of their module.
# Makes the collection on the 32-bit libvips-42.dll of @img/sharp-win32-ia32
# 0.33.4 (every export), or on the module of any other pair of packages, PE
# or ELF (@img/sharp-libvips-linux-x64@1.2.0 @img/sharp-libvips-linux-x64@1.2.1
# for libvips-cpp.so), a patch pair or a minor pair alike, verifies it
# against the next build, updates what broke, and
# counts per export name present in both builds:
#   survived   unique, leading to the same-named export of the new build, or
#              to the code that export jumps to when the new build made it a
#              stub ('jmp rel32' to the moved body: counted apart as well)
#   wrong      unique, leading anywhere else
#   ambiguous, missing, suspect, no signature (the collection held none)
# with the suspect ones (a match whose code is unlike the fingerprint its
# line holds) split by where their one match leads: right (a survivor lost
# to the check) or elsewhere (a wrong one caught);
# and after --update, of those not unique: updated right, located right (at
# the same-named export or the body its stub jumps to), confirmed right (a
# suspect that the old code found to be the function), wrong, still
# missing; "found again" is survived + updated right + located right; and
# what --update, which checks each unique match against the old code, made
# of the wrong ones (suspect, placed right, or still unique).
# Each wrong one is listed by name with its signature (kind, pattern,
# anchors) and, where the builds tell, a cause: the name's new code jumping
# or calling to the place found (its body moved under another name), the
# start of another function, or a place inside one (x64: its .pdata range).
# For an ELF module it also counts the signatures that hold a byte a dynamic
# relocation patches as solid (there should be none).
#
#   scripts/survival-report.sh [MAKER_OPTION ...] [OLD_PACKAGE NEW_PACKAGE]
#
# Arguments that begin with '-' go to the maker and to the update (which
# makes fresh signatures), e.g. --cross-functions or '--max-length 128'. Writes the collection
# and the verdicts to build/survival/ (one folder per pair of builds and set
# of options).
set -euo pipefail
cd "$(dirname "$0")/.."

maker_options=()
packages=()
for argument in "$@"; do
  if [[ $argument == -* ]]; then
    read -r -a words <<< "$argument"
    maker_options+=("${words[@]}")
  else
    packages+=("$argument")
  fi
done
old_package=${packages[0]:-@img/sharp-win32-ia32@0.33.4}
new_package=${packages[1]:-@img/sharp-win32-ia32@0.33.5}
mapfile -t modules < <(scripts/fetch-modules.sh "$old_package" "$new_package")
old=${modules[0]}
new=${modules[1]}

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/native -j2 --target korvane > /dev/null
korvane=build/native/cli/korvane

folder=$(printf '%s' "${old_package#@img/}-${new_package##*@} ${maker_options[*]:-default}" | tr -c 'A-Za-z0-9.-' '_' | sed 's/^-*//')
out=build/survival/$folder
mkdir -p "$out"
echo "making the collection on $old ..." >&2
# Exit status 3 only says that some entries failed; the counts tell which.
"$korvane" --quiet --exports --module "$old" ${maker_options[@]+"${maker_options[@]}"} --json > "$out/collection.jsonl" || [ $? -eq 3 ]
echo "verifying against $new ..." >&2
"$korvane" --verify "$new" --signatures "$out/collection.jsonl" --json > "$out/verify.jsonl" || [ $? -eq 3 ]
echo "updating ..." >&2
start=$(date +%s.%N)
"$korvane" --verify "$new" --signatures "$out/collection.jsonl" --update --module "$old" \
  ${maker_options[@]+"${maker_options[@]}"} --json \
  > "$out/update.jsonl" || [ $? -eq 3 ]
echo "--verify --update took $(echo "$(date +%s.%N) - $start" | bc) s" >&2

# pefile and pyelftools read the modules independently of the program under test.
/usr/bin/python3 - "$old" "$new" "$out" <<'PYTHON'
import json, sys
import pefile
from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection

class PeModule:
    def __init__(self, path):
        self.pe = pefile.PE(path, fast_load=True)
        self.pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXPORT'],
                                                    pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXCEPTION']])
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.x64 = self.pe.OPTIONAL_HEADER.Magic == 0x20B

    def exports(self):
        return {e.name.decode(): self.base + e.address for e in self.pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}

    def function_ranges(self):
        """The .pdata ranges of a 64-bit module as sorted (begin, end) addresses; empty for 32-bit."""
        return sorted((self.base + e.struct.BeginAddress, self.base + e.struct.EndAddress)
                      for e in getattr(self.pe, "DIRECTORY_ENTRY_EXCEPTION", []))

    def read(self, address, size):
        try:
            return self.pe.get_data(address - self.base, size)
        except pefile.PEFormatError:
            return b""

# An ELF module at its link-time base, as the maker takes it by default.
class ElfModule:
    def __init__(self, path):
        self.file = open(path, "rb")
        self.elf = ELFFile(self.file)
        self.x64 = self.elf.elfclass == 64

    def exports(self):
        names = {}
        for section in (self.elf.get_section_by_name(".dynsym"), self.elf.get_section_by_name(".symtab")):
            for symbol in section.iter_symbols() if section else ():
                if symbol["st_info"]["type"] in ("STT_FUNC", "STT_LOOS") and symbol["st_shndx"] != "SHN_UNDEF":
                    names.setdefault(symbol.name, symbol["st_value"])
        return names

    def function_ranges(self):
        return []

    def read(self, address, size):
        for segment in self.elf.iter_segments():
            start = segment["p_vaddr"]
            if segment["p_type"] == "PT_LOAD" and start <= address and address + size <= start + segment["p_filesz"]:
                return segment.data()[address - start:address - start + size]
        return b""

    def relocated_bytes(self):
        word = 8 if self.x64 else 4
        patched = set()
        for section in self.elf.iter_sections():
            if isinstance(section, RelocationSection) and section["sh_flags"] & 2:
                for relocation in section.iter_relocations():
                    patched.update(range(relocation["r_offset"], relocation["r_offset"] + word))
        return patched

def open_module(path):
    with open(path, "rb") as f:
        return ElfModule(path) if f.read(4) == b"\x7fELF" else PeModule(path)

def stub_target(module, address):
    """Where an export that is only 'jmp rel32' leads, else None."""
    code = module.read(address, 5)
    if len(code) < 5 or code[0] != 0xE9:
        return None
    width = 0xFFFFFFFFFFFFFFFF if module.x64 else 0xFFFFFFFF
    return (address + 5 + int.from_bytes(code[1:5], "little", signed=True)) & width

old_path, new_path, out = sys.argv[1:4]
old_module, new_pe = open_module(old_path), open_module(new_path)
old_exports, new_exports = old_module.exports(), new_pe.exports()

def lines(name):
    with open(f"{out}/{name}") as f:
        return [json.loads(line) for line in f if line.strip()]

def at_export(line):
    return line["resolved"] is not None and int(line["resolved"], 16) == new_exports[line["name"]]

def behind_stub(line):
    target = stub_target(new_pe, new_exports[line["name"]])
    return line["resolved"] is not None and target is not None and int(line["resolved"], 16) == target

def right(line):
    return at_export(line) or behind_stub(line)

def match_target(line, made):
    """Where a suspect line's one match leads, by its collection line's resolve record."""
    match, resolve = int(line["matches"][0], 16), made.get("resolve", {})
    if "delta" in resolve:
        return match + resolve["delta"]
    field = new_pe.read(match + resolve["field"], 8 if resolve["type"] == "abs64" else 4)
    if resolve["type"] == "rel32":
        return match + resolve["end"] + int.from_bytes(field, "little", signed=True)
    return int.from_bytes(field, "little")

new_ranges = new_pe.function_ranges()
new_names = {address: name for name, address in new_exports.items()}

def branches_to(module, address, target, reach=64):
    """Whether a call or jmp rel32 among the first bytes at address leads to target."""
    code = module.read(address, reach)
    for i in range(len(code) - 4):
        if code[i] in (0xE8, 0xE9) and address + i + 5 + int.from_bytes(code[i + 1:i + 5], "little", signed=True) == target:
            return True
    return False

def cause(line, made):
    """What the builds tell of why a unique match leads elsewhere."""
    resolved = int(line["resolved"], 16)
    if branches_to(new_pe, new_exports[line["name"]], resolved):
        return "only looks wrong: the name's new code calls or jumps to the place found (its body moved)"
    kind = made.get("kind")
    where = new_names.get(resolved)
    holder = next((r for r in new_ranges if r[0] <= resolved < r[1]), None)
    if where is None and holder is not None and holder[0] == resolved:
        where = f"the function at {holder[0]:X}"
    if kind == "reference":
        return f"its referring instruction now leads to {where or 'another place'}"
    if where is not None:
        return f"the start of another function ({where}) fits the pattern"
    if holder is not None:
        inside = new_names.get(holder[0], f"{holder[0]:X}")
        return f"lands {resolved - holder[0]} bytes into {inside}" + (", a fixed offset into changed code" if kind == "inner" else "")
    return "lands at no known function start"

def described(made):
    anchors = "; ".join(next((f'{key} "{a[key]}"' for key in ("string", "import", "signature") if key in a), "?")
                        for a in made.get("anchors", []))
    return (f'{made.get("kind")}, "{made.get("signature", "").strip()}"' + (f", anchors: {anchors}" if anchors else ""))

verified = [l for l in lines("verify.jsonl") if l["name"] in old_exports and l["name"] in new_exports]
updated = {l["name"]: l for l in lines("update.jsonl")}
total = len(verified)
collection = {l.get("name"): l for l in lines("collection.jsonl")}
before = dict.fromkeys(("survived", "wrong", "ambiguous", "missing", "suspect", "no signature"), 0)
suspect_right = 0
after = dict.fromkeys(("updated right", "located right", "confirmed right", "wrong", "still missing"), 0)
stub_bodies = 0
wrong_after = dict.fromkeys(("suspect", "placed right", "unique", "updated", "located", "missing"), 0)
wrong_names, update_wrong_names, doubts = [], [], {}
for line in verified:
    status = line["status"]
    if status == "unique":
        if right(line):
            before["survived"] += 1
            stub_bodies += 0 if at_export(line) else 1
        else:
            before["wrong"] += 1
            placed = updated.get(line["name"], {})
            wrong_after[placed.get("status") if not right(placed) else "placed right"] += 1
            made = collection.get(line["name"], {})
            wrong_names.append(f'{line["name"]} ({described(made)} -> {line["resolved"]} '
                               f'{line["export"] or "(no export)"}): {cause(line, made)}')
        continue
    if status == "suspect":
        width = 16 if new_pe.x64 else 8
        target = f"{match_target(line, collection.get(line['name'], {})):0{width}X}"
        suspect_right += right(dict(line, resolved=target))
    before["no signature" if status == "unsigned" else status] += 1
    placed = updated.get(line["name"])
    # A suspect whose match the old code confirms is unique after --update.
    if placed is not None and placed["status"] == "unique" and right(placed):
        after["confirmed right"] += 1
    elif placed is None or placed["status"] not in ("updated", "located"):
        after["still missing"] += 1
        note = (placed or {}).get("note", "")
        doubts[note] = doubts.get(note, 0) + 1
    elif right(placed):
        after[placed["status"] + " right"] += 1
    else:
        after["wrong"] += 1
        update_wrong_names.append(f'{line["name"]} -> {placed["resolved"]} {placed["export"] or "(no export)"}')

def share(count):
    return f"{100.0 * count / max(total, 1):7.2f}%"

print(f"exports in both builds: {total}")
print(f"{'':20} {'count':>7} {'share':>8}")
for key, count in before.items():
    print(f"{key:20} {count:7} {share(count)}")
print(f"survived at the body an export stub jumps to: {stub_bodies}")
print(f"suspect whose match leads to the right place: {suspect_right}, elsewhere: {before['suspect'] - suspect_right}")
print(f"after --update, of the {total - before['survived'] - before['wrong']} not unique:")
for key, count in after.items():
    print(f"{key:20} {count:7} {share(count)}")
found = before["survived"] + after["updated right"] + after["located right"] + after["confirmed right"]
print(f"{'found again':20} {found:7} {share(found)}")
# --update checks a unique match against the old code: a wrong one should
# come out suspect or placed right, never still unique.
print("the wrong by default, after --update: " + ", ".join(f"{key} {count}" for key, count in wrong_after.items() if count))
print(f"{'wrong in all':20} {before['wrong'] + after['wrong']:7} {share(before['wrong'] + after['wrong'])}")
for note, count in sorted(doubts.items(), key=lambda item: -item[1]):
    print(f"still missing, {note or 'no reason given'}: {count}")
if isinstance(old_module, ElfModule):
    patched = old_module.relocated_bytes()
    solid = 0
    for made in collection.values():
        if "match" not in made:
            continue
        match, pattern = int(made["match"], 16), made["signature"].split()
        solid += any(byte != "??" and match + i in patched for i, byte in enumerate(pattern))
    print(f"signatures with a relocated byte solid: {solid}")
for title, names in (("wrong", wrong_names), ("wrong after update", update_wrong_names)):
    for name in sorted(names)[:40]:
        print(f"{title}: {name}")
PYTHON

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signature_collection/collection_entry.h"
#include "signature_collection/json_line.h"
#include "signature_maker/signature_maker.h"

// The collection format, written and read here only, so that both sides
// change together. A collection is JSON Lines: one object per line, UTF-8, as
// a batch of the signature maker writes them. A line holds a signature:
//
//   {"mode": "x86", "rows": [{"address": "00401000", "bytes": "55",
//    "assembly": "push ebp"}, ...], "signature": "55 8B EC ?? ",
//    "address": "00401000", "match": "00401000", "kind": "direct",
//    "resolve": {"delta": 0}, "name": "Start"}
//
// or, for an address that got none, why:
//
//   {"address": "00401000", "name": null, "error": "..."}
//
// "kind" is direct, inner, reference or anchored; "resolve" is {"delta": D}
// for a direct, inner or anchored signature, {"type": "rel32", "field": F,
// "end": E} or {"type": "abs32"|"abs64", "field": F} for a reference. An
// anchored signature adds "anchors", each a field as in "resolve" and what
// must be there: {"string": TEXT} (with "encoding": "utf16" for UTF-16LE),
// {"import": "dll!name"} or {"signature": PATTERN}; and "patternMatches", the
// places its pattern alone matches, which is not read back. A line may hold
// a "fingerprint" of the function at its address (function_fingerprint.h):
// hexadecimal digits, four for each of the function's first instructions;
// a verify without the old build compares it with the code its match leads
// to. It is optional: a line without one verifies as before. Addresses are
// hexadecimal as the listing writes them ("00401000", "000140001000").
// "name" is null for an address given without one; a name is written through
// EscapeNonUtf8, so one that is not UTF-8 reads back byte for byte. "rows"
// and "match" are for the reader's eye and are not read back; other keys are
// ignored, and a key given twice is refused, since a later reader could not
// tell which was meant. A line that --verify --update printed for an entry it
// placed (a fresh signature, or "error" for one located without) reads back
// as an entry of the new build: its address is the line's "resolved".

// The members of a made signature, in the order a line writes them: --at
// prints them as its object, and --verify adds them for a fresh signature.
Json SignatureJson(const MadeSignature& made);

// An address as the format writes it.
Json AddressJson(uint64_t address, bool x64);

// A name as the format writes it: null, or the escaped text.
Json NameJson(const std::optional<std::string>& name);

// A fingerprint as the format writes it.
Json FingerprintJson(const std::vector<uint8_t>& fingerprint);

// One line of a collection, line feed included; an empty fingerprint is left out.
std::string FormatSignatureLine(const MadeSignature& made, const std::optional<std::string>& name,
                                const std::vector<uint8_t>& fingerprint = {});
std::string FormatSignatureErrorLine(uint64_t address, bool x64, const std::optional<std::string>& name,
                                     const std::string& error);

struct CollectionRead {
    std::vector<CollectionEntry> entries;  // in the order of the lines
    // "line N: what is wrong" for the first line that is not a valid entry;
    // the entries are then empty, so a damaged collection is never half used.
    std::string error;

    bool Ok() const { return error.empty(); }
};

// Reads a whole collection. Blank lines are skipped and a line may end in
// CR LF. Each line is checked completely before it becomes an entry, and the
// first bad line refuses the whole text with its number and the key at fault.
CollectionRead ReadCollection(std::string_view text);

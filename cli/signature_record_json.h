#pragma once

#include <cstdint>
#include <string>

#include "signature_maker/signature_maker.h"

// The JSON texts of made signatures: the object --at prints and the lines of
// a batch, which are also the collection format that is read back later. Each
// text is one object on one line, UTF-8, ending in a line feed. Addresses are
// written as the listing writes them ("00401000", "000140001000").
//
//   {"mode", "rows", "signature", "address", "match", "kind", "resolve"}
//
// "resolve" is {"delta": D} for a direct or inner signature, {"type": "rel32",
// "field": F, "end": E} or {"type": "abs32"|"abs64", "field": F} for a
// reference; "signature" is the engine's text, each byte followed by a blank.
// An anchored signature adds "anchors", each its field as in "resolve" and
// what must be there ({"string": TEXT} with "encoding": "utf16" for UTF-16LE,
// {"import": "dll!name"} or {"signature": PATTERN}), and "patternMatches",
// the places its pattern alone matches.

// The object --at prints for one address. extraMembers, when given, are
// further members ("name": value, comma-separated) placed at the end, as the
// formats and matches that -f and --scan ask for.
std::string FormatSignatureRecord(const MadeSignature& made, const std::string& extraMembers = {});

// One line of a batch: the same keys and then "name" (null when name is null).
std::string FormatSignatureLine(const MadeSignature& made, const std::string* name);

// One line of a batch for an address that got no signature:
// {"address", "name", "error"}.
std::string FormatSignatureErrorLine(uint64_t address, bool x64, const std::string* name,
                                     const std::string& error);

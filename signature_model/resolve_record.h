#pragma once

#include <cstdint>

// How the address asked for follows from the signature's match M.
enum class ResolveType {
    Delta,  // address = M + delta
    Rel32,  // address = M + end + the signed 32-bit value at M + field
    Abs32,  // address = the 32-bit value at M + field, the module lying at its module base
    Abs64,  // address = the 64-bit value at M + field, likewise
};

struct ResolveRecord {
    ResolveType type = ResolveType::Delta;
    int64_t delta = 0;   // Delta only: 0 for a direct signature, negative for an inner one
    uint32_t field = 0;  // Rel32, Abs32, Abs64: the field's offset from M
    uint32_t end = 0;    // Rel32 only: the referring instruction's end, as an offset from M
};

// "rel32", "abs32", "abs64" ("delta" for Delta).
const char* ResolveTypeName(ResolveType type);

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/signature_pattern.h"

// One entry of a signature collection: an address someone cares about in a
// module and the signature that finds it, or why none could be made.

// How the address follows from the signature's match M.
struct SignatureResolve {
    enum class Type {
        Delta,  // address = M + delta
        Rel32,  // address = M + end + the signed 32-bit value at M + field
        Abs32,  // address = the 32-bit value at M + field, as the module lies at its base
        Abs64,  // the same with a 64-bit value
    };
    Type type = Type::Delta;
    int64_t delta = 0;
    int64_t field = 0;
    int64_t end = 0;
};

struct CollectionEntry {
    size_t line = 0;                  // 1-based line of the collection text
    std::optional<std::string> name;  // UTF-8; none for an address given without one
    uint64_t address = 0;             // the address in the build the collection was made on
    bool x64 = false;
    // Set when the collection holds no signature for the address, only this
    // message; then nothing below is meaningful.
    std::optional<std::string> error;
    std::string kind;                 // "direct", "inner" or "reference"
    std::wstring signatureText;       // as the collection wrote it
    SignaturePattern pattern;         // signatureText, parsed
    SignatureResolve resolve;
};

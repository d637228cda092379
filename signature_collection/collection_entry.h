#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/signature_pattern.h"
#include "signature_model/anchor.h"
#include "signature_model/resolve_record.h"
#include "signature_model/signature_kind.h"

// One entry of a signature collection: an address someone cares about in a
// module and the signature that finds it, or why none could be made.

struct CollectionEntry {
    size_t line = 0;                  // 1-based line of the collection text
    std::optional<std::string> name;  // UTF-8; none for an address given without one
    uint64_t address = 0;             // the address in the build the collection was made on
    bool x64 = false;
    // Set when the collection holds no signature for the address, only this
    // message; then nothing below is meaningful.
    std::optional<std::string> error;
    SignatureKind kind = SignatureKind::Direct;
    SignaturePattern pattern;
    ResolveRecord resolve;
    std::vector<Anchor> anchors;      // Anchored: what must hold at the match besides the pattern
    // A summary of the function's code (function_fingerprint.h), two bytes
    // per instruction; empty when the line holds none.
    std::vector<uint8_t> fingerprint;
};

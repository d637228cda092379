#pragma once

// How a signature leads to the address it was made for.
enum class SignatureKind {
    Direct,
    Inner,
    Reference,
    Anchored,  // a pattern that matches in several places, and anchors that hold at only one of them
};

// "direct", "inner", "reference", "anchored".
const char* SignatureKindName(SignatureKind kind);

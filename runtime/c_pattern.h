#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/signature_pattern.h"
#include "korvane/korvane.h"

// A pattern as the C interface passes it: bytes and a mask of one length.

// Reads length bytes of pattern and mask into out, refusing (with
// KORVANE_INVALID_ARGUMENT) NULL pointers, a mask byte other than 0xFF,
// 0xF0, 0x0F and 0x00, and a pattern of wildcards only. Bits outside the
// mask are dropped, as a pattern holds them.
korvane_status PatternFromC(const uint8_t* pattern, const uint8_t* mask, size_t length, SignaturePattern& out,
                            korvane_error* error);

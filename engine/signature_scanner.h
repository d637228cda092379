#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/signature_pattern.h"

// Finds a signature in a block of bytes, typically a section of a module.

// Every offset in data[0, size) at which pattern matches (every byte agrees
// with the pattern's byte in the bits of its mask), in increasing order;
// matches may overlap. A pattern longer than the data matches nowhere, an
// empty one nowhere either. Reads nothing outside data.
std::vector<size_t> FindSignature(const uint8_t* data, size_t size, const SignaturePattern& pattern);

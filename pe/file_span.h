#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pe/pe_image.h"

// The file bytes behind an RVA, for the readers of a PE image's directories
// (exports, imports). Both are bounded by the section map and the file, so a
// directory that points anywhere can never make a read leave the view. Read
// the bytes only inside a ReadFaultGuard.

// The file bytes that hold an RVA and what follows it in the same entry of
// the section map (the first entry that covers the RVA, as in RvaToOffset).
struct FileSpan {
    uint64_t offset = 0;
    uint64_t size = 0;  // 0 when the RVA has no bytes in the file
};

FileSpan SpanAt(const PeImage& image, uint32_t rva);

// How many elements of width bytes from the span's start lie in it, at most count.
uint32_t ElementsInSpan(const FileSpan& span, uint32_t count, uint32_t width);

// The zero-terminated text at rva, or an empty text when it does not end
// inside its section's file bytes within maxLength bytes.
std::string ReadZeroTerminated(const PeImage& image, uint32_t rva, size_t maxLength);

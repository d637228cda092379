/*
 * Reads a zero-terminated text one byte at a time, giving an empty text on any failed read.
 */
#include "elf/elf_text.h"

#include <algorithm>

std::string ReadText(const ViewReader& reader, const ElfSpan& table, uint64_t at, size_t maxLength) {
    if (at >= table.size) return {};
    // The extra byte is for the terminator: with maxLength 3, "abc" then zero reads four bytes.
    const uint64_t room = std::min<uint64_t>(table.size - at, maxLength + 1);
    std::string text;
    for (uint64_t i = 0; i < room; ++i) {
        uint8_t byte = 0;
        if (!reader.ReadBytes(table.offset + at + i, &byte, 1)) return {};
        if (byte == 0) return text;
        text.push_back(static_cast<char>(byte));
    }
    return {};
}

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_command.h"

// The plain-text output of a successful conversion (UTF-8): one line per
// instruction with the address, grouped bytes and assembly text in aligned
// columns, then the signature exactly as built, trailing blank included.
std::string FormatListingOutput(const ConvertResult& result);

// Receives output text in pieces, in order; false when a piece could not be
// written.
using TextWriter = std::function<bool(std::string_view text)>;

// The listing's lines for rows that arrive one at a time. The columns are as
// wide as the widest entry of the whole conversion, so no line can be written
// before the last row is known. Until then each row is kept in compact form:
// the instruction's size, where its byte text puts a blank, and its assembly
// text as UTF-8. The addresses follow from the first and the sizes, and the
// byte text from the code, whose instructions the rows are in order.
class ListingSpool {
public:
    // The first row is the instruction at firstAddress, decoded in x64 mode
    // or not, whose bytes start at code; code outlives the spool.
    ListingSpool(const uint8_t* code, uint64_t firstAddress, bool x64);

    // The next instruction's row.
    void Add(const InstructionRow& row);

    // Hands the aligned lines to write in pieces of some kilobytes; returns
    // false as soon as write does.
    bool WriteLines(const TextWriter& write) const;

private:
    const uint8_t* code;
    uint64_t firstAddress;
    bool x64;
    // The rows one after another, held in blocks that a row never straddles,
    // so that millions of rows are never copied to a larger buffer as they
    // arrive.
    struct Block {
        std::unique_ptr<char[]> rows;
        size_t size = 0;      // of the rows written so far
        size_t capacity = 0;  // full once size reaches it; a row more fits
    };
    std::vector<Block> blocks;
    size_t addressWidth = 0;
    size_t byteWidth = 0;
    size_t assemblyWidth = 0;  // the longest assembly text, which bounds a line
};

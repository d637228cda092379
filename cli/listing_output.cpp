// Columns are padded to the widest entry of the conversion itself, so the
// output lines up whatever the instruction lengths; the last column is not
// padded, so no line but the signature ends in blanks.

#include "cli/listing_output.h"

#include <algorithm>
#include <cstdint>

#include "engine/hex_text.h"
#include "input/utf8_text.h"

namespace {

constexpr size_t kColumnGap = 2;
// Lines go out in pieces of about this size: few enough writes for a large
// listing, and little held for a short one.
constexpr size_t kPieceSize = 64 * 1024;
// The blocks grow from the first to the largest, so that a short listing
// takes little room. A block is full once past its size, so each is given
// room for one row more.
constexpr size_t kFirstBlockSize = 1024;
constexpr size_t kLargestBlockSize = 1024 * 1024;

// A spooled row: the instruction's size in a byte, then its byte text and its
// assembly text, each as UTF-8 after its length in a byte. An instruction has
// at most 15 bytes, its byte text at most some fifty characters and its
// assembly text some two hundred, all ASCII; a longer text is cut.
constexpr size_t kLongestText = UINT8_MAX;
constexpr size_t kRowRoom = 1 + 2 * (1 + kLongestText);

// The text at out, after its length; returns where the next one goes.
char* WriteNonAsciiText(char* out, const std::wstring& text)
{
    std::string utf8;
    AppendWideAsUtf8(utf8, text);
    const size_t length = std::min(utf8.size(), kLongestText);
    *out = static_cast<char>(length);
    return std::copy_n(utf8.data(), length, out + 1);
}

// The same for any text. An ASCII text, which every text of the engine is,
// is narrowed straight into the block.
char* WriteText(char* out, const std::wstring& text)
{
    const size_t length = std::min(text.size(), kLongestText);
    // Copied in one loop without a way out, which the compiler turns into
    // vector code, and copied again only if it was not ASCII after all.
    uint32_t anyBits = 0;
    for (size_t k = 0; k < length; ++k) {
        anyBits |= static_cast<uint32_t>(text[k]);
        out[1 + k] = static_cast<char>(text[k]);
    }
    if (anyBits >= 0x80) return WriteNonAsciiText(out, text);
    *out = static_cast<char>(length);
    return out + 1 + length;
}

std::string_view NextText(const char* texts, size_t& position)
{
    const size_t length = static_cast<unsigned char>(texts[position]);
    const std::string_view text(texts + position + 1, length);
    position += 1 + length;
    return text;
}

// One line, its columns padded to the widths, written in one piece.
void AppendLine(std::string& output, std::string_view address, std::string_view bytes, std::string_view assembly,
                size_t addressWidth, size_t byteWidth)
{
    const size_t at = output.size();
    output.resize(at + addressWidth + byteWidth + 2 * kColumnGap + assembly.size() + 1, ' ');
    char* const line = output.data() + at;
    std::copy(address.begin(), address.end(), line);
    std::copy(bytes.begin(), bytes.end(), line + addressWidth + kColumnGap);
    char* const last = std::copy(assembly.begin(), assembly.end(), line + addressWidth + byteWidth + 2 * kColumnGap);
    *last = '\n';
}

}  // namespace

ListingSpool::ListingSpool(uint64_t first, bool isX64) : firstAddress(first), x64(isX64) {}

void ListingSpool::Add(const ListingRow& row, const SignatureShare& share)
{
    if (blocks.empty() || blocks.back().size >= blocks.back().capacity) {
        const size_t capacity = blocks.empty() ? kFirstBlockSize : std::min(2 * blocks.back().capacity, kLargestBlockSize);
        // Left uninitialised: the rows are the first to touch a block's memory.
        blocks.push_back({std::unique_ptr<char[]>(new char[capacity + kRowRoom]), 0, capacity});
    }
    addressWidth = std::max(addressWidth, row.addressText.size());
    byteWidth = std::max(byteWidth, row.byteText.size());
    Block& block = blocks.back();
    char* out = block.texts.get() + block.size;
    *out++ = static_cast<char>(share.size);
    out = WriteText(out, row.byteText);
    out = WriteText(out, row.assemblyText);
    block.size = static_cast<size_t>(out - block.texts.get());
}

bool ListingSpool::WriteLines(const TextWriter& write) const
{
    std::string piece;
    std::string address;
    uint64_t nextAddress = firstAddress;
    for (const Block& block : blocks) {
        size_t position = 0;
        while (position < block.size) {
            const size_t size = static_cast<unsigned char>(block.texts[position++]);
            AssignAddressText(address, nextAddress, x64);
            const std::string_view bytes = NextText(block.texts.get(), position);
            AppendLine(piece, address, bytes, NextText(block.texts.get(), position), addressWidth, byteWidth);
            nextAddress += size;
            if (piece.size() >= kPieceSize) {
                if (!write(piece)) return false;
                piece.clear();
            }
        }
    }
    return piece.empty() || write(piece);
}

std::string FormatListingOutput(const ConvertResult& result)
{
    size_t addressWidth = 0;
    size_t byteWidth = 0;
    for (const ListingRow& row : *result.rows) {
        addressWidth = std::max(addressWidth, row.addressText.size());
        byteWidth = std::max(byteWidth, row.byteText.size());
    }
    std::string output;
    for (const ListingRow& row : *result.rows) {
        AppendLine(output, WideToUtf8(row.addressText), WideToUtf8(row.byteText), WideToUtf8(row.assemblyText),
                   addressWidth, byteWidth);
    }
    output += "Signature: " + WideToUtf8(*result.signature) + "\n";
    return output;
}

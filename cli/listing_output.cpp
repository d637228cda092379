// Columns are padded to the widest entry of the conversion itself, so the
// output lines up whatever the instruction lengths; the last column is not
// padded, so no line but the signature ends in blanks.

#include "cli/listing_output.h"

#include <algorithm>

#include "engine/hex_text.h"
#include "input/utf8_text.h"

namespace {

constexpr size_t kColumnGap = 2;
// Lines go out in pieces of about this size: few enough writes for a large
// listing, and little held for a short one.
constexpr size_t kPieceSize = 64 * 1024;
// The blocks grow from the first to the largest, so that a short listing
// takes little room. A block or a piece is full once past its size, so each
// is given room for one row or line more, which is a few hundred bytes at
// most.
constexpr size_t kFirstBlockSize = 1024;
constexpr size_t kLargestBlockSize = 1024 * 1024;
constexpr size_t kRowRoom = 512;

// A spooled row: the instruction's size in a byte, then its byte text and its
// assembly text, each as UTF-8 after its length in a byte. An instruction has
// at most 15 bytes, its byte text at most some fifty characters and its
// assembly text some two hundred, all ASCII.
void AppendText(std::string& texts, const std::wstring& text)
{
    const size_t lengthAt = texts.size();
    texts += '\0';
    AppendWideAsUtf8(texts, text);
    const size_t length = std::min<size_t>(texts.size() - lengthAt - 1, UINT8_MAX);
    texts.resize(lengthAt + 1 + length);
    texts[lengthAt] = static_cast<char>(length);
}

std::string_view NextText(const std::string& texts, size_t& position)
{
    const size_t length = static_cast<unsigned char>(texts[position]);
    const std::string_view text(texts.data() + position + 1, length);
    position += 1 + length;
    return text;
}

void AppendPadded(std::string& output, std::string_view text, size_t width)
{
    output += text;
    output.append(width - text.size() + kColumnGap, ' ');
}

void AppendLine(std::string& output, std::string_view address, std::string_view bytes, std::string_view assembly,
                size_t addressWidth, size_t byteWidth)
{
    AppendPadded(output, address, addressWidth);
    AppendPadded(output, bytes, byteWidth);
    output += assembly;
    output += '\n';
}

}  // namespace

ListingSpool::ListingSpool(uint64_t first, bool isX64) : firstAddress(first), x64(isX64) {}

void ListingSpool::Add(const ListingRow& row, const SignatureShare& share)
{
    if (blocks.empty() || blocks.back().size() >= blockSize) {
        blockSize = blocks.empty() ? kFirstBlockSize : std::min(2 * blockSize, kLargestBlockSize);
        blocks.emplace_back().reserve(blockSize + kRowRoom);
    }
    addressWidth = std::max(addressWidth, row.addressText.size());
    byteWidth = std::max(byteWidth, row.byteText.size());
    std::string& texts = blocks.back();
    texts += static_cast<char>(share.size);
    AppendText(texts, row.byteText);
    AppendText(texts, row.assemblyText);
}

bool ListingSpool::WriteLines(const TextWriter& write) const
{
    std::string piece;
    piece.reserve(kPieceSize + kRowRoom);
    std::string address;
    uint64_t nextAddress = firstAddress;
    for (const std::string& texts : blocks) {
        size_t position = 0;
        while (position < texts.size()) {
            const size_t size = static_cast<unsigned char>(texts[position++]);
            AssignAddressText(address, nextAddress, x64);
            const std::string_view bytes = NextText(texts, position);
            AppendLine(piece, address, bytes, NextText(texts, position), addressWidth, byteWidth);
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

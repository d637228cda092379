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
constexpr size_t kPieceSize = 8 * 1024;
// The blocks grow from the first to the largest, so that a short listing
// takes little room. A block or a piece is full once past its size, so each
// is given room for one row or line more, which is a few hundred bytes at
// most.
constexpr size_t kFirstBlockSize = 1024;
constexpr size_t kLargestBlockSize = 1024 * 1024;
constexpr size_t kRowRoom = 512;

// A spooled row: its size, the blank bits (bit k: a blank before byte k) in
// two bytes, the bytes, the assembly text's length in a byte and the text.
// An instruction has at most 15 bytes; its assembly text at most some two
// hundred characters, all ASCII.
uint16_t BlankBits(const std::wstring& byteText)
{
    uint16_t bits = 0;
    size_t digits = 0;
    for (wchar_t character : byteText) {
        if (character == L' ') {
            bits = static_cast<uint16_t>(bits | 1u << (digits / 2));
        } else {
            ++digits;
        }
    }
    return bits;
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

// Reads back one spooled row at position, which is moved past it.
class SpooledRow {
public:
    SpooledRow(const std::string& texts, size_t& position)
    {
        const auto* at = reinterpret_cast<const uint8_t*>(texts.data() + position);
        size = at[0];
        blanks = static_cast<uint16_t>(at[1] | at[2] << 8);
        bytes = at + 3;
        const size_t assemblyLength = at[3 + size];
        assembly = std::string_view(texts.data() + position + 4 + size, assemblyLength);
        position += 4 + size + assemblyLength;
    }

    size_t Size() const { return size; }
    std::string_view Assembly() const { return assembly; }

    // The byte column's text, "8B 8424 6C010000", written into characters
    // with room for three per byte; returns its length.
    size_t WriteByteText(char* text) const
    {
        size_t length = 0;
        for (size_t k = 0; k < size; ++k) {
            text[length] = ' ';
            length += blanks >> k & 1;
            text[length++] = static_cast<char>(kHexPairs.digits[bytes[k]][0]);
            text[length++] = static_cast<char>(kHexPairs.digits[bytes[k]][1]);
        }
        return length;
    }

private:
    size_t size = 0;
    uint16_t blanks = 0;
    const uint8_t* bytes = nullptr;
    std::string_view assembly;
};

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
    const uint16_t blanks = BlankBits(row.byteText);
    texts += static_cast<char>(share.size);
    texts += static_cast<char>(blanks & 0xFF);
    texts += static_cast<char>(blanks >> 8);
    texts.append(reinterpret_cast<const char*>(share.bytes), share.size);
    const size_t lengthAt = texts.size();
    texts += '\0';
    AppendWideAsUtf8(texts, row.assemblyText);
    const size_t length = std::min<size_t>(texts.size() - lengthAt - 1, UINT8_MAX);
    texts.resize(lengthAt + 1 + length);
    texts[lengthAt] = static_cast<char>(length);
}

bool ListingSpool::WriteLines(const TextWriter& write) const
{
    std::string piece;
    piece.reserve(kPieceSize + kRowRoom);
    std::wstring wideAddress;
    std::string address;
    char byteText[3 * SignatureShare::kMaxSize];
    uint64_t nextAddress = firstAddress;
    for (const std::string& texts : blocks) {
        size_t position = 0;
        while (position < texts.size()) {
            const SpooledRow row(texts, position);
            AssignAddressText(wideAddress, nextAddress, x64);
            address.assign(wideAddress.begin(), wideAddress.end());
            const std::string_view bytes(byteText, row.WriteByteText(byteText));
            AppendLine(piece, address, bytes, row.Assembly(), addressWidth, byteWidth);
            nextAddress += row.Size();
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

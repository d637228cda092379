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

// A spooled row: the instruction's size in a byte, where its byte text puts
// a blank as two bytes, one bit per byte of code, and its assembly text as
// UTF-8 after its length in a byte. An instruction has at most 15 bytes and
// its assembly text some two hundred characters, all ASCII; a longer text is
// cut.
constexpr size_t kLongestText = UINT8_MAX;
constexpr size_t kRowHead = 3;
constexpr size_t kRowRoom = kRowHead + 1 + kLongestText;

// Bit k is set when the byte text has a blank before the digits of byte k.
// The text is read a byte's digits at a time: a blank only ever stands
// before them.
uint32_t BlankPositions(const std::wstring& byteText)
{
    const wchar_t* const text = byteText.data();
    const size_t length = byteText.size();
    uint32_t blanks = 0;
    for (size_t at = 0, k = 0; at < length && k < 16; ++k) {
        const bool blank = text[at] == L' ';
        blanks |= uint32_t{blank} << k;
        at += 2 + blank;
    }
    return blanks;
}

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
    // vector code, and copied again only if it was not ASCII after all. The
    // characters are read through a pointer of their own: read through the
    // text, whose buffer the written bytes might alias, they would be fetched
    // anew for every byte.
    const wchar_t* const characters = text.data();
    uint32_t anyBits = 0;
    for (size_t k = 0; k < length; ++k) {
        anyBits |= static_cast<uint32_t>(characters[k]);
        out[1 + k] = static_cast<char>(characters[k]);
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

// The byte text of size bytes, a blank before each byte whose bit is set in
// blanks, at out; returns its end.
char* WriteByteText(char* out, const uint8_t* bytes, size_t size, uint32_t blanks)
{
    for (size_t k = 0; k < size; ++k) {
        // Written every time and kept only where wanted, the blank costs no
        // branch; where it is not kept the digits overwrite it.
        *out = ' ';
        out += (blanks >> k) & 1;
        out[0] = static_cast<char>(kHexPairs.digits[bytes[k]][0]);
        out[1] = static_cast<char>(kHexPairs.digits[bytes[k]][1]);
        out += 2;
    }
    return out;
}

// The text at out padded with blanks to the column's width and the gap after
// it; returns where the next column starts.
char* PadColumn(char* start, char* end, size_t width)
{
    char* const next = start + width + kColumnGap;
    std::fill(end, next, ' ');
    return next;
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

ListingSpool::ListingSpool(const uint8_t* codeBytes, uint64_t first, bool isX64)
    : code(codeBytes), firstAddress(first), x64(isX64)
{
}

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
    char* const out = block.rows.get() + block.size;
    const uint32_t blanks = BlankPositions(row.byteText);
    out[0] = static_cast<char>(share.size);
    out[1] = static_cast<char>(blanks);
    out[2] = static_cast<char>(blanks >> 8);
    char* const end = WriteText(out + kRowHead, row.assemblyText);
    assemblyWidth = std::max(assemblyWidth, static_cast<size_t>(static_cast<unsigned char>(out[kRowHead])));
    block.size = static_cast<size_t>(end - block.rows.get());
}

bool ListingSpool::WriteLines(const TextWriter& write) const
{
    // A piece is written once it reaches kPieceSize, so it has room for one
    // more line of the longest kind.
    const size_t longestLine = addressWidth + byteWidth + 2 * kColumnGap + assemblyWidth + 1;
    const std::unique_ptr<char[]> piece(new char[kPieceSize + longestLine]);
    char* out = piece.get();
    std::string address;
    uint64_t nextAddress = firstAddress;
    const uint8_t* bytes = code;
    for (const Block& block : blocks) {
        size_t position = 0;
        while (position < block.size) {
            const char* const row = block.rows.get() + position;
            const size_t size = static_cast<unsigned char>(row[0]);
            const uint32_t blanks = static_cast<unsigned char>(row[1]) | static_cast<unsigned char>(row[2]) << 8;
            position += kRowHead;
            const std::string_view assembly = NextText(block.rows.get(), position);
            AssignAddressText(address, nextAddress, x64);
            out = PadColumn(out, std::copy(address.begin(), address.end(), out), addressWidth);
            out = PadColumn(out, WriteByteText(out, bytes, size, blanks), byteWidth);
            out = std::copy(assembly.begin(), assembly.end(), out);
            *out++ = '\n';
            nextAddress += size;
            bytes += size;
            if (out - piece.get() >= static_cast<std::ptrdiff_t>(kPieceSize)) {
                if (!write(std::string_view(piece.get(), static_cast<size_t>(out - piece.get())))) return false;
                out = piece.get();
            }
        }
    }
    return out == piece.get() || write(std::string_view(piece.get(), static_cast<size_t>(out - piece.get())));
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

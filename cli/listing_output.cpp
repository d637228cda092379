// Columns are padded to the widest entry of the conversion itself, so the
// output lines up whatever the instruction lengths; the last column is not
// padded, so no line but the signature ends in blanks.

#include "cli/listing_output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/hex_text.h"
#include "engine/listing_text.h"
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
// a blank as two bytes, one bit per byte of code, and its assembly text
// after its length in a byte. An instruction has at most 15 bytes and its
// assembly text some two hundred characters, all ASCII; a longer text is
// cut.
constexpr size_t kLongestText = UINT8_MAX;
constexpr size_t kRowHead = 3;
constexpr size_t kRowRoom = kRowHead + 1 + kAssemblyTextCapacity;

std::string_view NextText(const char* texts, size_t& position)
{
    const size_t length = static_cast<unsigned char>(texts[position]);
    const std::string_view text(texts + position + 1, length);
    position += 1 + length;
    return text;
}

// Blanks enough to pad any column of a written line: a copy of a fixed
// length costs less than a fill of the length at hand. A line is written
// with this much room after it.
constexpr size_t kPaddingRoom = 64;
static_assert(kMaxAddressTextLength + kColumnGap <= kPaddingRoom &&
              3 * kMaxInstructionLength + kColumnGap <= kPaddingRoom);
constexpr char kBlanks[kPaddingRoom + 1] = "                                                                ";

// The text from start to end padded with blanks to the column's width and the
// gap after it; returns where the next column starts. Writes kPaddingRoom
// bytes from end.
char* PadColumn(char* start, char* end, size_t width)
{
    std::memcpy(end, kBlanks, kPaddingRoom);
    return start + width + kColumnGap;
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

void ListingSpool::Add(const InstructionRow& row)
{
    if (blocks.empty() || blocks.back().size >= blocks.back().capacity) {
        const size_t capacity = blocks.empty() ? kFirstBlockSize : std::min(2 * blocks.back().capacity, kLargestBlockSize);
        // Left uninitialised: the rows are the first to touch a block's memory.
        blocks.push_back({std::unique_ptr<char[]>(new char[capacity + kRowRoom]), 0, capacity});
    }
    const uint32_t groupStarts = row.ByteGroupStarts();
    addressWidth = std::max(addressWidth, AddressTextLength(row.Address(), x64));
    byteWidth = std::max(byteWidth, GroupedByteTextLength(row.Size(), groupStarts));
    Block& block = blocks.back();
    char* const out = block.rows.get() + block.size;
    out[0] = static_cast<char>(row.Size());
    out[1] = static_cast<char>(groupStarts);
    out[2] = static_cast<char>(groupStarts >> 8);
    // Written where it stays, and cut there if it must be.
    const size_t length = std::min(row.WriteAssemblyText(out + kRowHead + 1), kLongestText);
    out[kRowHead] = static_cast<char>(length);
    assemblyWidth = std::max(assemblyWidth, length);
    block.size += kRowHead + 1 + length;
}

bool ListingSpool::WriteLines(const TextWriter& write) const
{
    // A piece is written once it reaches kPieceSize, so it has room for one
    // more line of the longest kind and the padding's room after it.
    const size_t longestLine = addressWidth + byteWidth + 2 * kColumnGap + assemblyWidth + 1;
    const std::unique_ptr<char[]> piece(new char[kPieceSize + longestLine + kPaddingRoom]);
    char* out = piece.get();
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
            out = PadColumn(out, out + WriteAddressText(out, nextAddress, x64), addressWidth);
            out = PadColumn(out, WriteGroupedByteText(bytes, size, blanks, out), byteWidth);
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

// Columns are padded to the widest entry of the conversion itself, so the
// output lines up whatever the instruction lengths; the last column is not
// padded, so no line but the signature ends in blanks.

#include "cli/listing_output.h"

#include <algorithm>
#include <cstdint>

#include "input/utf8_text.h"

namespace {

constexpr size_t kColumnGap = 2;
// Lines go out in pieces of about this size: few enough writes for a large
// listing, and little held for a short one.
constexpr size_t kPieceSize = 8 * 1024;
// The blocks grow from the first to the largest, so that a short listing
// takes little room. A block or a piece is full once past its size, so each
// is given room for one row or line more, which is a few dozen bytes.
constexpr size_t kFirstBlockSize = 1024;
constexpr size_t kLargestBlockSize = 1024 * 1024;
constexpr size_t kRowRoom = 512;

// Appends text after its length in one byte; returns the length. A row's
// texts are short: the assembly text, the longest, has at most some two
// hundred characters, all ASCII.
size_t AppendText(std::string& texts, const std::wstring& text)
{
    const size_t start = texts.size();
    texts.push_back('\0');
    AppendWideAsUtf8(texts, text);
    const size_t length = std::min<size_t>(texts.size() - start - 1, UINT8_MAX);
    texts.resize(start + 1 + length);
    texts[start] = static_cast<char>(length);
    return length;
}

// The text that starts at position, which is moved past it.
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

}  // namespace

void ListingSpool::Add(const ListingRow& row)
{
    if (blocks.empty() || blocks.back().size() >= blockSize) {
        blockSize = blocks.empty() ? kFirstBlockSize : std::min(2 * blockSize, kLargestBlockSize);
        blocks.emplace_back().reserve(blockSize + kRowRoom);
    }
    std::string& texts = blocks.back();
    addressWidth = std::max(addressWidth, AppendText(texts, row.addressText));
    byteWidth = std::max(byteWidth, AppendText(texts, row.byteText));
    AppendText(texts, row.assemblyText);
}

bool ListingSpool::WriteLines(const TextWriter& write) const
{
    std::string piece;
    piece.reserve(kPieceSize + kRowRoom);
    for (const std::string& texts : blocks) {
        size_t position = 0;
        while (position < texts.size()) {
            AppendPadded(piece, NextText(texts, position), addressWidth);
            AppendPadded(piece, NextText(texts, position), byteWidth);
            piece += NextText(texts, position);
            piece += '\n';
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
    ListingSpool spool;
    for (const ListingRow& row : *result.rows) {
        spool.Add(row);
    }
    std::string output;
    spool.WriteLines([&output](std::string_view text) {
        output += text;
        return true;
    });
    output += "Signature: " + WideToUtf8(*result.signature) + "\n";
    return output;
}

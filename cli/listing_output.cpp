// Columns are padded to the widest entry of the conversion itself, so the
// output lines up whatever the instruction lengths; the last column is not
// padded, so no line but the signature ends in blanks.

#include "cli/listing_output.h"

#include <algorithm>
#include <cstring>

#include "input/utf8_text.h"

namespace {

constexpr size_t kColumnGap = 2;
constexpr size_t kPieceSize = 64 * 1024;

// Appends text and its '\0'; returns its length. The listing's texts come
// from C strings and hexadecimal digits, so none holds a '\0' of its own.
size_t AppendText(std::string& texts, const std::wstring& text)
{
    const size_t start = texts.size();
    AppendWideAsUtf8(texts, text);
    const size_t length = texts.size() - start;
    texts.push_back('\0');
    return length;
}

// The text that starts at position, which is moved past its '\0'.
std::string_view NextText(const std::string& texts, size_t& position)
{
    const std::string_view text(texts.data() + position, std::strlen(texts.data() + position));
    position += text.size() + 1;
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
    addressWidth = std::max(addressWidth, AppendText(texts, row.addressText));
    byteWidth = std::max(byteWidth, AppendText(texts, row.byteText));
    AppendText(texts, row.assemblyText);
}

bool ListingSpool::WriteLines(const TextWriter& write) const
{
    std::string piece;
    size_t position = 0;
    while (position < texts.size()) {
        AppendPadded(piece, NextText(texts, position), addressWidth);
        AppendPadded(piece, NextText(texts, position), byteWidth);
        piece += NextText(texts, position);
        piece += '\n';
        if (piece.size() >= kPieceSize || position == texts.size()) {
            if (!write(piece)) return false;
            piece.clear();
        }
    }
    return true;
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

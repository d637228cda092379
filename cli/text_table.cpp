#include "cli/text_table.h"

#include <algorithm>
#include <cstdint>

#include "cli/control_characters.h"
#include "input/utf8_text.h"

namespace {

// Ranges of East Asian wide and full-width characters (Unicode's
// EastAsianWidth W and F), which terminals draw two columns wide.
bool IsWide(uint32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool IsCombining(uint32_t c)
{
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F);
}

// The length of the character at at, its columns added to width; a
// malformed byte shows as one replacement character.
size_t CharacterAt(std::string_view utf8, size_t at, size_t& width)
{
    char32_t c = 0;
    const size_t length = DecodeUtf8Sequence(utf8, at, c);
    if (length == 0) {
        ++width;
        return 1;
    }
    width += IsCombining(c) ? 0 : IsWide(c) ? 2 : 1;
    return length;
}

constexpr char kCutMark[] = "\xE2\x80\xA6";  // U+2026, one column wide

// The cell as shown: at most limit columns, the last of them the cut mark
// when the text did not fit.
std::string FitWidth(std::string text, size_t limit)
{
    if (DisplayWidth(text) <= limit) return text;
    size_t width = 0;
    size_t end = 0;
    while (end < text.size()) {
        size_t next = width;
        const size_t length = CharacterAt(text, end, next);
        if (next > limit - 1) break;
        width = next;
        end += length;
    }
    text.resize(end);
    return text + kCutMark;
}

}  // namespace

size_t DisplayWidth(std::string_view utf8)
{
    size_t width = 0;
    for (size_t at = 0; at < utf8.size();) {
        const size_t length = CharacterAt(utf8, at, width);
        at += length;
    }
    return width;
}

TextTable::TextTable(std::vector<std::string> header, std::vector<bool> rightAlignedColumns)
    : rightAligned(std::move(rightAlignedColumns))
{
    rightAligned.resize(header.size(), false);
    rows.push_back(std::move(header));
}

void TextTable::AddRow(std::vector<std::string> cells)
{
    cells.resize(rows.front().size());
    for (size_t c = 0; c < cells.size(); ++c) {
        cells[c] = EscapeControlCharacters(cells[c]);
        if (c + 1 < cells.size()) cells[c] = FitWidth(std::move(cells[c]), kColumnWidthLimit);
    }
    rows.push_back(std::move(cells));
}

std::string TextTable::Format() const
{
    const size_t columns = rows.front().size();
    std::vector<size_t> widths(columns, 0);
    for (const std::vector<std::string>& row : rows) {
        for (size_t c = 0; c + 1 < columns; ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string text;
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (size_t c = 0; c + 1 < columns; ++c) {
            const std::string padding(widths[c] - DisplayWidth(row[c]), ' ');
            line += rightAligned[c] ? padding + row[c] : row[c] + padding;
            line += "  ";
        }
        line += row.back();
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

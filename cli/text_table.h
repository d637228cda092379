#pragma once

#include <string>
#include <string_view>
#include <vector>

// An aligned plain-text table, as the batch and --verify print them: a header
// row, then one row per entry; columns are two blanks apart and as wide as
// their widest cell, measured in the columns a terminal shows (a Chinese
// character takes two), so that names in any script line up.
//
// Cells come from modules and files, so a table keeps them bounded and safe:
// control characters are escaped (EscapeControlCharacters), and a cell wider
// than kColumnWidthLimit is cut and ends in "…", except in the last column
// (the signature, or the reason for none), which is shown whole and never
// padded. One long name thus costs one cut cell, not padding on every row.
// The JSON outputs carry the whole names.

// The columns a terminal gives UTF-8 text: two for East Asian wide and full
// width characters, none for combining marks, one for anything else
// (malformed bytes included).
size_t DisplayWidth(std::string_view utf8);

// The widest a cell of any column but the last is shown.
constexpr size_t kColumnWidthLimit = 48;

class TextTable {
public:
    // rightAligned[c]: column c holds numbers, aligned on their last digit.
    TextTable(std::vector<std::string> header, std::vector<bool> rightAligned);

    // Cells are escaped and cut here: a table holds only what it shows.
    void AddRow(std::vector<std::string> cells);

    // The lines, each ended by '\n', without blanks at their end.
    std::string Format() const;

private:
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> rightAligned;
};

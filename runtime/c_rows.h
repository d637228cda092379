#pragma once

#include <string>
#include <vector>

#include "engine/listing_row.h"
#include "input/utf8_text.h"
#include "korvane/korvane.h"

// Listing rows in the UTF-8 the C interface hands out, kept by the object
// that returns them.

struct RowTexts {
    std::string address;
    std::string bytes;
    std::string assembly;
};

inline std::vector<RowTexts> RowTextsOf(const std::vector<ListingRow>& rows)
{
    std::vector<RowTexts> texts;
    texts.reserve(rows.size());
    for (const ListingRow& row : rows) {
        texts.push_back({WideToUtf8(row.addressText), WideToUtf8(row.byteText), WideToUtf8(row.assemblyText)});
    }
    return texts;
}

inline void FillRow(const RowTexts& texts, korvane_row& row)
{
    row.address = texts.address.c_str();
    row.bytes = texts.bytes.c_str();
    row.assembly = texts.assembly.c_str();
}

#pragma once

#include <string>

// One row of the listing: one decoded instruction. The row owns copies of its
// texts, so it outlives the decoder's instruction records.
struct ListingRow {
    std::wstring addressText;   // "00401000", or "000140001000" in x64 mode
    std::wstring byteText;      // bytes grouped by encoding field: "FF 15 6C135700"
    std::wstring assemblyText;  // "call dword ptr [57136C]"
};

// Columns are padded to the widest entry of the conversion itself, so the
// output lines up whatever the instruction lengths; the last column is not
// padded, so no line but the signature ends in blanks.

#include "cli/listing_output.h"

#include <algorithm>
#include <vector>

#include "input/utf8_text.h"

namespace {

constexpr size_t kColumnGap = 2;

void AppendPadded(std::string& output, const std::string& text, size_t width)
{
    output += text;
    output.append(width - text.size() + kColumnGap, ' ');
}

}  // namespace

std::string FormatListingOutput(const ConvertResult& result)
{
    std::vector<std::string> addresses;
    std::vector<std::string> byteTexts;
    size_t addressWidth = 0;
    size_t byteWidth = 0;
    for (const ListingRow& row : *result.rows) {
        addresses.push_back(WideToUtf8(row.addressText));
        byteTexts.push_back(WideToUtf8(row.byteText));
        addressWidth = std::max(addressWidth, addresses.back().size());
        byteWidth = std::max(byteWidth, byteTexts.back().size());
    }

    std::string output;
    for (size_t index = 0; index < result.rows->size(); ++index) {
        AppendPadded(output, addresses[index], addressWidth);
        AppendPadded(output, byteTexts[index], byteWidth);
        output += WideToUtf8((*result.rows)[index].assemblyText) + "\n";
    }
    output += "Signature: " + WideToUtf8(*result.signature) + "\n";
    return output;
}

// Every string goes through one escaping function, so a quote, backslash or
// control character in any text can never break the object.

#include "cli/json_output.h"

#include <cstdio>

#include "input/utf8_text.h"

std::string JsonString(const std::wstring& text)
{
    std::string quoted = "\"";
    for (char byte : WideToUtf8(text)) {
        switch (byte) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (static_cast<unsigned char>(byte) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
                quoted += escape;
            } else {
                quoted += byte;
            }
        }
    }
    return quoted + "\"";
}

namespace {

std::string JsonRow(const ListingRow& row)
{
    return "{\"address\": " + JsonString(row.addressText) + ", \"bytes\": " + JsonString(row.byteText) +
           ", \"assembly\": " + JsonString(row.assemblyText) + "}";
}

}  // namespace

std::string FormatJsonOutput(const ConvertResult& result, const std::string& extraMembers)
{
    std::string rows;
    for (const ListingRow& row : *result.rows) {
        rows += (rows.empty() ? "" : ", ") + JsonRow(row);
    }
    return std::string("{\"mode\": \"") + (result.decodedAsX64 ? "x64" : "x86") +
           "\", \"normalized\": " + JsonString(*result.normalizedText) + ", \"rows\": [" + rows +
           "], \"signature\": " + JsonString(*result.signature) +
           (extraMembers.empty() ? "" : ", " + extraMembers) + "}\n";
}

// Every string goes through one escaping function, so a quote, backslash or
// control character in any text can never break the object.

#include "cli/json_output.h"

#include <cstdio>

#include "engine/listing_text.h"
#include "engine/signature_formats.h"
#include "input/utf8_text.h"

namespace {

void AppendJsonString(std::string& output, std::string_view text)
{
    output += '"';
    for (char byte : text) {
        switch (byte) {
        case '"': output += "\\\""; break;
        case '\\': output += "\\\\"; break;
        case '\n': output += "\\n"; break;
        case '\r': output += "\\r"; break;
        case '\t': output += "\\t"; break;
        default:
            if (static_cast<unsigned char>(byte) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
                output += escape;
            } else {
                output += byte;
            }
        }
    }
    output += '"';
}

}  // namespace

void AppendJsonRow(std::string& output, const ListingRow& row)
{
    output += "{\"address\": ";
    // Every text of a ListingRow is wide, so each is turned into UTF-8 and then escaped, the
    // address and byte texts included.
    AppendJsonString(output, WideToUtf8(row.addressText));
    output += ", \"bytes\": ";
    AppendJsonString(output, WideToUtf8(row.byteText));
    output += ", \"assembly\": ";
    AppendJsonString(output, WideToUtf8(row.assemblyText));
    output += '}';
}

void AppendJsonRow(std::string& output, const InstructionRow& row)
{
    // The address and byte texts are hexadecimal digits and blanks, which
    // need no escaping.
    output += "{\"address\": \"";
    row.AppendAddressText(output);
    output += "\", \"bytes\": \"";
    row.AppendByteText(output);
    output += "\", \"assembly\": ";
    // WriteAssemblyText fills the stack buffer and its return value is the length of the view;
    // only this text goes through escaping.
    char assembly[kAssemblyTextCapacity];
    AppendJsonString(output, std::string_view(assembly, row.WriteAssemblyText(assembly)));
    output += '}';
}

std::string JsonHead(bool x64)
{
    return std::string("{\"mode\": \"") + (x64 ? "x64" : "x86") + "\", \"normalized\": \"";
}

std::string JsonRowsHead()
{
    return "\", \"rows\": [";
}

std::string JsonSignatureHead()
{
    return "], \"signature\": \"";
}

std::string JsonTail(const std::string& extraMembers)
{
    // The tail begins with the quote that closes the signature string; extra members follow after
    // ", " only when given, and the line feed ends the object's one line.
    std::string tail = "\"";
    if (!extraMembers.empty()) {
        tail += ", ";
        tail += extraMembers;
    }
    tail += "}\n";
    return tail;
}

std::string FormatJsonOutput(const ConvertResult& result, const std::string& extraMembers)
{
    // Builds the whole object in one string from the same heads, rows and tail as the streamed
    // pieces, so both forms agree; normalizedText, rows and pattern are dereferenced, so the
    // result must carry all three.
    std::string output = JsonHead(result.decodedAsX64);
    output += WideToUtf8(*result.normalizedText);
    output += JsonRowsHead();
    for (const ListingRow& row : *result.rows) {
        // The separator goes before every row but the first, found by comparing the row's address
        // with that of the front element.
        if (&row != &result.rows->front()) output += ", ";
        AppendJsonRow(output, row);
    }
    output += JsonSignatureHead();
    AppendEngineSignatureText(*result.pattern, 0, result.pattern->Size(), output);
    output += JsonTail(extraMembers);
    return output;
}

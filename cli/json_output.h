#pragma once

#include <string>
#include <string_view>

#include "convert/convert_command.h"

// The --json output of a successful conversion: one JSON object on one line,
// {"mode", "normalized", "rows": [{"address", "bytes", "assembly"}],
// "signature"}, UTF-8, followed by a line feed. extraMembers, when given, are
// further members ("name": value, comma-separated) placed after "signature".
std::string FormatJsonOutput(const ConvertResult& result, const std::string& extraMembers = {});

// The same object in three pieces, for a writer that sends each row on as it
// comes: the head up to the opening of "rows", one row (rows are separated by
// ", "), and the tail from the closing of "rows" on. signature is UTF-8.
std::string JsonHead(const ConvertResult& result);
void AppendJsonRow(std::string& output, const ListingRow& row);
std::string JsonTail(std::string_view signature, const std::string& extraMembers);

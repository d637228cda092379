#pragma once

#include <string>

#include "convert/convert_command.h"

// The --json output of a successful conversion: one JSON object on one line,
// {"mode", "normalized", "rows": [{"address", "bytes", "assembly"}],
// "signature"}, UTF-8, followed by a line feed. extraMembers, when given, are
// further members ("name": value, comma-separated) placed after "signature".
std::string FormatJsonOutput(const ConvertResult& result, const std::string& extraMembers = {});

// The same object in pieces, for a writer that sends each row on as it
// comes: the head up to the opening quote of "normalized", the normalized
// text (hex digits and blanks, which need no escaping) in any number of
// pieces, the rest up to the opening of "rows", one row (rows are separated
// by ", "), the closing of "rows" up to the opening quote of "signature", the
// signature's text (hex digits, '?' and blanks) in any number of pieces, and
// the tail from its closing quote on.
std::string JsonHead(bool x64);
std::string JsonRowsHead();
void AppendJsonRow(std::string& output, const ListingRow& row);
void AppendJsonRow(std::string& output, const InstructionRow& row);
std::string JsonSignatureHead();
std::string JsonTail(const std::string& extraMembers);

/*
 * Helpers for the engine tests: BytesFromHex turns hex text into bytes, and BuildHex feeds those
 * bytes to PatternBuilder::Build. The ListingRow operator== and PrintTo let gtest compare vectors
 * of rows with EXPECT_EQ and print failing rows as address, bytes and assembly text. The helpers
 * are inline so each test file can include this header.
 */
#pragma once

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/listing_row.h"
#include "engine/pattern_builder.h"

// Bytes written as hex pairs, blanks allowed anywhere: "FF 15 6C".
inline std::vector<uint8_t> BytesFromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    // Pairs are taken from the digits alone, so blanks may fall even inside a pair. A trailing odd
    // digit is ignored, for example "ABC" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Builds the bytes of a hex text; the result of PatternBuilder::Build.
inline int BuildHex(PatternBuilder& builder, const std::string& hex, ConvertOptions options,
                    uint64_t address) {
    const std::vector<uint8_t> bytes = BytesFromHex(hex);
    // The byte count is narrowed to uint32_t to fit Build's size parameter.
    return builder.Build(bytes.data(), static_cast<uint32_t>(bytes.size()), options, address);
}

inline bool operator==(const ListingRow& left, const ListingRow& right) {
    return left.addressText == right.addressText && left.byteText == right.byteText &&
           left.assemblyText == right.assemblyText;
}

inline void PrintTo(const ListingRow& row, std::ostream* out) {
    *out << '{' << std::string(row.addressText.begin(), row.addressText.end()) << " | "
         << std::string(row.byteText.begin(), row.byteText.end()) << " | "
         << std::string(row.assemblyText.begin(), row.assemblyText.end()) << '}';
}

/*
 * Builds the bytes of a small test PE module from a MakerModule and supplies byte helpers for its
 * code. The code pieces are copied into the fixture's first section, and the data pieces into a
 * 0x100-byte .data section at RVA 0x2000. Import, .pdata, relocation and export sections are added
 * only when their lists are non-empty.
 */
#include "maker_fixture.h"

#include <algorithm>

std::vector<uint8_t> BuildMakerModule(const MakerModule& module) {
    PeFixture fixture = PlainFixture(module.is64);
    FixtureSection& text = fixture.sections[0];
    for (const CodePiece& piece : module.code) {
        // The offset is the RVA minus .text's 0x1000, so each piece must lie wholly within .text's
        // raw bytes.
        std::copy(piece.bytes.begin(), piece.bytes.end(), text.rawData.begin() + (piece.rva - 0x1000));
    }
    FixtureSection data;
    data.name = ".data";
    data.virtualAddress = 0x2000;
    data.virtualSize = data.rawSize = 0x100;
    data.rawOffset = 0x600;
    data.characteristics = 0xC0000040;
    data.rawData.assign(0x100, 0);
    for (const CodePiece& piece : module.data) {
        std::copy(piece.bytes.begin(), piece.bytes.end(), data.rawData.begin() + (piece.rva - 0x2000));
    }
    fixture.sections.push_back(data);
    if (!module.imports.empty()) {
        // The same RVA, 0x3400, goes to ImportSectionBytes, so the RVAs inside the import bytes
        // agree with where the section is placed.
        AddImportSection(fixture, ImportSectionBytes(module.imports, 0x3400, module.is64), 0x3400, 0x900);
    }
    if (!module.functions.empty()) AddFunctionTableSection(fixture, module.functions, 0x3800, 0x800);
    if (!module.relocations.empty()) {
        std::vector<uint16_t> entries;
        const uint16_t type = module.is64 ? 10 : 3;  // DIR64 or HIGHLOW
        for (uint32_t rva : module.relocations) {
            // The type goes in the top 4 bits and the offset from page 0x1000 in the low 12. For
            // example, PE32 RVA 0x1001 gives 3<<12 | 0x001 = 0x3001, so RVAs must lie in
            // 0x1000..0x1FFF.
            entries.push_back(static_cast<uint16_t>(type << 12 | (rva - 0x1000)));
        }
        AddRelocationSection(fixture, RelocationBlock(0x1000, entries), 0x3000, 0x700);
    }
    if (!module.exports.empty()) {
        FixtureExports exports;
        for (size_t i = 0; i < module.exports.size(); ++i) {
            exports.functionRvas.push_back(module.exports[i].second);
            // Each name gets index i, so export names map in order onto the function RVAs.
            exports.names.push_back({module.exports[i].first, static_cast<uint16_t>(i)});
        }
        // Last, since the export section ends the file.
        AddExportSection(fixture, ExportSectionBytes(exports, 0x3C00), 0x3C00, 0xA00);
    }
    return BuildPeBytes(fixture);
}

uint32_t ImportSlotRva(const MakerModule& module, size_t index) {
    std::vector<uint32_t> slots;
    // This rebuilds the import bytes at the same 0x3400 as BuildMakerModule, so the slots match
    // the built module. at() throws when the index is past the last slot.
    ImportSectionBytes(module.imports, 0x3400, module.is64, true, &slots);
    return slots.at(index);
}

std::vector<uint8_t> Rel32(uint32_t endRva, uint32_t targetRva) {
    // The subtraction wraps mod 2^32, so a backward jump comes out negative. For example, end
    // 0x1105 and target 0x1040 give 0xFFFFFFBB, stored as BB FF FF FF.
    const uint32_t value = targetRva - endRva;
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> Abs32(uint32_t rva) {
    const uint32_t value = 0x400000 + rva;
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> Text(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

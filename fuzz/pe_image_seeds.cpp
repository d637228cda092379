// Writes the seed corpus of the PE image fuzzer (fuzz/corpus/pe_image) with
// the tests' fixture builder: small PE32 and PE32+ files, with and without
// relocations, with exports, and a few near misses.
//   pe_image_seeds OUTPUT_FOLDER

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pe/pe_fixture.h"

// Headers of 0x200 bytes right after a 64-byte DOS header, a ".text" section
// at 0x200 and, when a table is given, a ".reloc" section after it.
static PeFixture CompactFixture(bool is64, const std::vector<uint8_t>& table) {
    PeFixture fixture;
    fixture.is64 = is64;
    fixture.ntOffset = 0x40;
    fixture.sizeOfHeaders = 0x200;
    fixture.sizeOfImage = 0x3000;
    fixture.imageBase = is64 ? 0x180000000u : 0x10000000u;
    fixture.sections.push_back(CodeSection(0x200, 0x20));
    if (!table.empty()) {
        AddRelocationSection(fixture, table, 0x2000, 0x220);
    }
    return fixture;
}

static bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<uint8_t> table32 = JoinBlocks({
        RelocationBlock(0x1000, {0x3002, 0x3010, 0x0000}),
        RelocationBlock(0, {}),
    });
    const std::vector<uint8_t> table64 = JoinBlocks({
        RelocationBlock(0x1000, {0xA008, 0xA018}),
        RelocationBlock(0x1000, {0x3004}, 6),
    });
    std::vector<uint8_t> dosOnly(64, 0);
    dosOnly[0] = 'M';
    dosOnly[1] = 'Z';
    PeFixture overlapping;
    overlapping.ntOffset = 0x20;
    overlapping.fileSize = 64 + 248;

    bool written = true;
    written = WriteSeed(folder, "dos_header_only", dosOnly) && written;
    written = WriteSeed(folder, "pe32_headers_overlapping", BuildPeBytes(overlapping)) && written;
    written = WriteSeed(folder, "pe32_no_relocations", BuildPeBytes(CompactFixture(false, {}))) && written;
    written = WriteSeed(folder, "pe32_relocations", BuildPeBytes(CompactFixture(false, table32))) && written;
    written = WriteSeed(folder, "pe32plus_no_relocations", BuildPeBytes(CompactFixture(true, {}))) && written;
    written = WriteSeed(folder, "pe32plus_relocations", BuildPeBytes(CompactFixture(true, table64))) && written;
    for (bool is64 : {false, true}) {
        FixtureExports exports;
        exports.base = 5;
        // An empty slot and a forwarder among named and unnamed functions.
        exports.functionRvas = {0x200, 0, 0x210, 0x2004, 0x218};
        exports.names = {{"Beta", 0}, {"Alpha", 2}, {"Forwarded", 3}, {"BetaAlias", 0}};
        PeFixture fixture = CompactFixture(is64, {});
        AddExportSection(fixture, ExportSectionBytes(exports, 0x2000), 0x2000, 0x220);
        written = WriteSeed(folder, is64 ? "pe32plus_exports" : "pe32_exports", BuildPeBytes(fixture)) && written;
    }
    return written ? 0 : 1;
}

// Writes the seed corpus of the ELF image fuzzer (fuzz/corpus/elf_image) with
// the tests' ELF builder: small ELF32 and ELF64 modules with a dynamic symbol
// table, versions, relocations, PLT stubs, an unwind table and a pc thunk,
// with and without section headers. Each seed starts with the fuzzer's choice
// byte (0: the file layout).
//   elf_image_seeds OUTPUT_FOLDER

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "elf/elf_format.h"
#include "tests/elf/elf_fixture.h"

static std::vector<uint8_t> U32(uint64_t value) {
    std::vector<uint8_t> bytes;
    AppendU32(bytes, static_cast<uint32_t>(value));
    return bytes;
}

static std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A function "f" at the start of the code, versioned V1, called through a
// PLT stub and a GOT slot with a relocation, described by one FDE behind an
// .eh_frame_hdr; in ELF32 the code calls a pc thunk and adds the GOT distance.
static ElfBuilder Module(bool is64) {
    ElfBuilder builder(is64, 0);
    const uint64_t word = is64 ? 8 : 4;
    const uint64_t text = builder.Add(".text", std::vector<uint8_t>(32, 0xC3), 1, 6, 16);
    const uint64_t got = builder.Add(".got", std::vector<uint8_t>(4 * word, 0), 1, 3, 8);
    const uint64_t slot = got + 3 * word;
    if (is64) {
        builder.Patch(text + 16, Join({{0xFF, 0x25}, U32(slot - (text + 22))}));
    } else {
        builder.Patch(text, Join({{0xE8}, U32(8 - 5), {0x81, 0xC3}, U32(0x1000)}));
        builder.Patch(text + 8, {0x8B, 0x1C, 0x24, 0xC3});
        builder.Patch(text + 16, Join({{0xFF, 0xA3}, U32(3 * word)}));
    }
    StringTable strings;
    FixtureSymbol symbol;
    symbol.name = strings.Add("f");
    symbol.value = text;
    const uint32_t version = strings.Add("V1");
    std::vector<uint8_t> definitions;
    for (uint32_t value : {0x00010001u, 0x00010002u, 0u, 20u, 0u, version, 0u}) AppendU32(definitions, value);
    builder.AddDynamic(elf::kDynamicStrings, builder.Add("", strings.Bytes(), 3, 2, 1));
    builder.AddDynamic(elf::kDynamicSymbols, builder.Add("", SymbolBytes(is64, {symbol}), 11, 2, 8));
    builder.AddDynamic(elf::kDynamicVersionSymbols, builder.Add("", {0, 0, 2, 0}, 1, 2, 2));
    builder.AddDynamic(elf::kDynamicVersionDefinitions, builder.Add("", definitions, 1, 2, 4));
    std::vector<uint8_t> hash;
    for (uint32_t value : {1u, 2u, 1u, 0u, 0u}) AppendU32(hash, value);
    builder.AddDynamic(elf::kDynamicHash, builder.Add("", hash, 5, 2, 4));
    const std::vector<uint8_t> relocations = RelocationBytes(
        is64, is64, {{slot, elf::kRelocationJumpSlot, 1}, {got, elf::kRelocationRelative, 0}});
    builder.AddDynamic(is64 ? elf::kDynamicRela : elf::kDynamicRel, builder.Add("", relocations, 4, 2, 8));
    builder.AddDynamic(is64 ? elf::kDynamicRelaSize : elf::kDynamicRelSize, relocations.size());
    builder.AddDynamic(elf::kDynamicPltGot, got);
    // A CIE "zR" with pc-relative FDE pointers and one FDE for 16 bytes at text.
    const uint64_t frame = builder.Add("", std::vector<uint8_t>(48, 0), 1, 2, 4);
    std::vector<uint8_t> frameBytes = Join({U32(16), U32(0), {1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x1B, 0, 0, 0}});
    frameBytes = Join({frameBytes, U32(20), U32(24), U32(text - (frame + 28)), U32(16), {0, 0, 0, 0}, U32(0)});
    builder.Patch(frame, frameBytes);
    const uint64_t header = builder.Add("", std::vector<uint8_t>(20, 0), 1, 2, 4);
    builder.Patch(header, Join({{1, 0x1B, 0x03, 0x3B}, U32(frame - (header + 4)), U32(1), U32(text - header),
                                U32(frame + 20 - header)}));
    builder.SetEhFrameHeader(header);
    return builder;
}

static bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& module) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    const char choice = 0;
    out.write(&choice, 1);
    out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    return static_cast<bool>(out);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool written = true;
    for (bool is64 : {false, true}) {
        const std::string width = is64 ? "elf64" : "elf32";
        const ElfBuilder builder = Module(is64);
        written = WriteSeed(folder, width + "-stripped", builder.Build(false)) && written;
        written = WriteSeed(folder, width + "-sections", builder.Build(true)) && written;
    }
    return written ? 0 : 1;
}

// The lengths read without a decoder against the decoder itself, at every
// offset of random code and of the code sections of real modules (Wine's
// DLLs, when present): wherever a length is known, it is the decoder's; and
// wherever the maker's decoder reads an instruction without decoding it, its
// flow is the decoded one's and no relocated byte was left to check.

#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <filesystem>
#include <random>
#include <vector>

#include "module_view/relocation_facts.h"
#include "pe/pe_image.h"
#include "signature_maker/code_decoder.h"
#include "signature_maker/instruction_length.h"

namespace {

class Decoder {
public:
    explicit Decoder(bool x64) {
        cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle);
        instruction = cs_malloc(handle);
    }
    ~Decoder() {
        cs_free(instruction, 1);
        cs_close(&handle);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    size_t Length(const uint8_t* code, size_t size) {
        uint64_t address = 0x1000;
        return cs_disasm_iter(handle, &code, &size, &address, instruction) ? instruction->size : 0;
    }

private:
    csh handle = 0;
    cs_insn* instruction = nullptr;
};

// Compares at every offset; returns how many lengths were known.
size_t CompareEveryOffset(const std::vector<uint8_t>& code, bool x64) {
    Decoder decoder(x64);
    size_t known = 0;
    for (size_t offset = 0; offset < code.size(); ++offset) {
        const size_t length = KnownInstructionLength(code.data() + offset, code.size() - offset, x64);
        if (length == 0) continue;
        ++known;
        const size_t decoded = decoder.Length(code.data() + offset, code.size() - offset);
        if (length != decoded) {
            ADD_FAILURE() << (x64 ? "64" : "32") << "-bit, offset " << offset << ": known " << length << ", decoded "
                          << decoded << ", first byte " << std::hex << int(code[offset]) << " next "
                          << int(offset + 1 < code.size() ? code[offset + 1] : 0) << " "
                          << int(offset + 2 < code.size() ? code[offset + 2] : 0);
            return known;
        }
    }
    return known;
}

// Compares the maker's reads without the decoder with its decodes at every
// offset of code at address in a module at base; returns how many were read.
size_t CompareKnownReads(const std::vector<uint8_t>& code, bool x64, uint64_t address, uint64_t base,
                         const RelocationFacts& relocations) {
    CodeDecoder decoder(x64, kReplaceRelocations | kReplaceStructOffsets, base, relocations);
    size_t known = 0;
    for (size_t offset = 0; offset < code.size(); ++offset) {
        FlowFacts read;
        const size_t length = decoder.ReadKnownInstruction(code.data() + offset, code.size() - offset, address + offset, read);
        if (length == 0) continue;
        ++known;
        FlowFacts decoded;
        SignaturePattern share;
        const size_t size = decoder.AppendShare(code.data() + offset, code.size() - offset, address + offset, share, decoded);
        const bool same = size == length && read.endsFlow == decoded.endsFlow && read.hasTarget == decoded.hasTarget &&
                          read.target == decoded.target && !decoded.relocatedSolid;
        if (!same) {
            ADD_FAILURE() << (x64 ? "64" : "32") << "-bit, offset " << offset << ": read " << length << " " << read.endsFlow
                          << read.hasTarget << " " << std::hex << read.target << ", decoded " << std::dec << size << " "
                          << decoded.endsFlow << decoded.hasTarget << " " << std::hex << decoded.target << " "
                          << decoded.relocatedSolid << ", first byte " << int(code[offset]);
            return known;
        }
    }
    return known;
}

}  // namespace

TEST(InstructionLength, AgreesWithTheDecoderOnRandomCode) {
    std::mt19937 generator(2024);
    for (bool x64 : {false, true}) {
        std::vector<uint8_t> code(1 << 20);
        for (uint8_t& byte : code) byte = static_cast<uint8_t>(generator());
        // Every table entry is met often, each with many ModRM, SIB and REX forms.
        EXPECT_GT(CompareEveryOffset(code, x64), code.size() / 4);
    }
}

// Branches are everywhere in random code; near the top of the 32-bit
// space their targets wrap as the decoder's do.
TEST(InstructionLength, ReadsTheDecodersFlowOnRandomCode) {
    std::mt19937 generator(2025);
    std::vector<uint8_t> code(1 << 18);
    for (uint8_t& byte : code) byte = static_cast<uint8_t>(generator());
    const RelocationFacts none;
    EXPECT_GT(CompareKnownReads(code, false, 0x401000, 0x400000, none), code.size() / 4);
    EXPECT_GT(CompareKnownReads(code, false, 0x100000000 - code.size() / 2, 0x400000, none), code.size() / 4);
    EXPECT_GT(CompareKnownReads(code, true, 0x140001000, 0x140000000, none), code.size() / 4);
}

TEST(InstructionLength, AgreesWithTheDecoderOnRealCode) {
    const char* const folders[] = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/",
                                   "/usr/lib/i386-linux-gnu/wine/i386-windows/"};
    size_t modules = 0;
    for (const char* folder : folders) {
        for (const char* name : {"kernelbase.dll", "msvcrt.dll", "user32.dll"}) {
            const std::filesystem::path path = std::filesystem::path(folder) / name;
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) continue;
            SCOPED_TRACE(path.string());
            PeImage image;
            ASSERT_EQ(image.Open(path.wstring()), 1);
            ASSERT_EQ(image.BuildSectionMap(), 1);
            ASSERT_EQ(image.BuildRelocationSet(), 1);
            const RelocationFacts relocations = RelocationFacts::Of(image);
            for (const SectionEntry& section : image.Sections()) {
                const bool executes = (section.characteristics & 0x20000000u) != 0;  // IMAGE_SCN_MEM_EXECUTE
                if (!executes || section.rawSize == 0 || uint64_t{section.rawOffset} + section.rawSize > image.FileSize()) {
                    continue;
                }
                const uint8_t* first = image.View() + section.rawOffset;
                const std::vector<uint8_t> code(first, first + section.rawSize);
                CompareEveryOffset(code, image.Is64() != 0);
                // Relocated fields lie in this code: a read that passes over one must leave it to the decoder.
                CompareKnownReads(code, image.Is64() != 0, image.ImageBase() + section.virtualAddress, image.ImageBase(),
                                  relocations);
            }
            ++modules;
        }
    }
    if (modules == 0) GTEST_SKIP() << "no Wine DLLs on this machine";
}

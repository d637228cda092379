// Feeds arbitrary code bytes to the pattern builder in both modes and under
// every wildcard rule, and checks its listing and signature against the
// decoder's own reading of the same bytes:
//   - one row per decoded instruction, its address text that of the
//     instruction, its bytes (blanks aside) the instruction's bytes, which
//     are the input's bytes from where the previous instruction ended;
//   - the signature holds three characters per decoded byte: the byte's two
//     digits or "??", and a blank;
//   - a "??" lies inside the instruction's displacement or immediate field;
//   - the wildcards of a set of rules are those of its rules taken one by one.
// The code lies in a buffer of exactly its size, and the fuzz build checks
// every string and vector index, so no read outside the input or outside an
// instruction's text goes unnoticed.
//
// Input: a byte choosing the set of rules, eight bytes of address, the code.

#include <capstone/capstone.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/convert_options.h"
#include "engine/pattern_builder.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"

namespace {

const ConvertOptions kRules[] = {kReplaceRelocations, kReplaceStructOffsets, kReplaceStackOffsets,
                                 kReplaceImmediates, kReplaceJumpOffsets};

// The decoder's reading of the code, apart from the builder's.
struct Decoded {
    uint64_t address = 0;
    size_t offset = 0;  // of the first byte in the code
    size_t size = 0;
    size_t fieldBegin[2] = {};  // displacement, immediate: [begin, end) in the instruction
    size_t fieldEnd[2] = {};
};

std::vector<Decoded> Decode(const std::vector<uint8_t>& code, uint64_t address, bool x64)
{
    std::vector<Decoded> decoded;
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle) != CS_ERR_OK) return decoded;
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* instructions = nullptr;
    const size_t count = cs_disasm(handle, code.data(), code.size(), address, 0, &instructions);
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const cs_x86_encoding& encoding = instructions[i].detail->x86.encoding;
        Decoded instruction;
        instruction.address = instructions[i].address;
        instruction.offset = offset;
        instruction.size = instructions[i].size;
        instruction.fieldBegin[0] = encoding.disp_offset;
        instruction.fieldEnd[0] = static_cast<size_t>(encoding.disp_offset) + encoding.disp_size;
        instruction.fieldBegin[1] = encoding.imm_offset;
        instruction.fieldEnd[1] = static_cast<size_t>(encoding.imm_offset) + encoding.imm_size;
        decoded.push_back(instruction);
        offset += instruction.size;
    }
    if (count != 0) cs_free(instructions, count);
    cs_close(&handle);
    return decoded;
}

std::wstring Hex(const wchar_t* format, uint64_t value)
{
    wchar_t text[24];
    std::swprintf(text, 24, format, static_cast<unsigned long long>(value));
    return text;
}

std::wstring AddressText(uint64_t address, bool x64)
{
    if (!x64) return Hex(L"%08llX", address & 0xFFFFFFFFu);
    return Hex(L"%04llX", address >> 32) + Hex(L"%08llX", address & 0xFFFFFFFFu);
}

std::wstring WithoutBlanks(const std::wstring& text)
{
    std::wstring packed;
    for (wchar_t c : text) {
        if (c != L' ') packed += c;
    }
    return packed;
}

// For each decoded byte, whether the signature made it "??".
std::vector<bool> Wildcards(const std::wstring& signature)
{
    std::vector<bool> wild(signature.size() / 3);
    for (size_t k = 0; k < wild.size(); ++k) wild[k] = signature[3 * k] == L'?';
    return wild;
}

// Builds with options and checks everything that holds for one build;
// gives the wildcards.
std::vector<bool> BuildAndCheck(PatternBuilder& builder, const std::vector<uint8_t>& code, ConvertOptions options,
                                uint64_t address, const std::vector<Decoded>& decoded)
{
    const bool x64 = (options & kX64Mode) != 0;
    const int built = builder.Build(code.data(), static_cast<uint32_t>(code.size()), options, address);
    Require(built == (decoded.empty() ? 0 : 1), "a build succeeds when the decoder decodes something");
    Require(builder.Rows().size() == decoded.size(), "one row per decoded instruction");
    if (built == 0) {
        Require(builder.Signature().empty(), "a failed build leaves no signature");
        return {};
    }
    Require(builder.IsX64() == (x64 ? 1 : 0), "the build decodes in the mode asked for");

    size_t decodedBytes = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const Decoded& instruction = decoded[i];
        const ListingRow& row = builder.Rows()[i];
        Require(row.addressText == AddressText(instruction.address, x64), "a row shows its instruction's address");
        Require(instruction.address == address + instruction.offset, "instructions follow one another");
        std::wstring bytes;
        for (size_t k = 0; k < instruction.size; ++k) bytes += Hex(L"%02llX", code[instruction.offset + k]);
        Require(WithoutBlanks(row.byteText) == bytes, "a row's bytes are its instruction's bytes");
        Require(row.byteText.front() != L' ' && row.byteText.back() != L' ' &&
                    row.byteText.find(L"  ") == std::wstring::npos,
                "a row's byte groups are separated by single blanks");
        decodedBytes += instruction.size;
    }

    const std::wstring& signature = builder.Signature();
    Require(signature.size() == 3 * decodedBytes, "three characters per decoded byte");
    size_t k = 0;
    for (const Decoded& instruction : decoded) {
        for (size_t b = 0; b < instruction.size; ++b, ++k) {
            const std::wstring triple = signature.substr(3 * k, 3);
            if (triple == L"?? ") {
                const bool inField = (b >= instruction.fieldBegin[0] && b < instruction.fieldEnd[0]) ||
                                     (b >= instruction.fieldBegin[1] && b < instruction.fieldEnd[1]);
                Require((options & kAllReplacements) != 0 && inField,
                        "a wildcard lies in a displacement or an immediate");
            } else {
                Require(triple == Hex(L"%02llX ", code[instruction.offset + b]), "a solid byte is the code's byte");
            }
        }
    }
    return Wildcards(signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);
    const uint8_t ruleChoice = input.TakeByte();
    const uint64_t address = input.TakeU64();
    const std::vector<uint8_t> code = input.TakeRest();

    ConvertOptions chosen = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (ruleChoice & (1u << i)) chosen |= kRules[i];
    }
    PatternBuilder builder;
    for (const ConvertOptions mode : {ConvertOptions{0}, ConvertOptions{kX64Mode}}) {
        const std::vector<Decoded> decoded = Decode(code, address, mode != 0);
        BuildAndCheck(builder, code, mode, address, decoded);
        std::vector<bool> expected(decoded.empty() ? 0 : decoded.back().offset + decoded.back().size);
        for (size_t i = 0; i < 5; ++i) {
            if ((chosen & kRules[i]) == 0) continue;
            const std::vector<bool> single = BuildAndCheck(builder, code, mode | kRules[i], address, decoded);
            for (size_t k = 0; k < single.size(); ++k) expected[k] = expected[k] || single[k];
        }
        const std::vector<bool> together = BuildAndCheck(builder, code, mode | chosen, address, decoded);
        Require(together == expected, "the wildcards of a set of rules are those of its rules one by one");
    }
    return 0;
}

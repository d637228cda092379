// Feeds arbitrary code bytes to the pattern builder in both modes, under
// every wildcard rule, with and without a module for the precise relocation
// mode, and checks its listing and signature against the decoder's own
// reading of the same bytes:
//   - one row per decoded instruction, its address text that of the
//     instruction, its bytes (blanks aside) the instruction's bytes, which
//     are the input's bytes from where the previous instruction ended;
//   - the signature holds three characters per decoded byte: the byte's two
//     digits or "??", and a blank;
//   - the encoding fields the engine reads lie inside the instruction, in
//     encoding order, and a field it lacks is at offset 0 with size 0; on
//     bytes that are no instruction, or are cut short, they still never
//     reach past the bytes given;
//   - a "??" lies inside one of those displacement or immediate fields;
//   - the wildcards of a set of rules are those of its rules taken one by one;
//   - a build that hands its rows to a sink hands over the same rows and
//     signature that a build keeping them keeps;
//   - a 32-bit module decodes as 32-bit code whatever mode was asked for.
// The code lies in a buffer of exactly its size, and the fuzz build checks
// every string and vector index, so no read outside the input or outside an
// instruction's text goes unnoticed.
//
// Input: a byte choosing the rules (bits 0-4) and the module (bits 5-6: none,
// 32-bit, 64-bit), eight bytes of address, the code. With a module the code
// lies at the start of its code section plus the address's low byte, where
// the module's relocations are.

#include <capstone/capstone.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/convert_options.h"
#include "engine/encoding_fields.h"
#include "engine/pattern_builder.h"
#include "engine/row_sink.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"
#include "tests/pe/pe_fixture.h"

namespace {

const ConvertOptions kRules[] = {kReplaceRelocations, kReplaceStructOffsets, kReplaceStackOffsets,
                                 kReplaceImmediates, kReplaceJumpOffsets};

// The decoder's reading of the code, apart from the builder's, with the
// fields the engine reads from each instruction's bytes.
struct Decoded {
    uint64_t address = 0;
    size_t offset = 0;  // of the first byte in the code
    size_t size = 0;
    EncodingFields fields;
};

bool InField(const EncodingField& field, size_t index)
{
    return index >= field.offset && index < static_cast<size_t>(field.offset) + field.size;
}

// Inside size bytes, in encoding order (ModRM, displacement, immediates),
// and a missing field is all zero.
void RequireFieldsInside(const EncodingFields& fields, size_t size)
{
    size_t end = fields.modrmOffset == 0 ? 0 : fields.modrmOffset + size_t{1};
    Require(end <= size, "the ModRM byte lies inside the instruction");
    for (const EncodingField* field : {&fields.displacement, &fields.immediates[0], &fields.immediates[1]}) {
        if (field->size == 0) {
            Require(field->offset == 0, "a missing field has offset 0");
            continue;
        }
        Require(field->offset >= end && field->offset != 0, "fields follow one another without overlap");
        end = static_cast<size_t>(field->offset) + field->size;
        Require(end <= size, "a field lies inside the instruction");
    }
}

// Any bytes, cut anywhere: the fields stay inside what was given. Each
// length has a buffer of its own size, so a read past it is reported.
void RequireFieldsInsideAnyBytes(const std::vector<uint8_t>& code)
{
    for (size_t size = 0; size <= std::min(code.size(), kMaxInstructionLength + 1); ++size) {
        const std::vector<uint8_t> bytes(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(size));
        for (bool x64 : {false, true}) RequireFieldsInside(ReadEncodingFields(bytes.data(), size, x64), size);
    }
}

// A module whose code section's first 64 bytes are all relocated: a 32-bit
// address may start at any of them.
struct Module {
    PatternBuilder builder;
    uint64_t base = 0;
    bool is64 = false;
};

std::vector<uint16_t> RelocatedCodeStart(uint16_t type)
{
    std::vector<uint16_t> entries;
    for (uint16_t offset = 0; offset < 64; ++offset) entries.push_back(static_cast<uint16_t>(type << 12 | offset));
    return entries;
}

Module& AttachedModule(bool is64)
{
    static Module modules[2];
    Module& module = modules[is64 ? 1 : 0];
    if (module.base == 0) {
        PeFixture fixture;
        fixture.is64 = is64;
        fixture.imageBase = is64 ? 0x180000000u : 0x10000000u;
        fixture.sections.push_back(CodeSection(0x400, 0x200));
        AddRelocationSection(fixture, RelocationBlock(0x1000, RelocatedCodeStart(is64 ? 10 : 3)));
        module.base = fixture.imageBase;
        module.is64 = is64;
        // The mapping outlives the file, which goes as soon as it is open.
        TempFile file(BuildPeBytes(fixture));
        Require(module.builder.AttachModule(file.Path(), module.base) == 1, "the module opens");
    }
    return module;
}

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
        Decoded instruction;
        instruction.address = instructions[i].address;
        instruction.offset = offset;
        instruction.size = instructions[i].size;
        instruction.fields = ReadEncodingFields(instructions[i].bytes, instruction.size, x64);
        RequireFieldsInside(instruction.fields, instruction.size);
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

// Keeps copies of what a streaming build hands over.
class CollectingSink : public RowSink {
public:
    void Begin(bool x64) override
    {
        Require(!begun, "a build begins once");
        begun = true;
        beganX64 = x64;
    }
    void Add(const InstructionRow& row, const SignatureShare& share) override
    {
        Require(begun, "rows come after the beginning");
        ListingRow& wide = rows.emplace_back();
        row.AssignTo(wide);
        share.AppendTo(pattern);
        narrow.clear();
        row.AppendAddressText(narrow);
        row.AppendByteText(narrow);
        row.AppendAssemblyText(narrow);
        const std::wstring joined = wide.addressText + wide.byteText + wide.assemblyText;
        Require(std::equal(narrow.begin(), narrow.end(), joined.begin(), joined.end(),
                           [](char n, wchar_t w) { return static_cast<unsigned char>(n) == w; }),
                "a row's narrow texts are its wide texts' characters");
    }

    bool begun = false;
    bool beganX64 = false;
    std::vector<ListingRow> rows;
    SignaturePattern pattern;

private:
    std::string narrow;
};

bool SameRows(const std::vector<ListingRow>& a, const std::vector<ListingRow>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].addressText != b[i].addressText || a[i].byteText != b[i].byteText ||
            a[i].assemblyText != b[i].assemblyText) {
            return false;
        }
    }
    return true;
}

// The streaming build against the build that keeps its rows, just made.
void RequireSameStream(PatternBuilder& builder, const std::vector<uint8_t>& code, ConvertOptions options,
                       uint64_t address, int built)
{
    const std::vector<ListingRow> keptRows = builder.Rows();
    const SignaturePattern keptPattern = builder.Pattern();
    const bool keptX64 = builder.IsX64() != 0;
    CollectingSink sink;
    const int streamed = builder.Build(code.data(), static_cast<uint32_t>(code.size()), options, address, sink);
    Require(streamed == built && sink.begun == (built == 1), "streaming succeeds when keeping does");
    Require(built == 0 || sink.beganX64 == keptX64, "streaming decodes in the same mode");
    Require(SameRows(sink.rows, keptRows) && sink.pattern == keptPattern,
            "streaming hands over what keeping keeps");
}

// Builds with options and checks everything that holds for one build that
// should decode in mode; gives the wildcards.
std::vector<bool> BuildAndCheck(PatternBuilder& builder, const std::vector<uint8_t>& code, ConvertOptions options,
                                ConvertOptions mode, uint64_t address, const std::vector<Decoded>& decoded)
{
    const bool x64 = mode != 0;
    const int built = builder.Build(code.data(), static_cast<uint32_t>(code.size()), options, address);
    Require(built == 0 || builder.IsX64() == (x64 ? 1 : 0), "the build decodes in the mode asked for");
    Require(built == (decoded.empty() ? 0 : 1), "a build succeeds when the decoder decodes something");
    Require(builder.Rows().size() == decoded.size(), "one row per decoded instruction");
    if (built == 0) {
        Require(builder.Signature().empty(), "a failed build leaves no signature");
        return {};
    }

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
                const EncodingFields& fields = instruction.fields;
                const bool inField = InField(fields.displacement, b) || InField(fields.immediates[0], b) ||
                                     InField(fields.immediates[1], b);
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
    const uint8_t choice = input.TakeByte();
    uint64_t address = input.TakeU64();
    const std::vector<uint8_t> code = input.TakeRest();

    ConvertOptions chosen = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (choice & (1u << i)) chosen |= kRules[i];
    }
    RequireFieldsInsideAnyBytes(code);
    PatternBuilder plainBuilder;
    PatternBuilder* builder = &plainBuilder;
    bool moduleIs32 = false;
    const unsigned moduleChoice = (choice >> 5) & 3;
    if (moduleChoice == 1 || moduleChoice == 2) {
        Module& module = AttachedModule(moduleChoice == 2);
        builder = &module.builder;
        moduleIs32 = !module.is64;
        address = module.base + 0x1000 + (address & 0xFF);
    }
    for (const ConvertOptions asked : {ConvertOptions{0}, ConvertOptions{kX64Mode}}) {
        // A 32-bit module always decodes as 32-bit code.
        const ConvertOptions mode = moduleIs32 ? 0 : asked;
        const std::vector<Decoded> decoded = Decode(code, address, mode != 0);
        BuildAndCheck(*builder, code, asked, mode, address, decoded);
        std::vector<bool> expected(decoded.empty() ? 0 : decoded.back().offset + decoded.back().size);
        for (size_t i = 0; i < 5; ++i) {
            if ((chosen & kRules[i]) == 0) continue;
            const std::vector<bool> single = BuildAndCheck(*builder, code, asked | kRules[i], mode, address, decoded);
            for (size_t k = 0; k < single.size(); ++k) expected[k] = expected[k] || single[k];
        }
        const std::vector<bool> together = BuildAndCheck(*builder, code, asked | chosen, mode, address, decoded);
        RequireSameStream(*builder, code, asked | chosen, address, decoded.empty() ? 0 : 1);
        Require(together == expected, "the wildcards of a set of rules are those of its rules one by one");
    }
    // A module's builder outlives the input; what it holds is freed within
    // the run that made it, or libFuzzer suspects a leak and checks for one
    // after every run, which costs four fifths of the time.
    builder->Reset();
    return 0;
}

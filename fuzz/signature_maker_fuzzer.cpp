// Feeds arbitrary code to the signature maker as the code section of a small
// PE or ELF module, with relocations and a function table where the input
// asks for them, and makes signatures at addresses the input chooses. Beyond the
// sanitizers it checks that the maker never gives a signature it cannot find
// again, whatever its kind: the pattern alone matches in exactly as many
// places as the maker says, the match among them; the anchors hold at the
// match and at no other of those places; no solid byte is one a relocation
// patches; the resolve record leads from the match to the address asked for;
// and the signature, written as a collection line, read back and resolved as
// --verify resolves it, finds that address once. The maker with its
// byte-pair index must also make the same signatures, anchors included, as
// its plain twin, which scans the module for every candidate length.
//
// Input: a byte of choices (bit 0: 64-bit, bit 1: a function table entry over
// the code, bit 2: the wildcard rules struct and imm as well, bit 3: an ELF
// shared object at base 0 instead, its code exported as functions of 0x40
// bytes, a PLT stub to an import beside it), four bytes of code offsets to
// make signatures at, four bytes of relocated offsets, the code (at most the
// section's 0x200 bytes).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/signature_pattern.h"
#include "fuzz/collection_line_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"
#include "module_view/module_view.h"
#include "signature_collection/collection_format.h"
#include "signature_maker/signature_maker.h"
#include "tests/elf/elf_fixture.h"
#include "tests/signature_maker/maker_fixture.h"

namespace {

constexpr uint32_t kCodeRva = 0x1000;
constexpr uint32_t kCodeSize = 0x200;

constexpr uint32_t kElfFunctionSize = 0x40;
constexpr uint32_t kRelative = 8;  // R_386_RELATIVE, R_X86_64_RELATIVE

uint64_t LoadLittleEndian(const ModuleView& build, uint64_t address, size_t width)
{
    uint8_t bytes[8] = {};
    Require(build.CopyAt(address, width, bytes), "a resolve field lies in the module");
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// Where the resolve record leads from the match; the module lies at the base
// its absolute addresses are written for.
uint64_t Resolve(const MadeSignature& made, const ModuleView& build)
{
    const uint64_t field = made.match + made.resolve.field;
    switch (made.resolve.type) {
    case ResolveType::Delta:
        return made.match + static_cast<uint64_t>(made.resolve.delta);
    case ResolveType::Rel32: {
        const auto displacement = static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(build, field, 4)));
        return made.match + made.resolve.end + static_cast<uint64_t>(static_cast<int64_t>(displacement));
    }
    case ResolveType::Abs32:
        return LoadLittleEndian(build, field, 4);
    case ResolveType::Abs64:
        return LoadLittleEndian(build, field, 8);
    }
    return 0;
}

// The module file, where its code lies, and the RVAs of its relocated fields.
struct FuzzedModule {
    std::vector<uint8_t> file;
    uint32_t codeRva = kCodeRva;
    std::vector<uint32_t> relocations;
};

FuzzedModule BuildPe(bool is64, bool functionTable, const std::vector<uint32_t>& relocated,
                     const std::vector<uint8_t>& code)
{
    MakerModule module;
    module.is64 = is64;
    for (uint32_t offset : relocated) module.relocations.push_back(kCodeRva + offset);
    module.code.push_back({kCodeRva, code});
    if (functionTable) module.functions.push_back({kCodeRva, kCodeRva + static_cast<uint32_t>(code.size())});
    return {BuildMakerModule(module), kCodeRva, module.relocations};
}

// The code cut into exported functions of 0x40 bytes each, with a
// relocation of the base alone at each relocated offset.
FuzzedModule BuildElf(bool is64, const std::vector<uint32_t>& relocated, const std::vector<uint8_t>& code)
{
    std::vector<ElfFunction> functions;
    for (size_t start = 0; start < code.size(); start += kElfFunctionSize) {
        const size_t end = std::min<size_t>(code.size(), start + kElfFunctionSize);
        functions.push_back({"f" + std::to_string(start), std::vector<uint8_t>(code.begin() + static_cast<std::ptrdiff_t>(start),
                                                                               code.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    const ElfFunctionModule layout = BuildElfFunctionModule(is64, 0, functions);
    ElfModuleExtras extras;
    extras.pltStub = true;
    FuzzedModule fuzzed;
    fuzzed.codeRva = static_cast<uint32_t>(layout.text);
    for (uint32_t offset : relocated) {
        extras.relocations.push_back({layout.text + offset, kRelative, 0});
        fuzzed.relocations.push_back(fuzzed.codeRva + offset);
    }
    fuzzed.file = BuildElfFunctionModule(is64, 0, functions, extras).file;
    return fuzzed;
}

// The places of the pattern alone, and that the anchors single out the match
// among them (a signature without anchors matches once).
void RequireStandsApart(const MadeSignature& made, const std::vector<uint64_t>& patternMatches, const ModuleView& build)
{
    Require(patternMatches.size() == made.patternMatches, "the pattern matches as often as the maker says");
    Require(std::find(patternMatches.begin(), patternMatches.end(), made.match) != patternMatches.end(),
            "the pattern matches where the signature says");
    for (uint64_t place : patternMatches) {
        const bool holds = AllAnchorsHold(made.anchors, place, build);
        Require(holds == (place == made.match), "the anchors hold at the match and nowhere else");
    }
}

// The signature as a collection keeps it, its kind, pattern and anchors too.
void RequireCollectionFindsIt(const MadeSignature& made, const ModuleView& build)
{
    const CollectionEntry entry = RequireLineFindsOnce(made, build, made.address);
    Require(entry.kind == made.kind && entry.pattern == made.pattern && entry.anchors.size() == made.anchors.size(),
            "the line keeps the kind, the pattern and the anchors");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);
    const uint8_t choices = input.TakeByte();
    uint8_t addressOffsets[4];
    for (uint8_t& offset : addressOffsets) offset = input.TakeByte();
    const bool is64 = (choices & 1) != 0;
    std::vector<uint32_t> relocated;
    for (int i = 0; i < 4; ++i) {
        const uint8_t offset = input.TakeByte();
        if (offset != 0) relocated.push_back(offset);
    }
    std::vector<uint8_t> code = input.TakeRest();
    if (code.size() > kCodeSize) code.resize(kCodeSize);
    const FuzzedModule module =
        (choices & 8) != 0 ? BuildElf(is64, relocated, code) : BuildPe(is64, (choices & 2) != 0, relocated, code);
    const std::vector<uint8_t>& file = module.file;
    TempFile moduleFile(file);
    MakerModuleOptions options;
    options.path = moduleFile.Path();
    if (choices & 4) options.wildcards |= kReplaceStackOffsets | kReplaceImmediates;
    SignatureMaker maker;
    Require(maker.Open(options).empty(), "a well-formed module opens");
    maker.BuildIndex();
    // The plain twin: a full scan for every candidate length.
    SignatureMaker naive;
    Require(naive.Open(options).empty(), "a well-formed module opens twice");
    naive.SetSearchMethod(SearchMethod::Naive);
    const uint64_t base = maker.ModuleBase();
    ModuleView build;
    Require(build.OpenBytes(file.data(), file.size(), ImageLayout::File, base).empty(), "the module opens as an image");

    for (uint8_t offset : addressOffsets) {
        const uint64_t address = base + module.codeRva + offset;
        const MakeResult result = maker.Make(address);
        const MakeResult plain = naive.Make(address);
        Require(plain.made == result.made && plain.error == result.error, "the index and the plain search agree");
        if (result.made) {
            Require(FormatSignatureLine(plain.signature, {}) == FormatSignatureLine(result.signature, {}),
                    "the index and the plain search make the same signature, anchors included");
        } else {
            Require(!result.error.empty(), "a refusal says why");
            continue;
        }
        const MadeSignature& made = result.signature;
        Require(made.address == address, "the signature is for the address asked for");
        RequireStandsApart(made, maker.FindAll(made.pattern), build);
        SignaturePattern prefix = made.pattern;
        prefix.bytes.resize(std::min<size_t>(prefix.Size(), 3));
        prefix.mask.resize(prefix.bytes.size());
        Require(maker.FindAll(prefix) == naive.FindAll(prefix), "the indexed and the plain search find the same places");
        const uint32_t width = is64 ? 8 : 4;
        for (uint32_t rva : module.relocations) {
            for (uint64_t byte = base + rva; byte < base + rva + width; ++byte) {
                const bool inside = byte >= made.match && byte - made.match < made.pattern.Size();
                Require(!inside || !made.pattern.IsSolid(byte - made.match), "no relocated byte is solid");
            }
        }
        Require(Resolve(made, build) == address, "the match resolves to the address");
        RequireCollectionFindsIt(made, build);
    }
    return 0;
}

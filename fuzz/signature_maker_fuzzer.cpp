// Feeds arbitrary code to the signature maker as the code section of a small
// module, with relocations and a function table where the input asks for
// them, and makes signatures at addresses the input chooses. Beyond the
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
// Input: a byte of choices (bit 0: PE32+, bit 1: a function table entry over
// the code, bit 2: the wildcard rules struct and imm as well), four bytes of
// code offsets to make signatures at, four bytes of relocated offsets, the
// code (at most the section's 0x200 bytes).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/signature_pattern.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"
#include "module_view/module_view.h"
#include "pe/pe_image.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/collection_resolver.h"
#include "signature_maker/signature_maker.h"
#include "tests/signature_maker/maker_fixture.h"

namespace {

constexpr uint32_t kCodeRva = 0x1000;
constexpr uint32_t kCodeSize = 0x200;

uint64_t LoadLittleEndian(const std::vector<uint8_t>& file, const PeImage& image, uint32_t rva, size_t width)
{
    const uint32_t offset = image.RvaToOffset(rva);
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        Require(offset != 0 && offset + i < file.size(), "a resolve field lies in the file");
        value |= static_cast<uint64_t>(file[offset + i]) << (8 * i);
    }
    return value;
}

// Where the resolve record leads from the match.
uint64_t Resolve(const MadeSignature& made, const std::vector<uint8_t>& file, const PeImage& image, uint64_t base)
{
    const uint32_t fieldRva = static_cast<uint32_t>(made.match - base + made.resolve.field);
    switch (made.resolve.type) {
    case ResolveType::Delta:
        return made.match + static_cast<uint64_t>(made.resolve.delta);
    case ResolveType::Rel32: {
        const auto displacement = static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(file, image, fieldRva, 4)));
        return made.match + made.resolve.end + static_cast<uint64_t>(static_cast<int64_t>(displacement));
    }
    case ResolveType::Abs32:
        return LoadLittleEndian(file, image, fieldRva, 4);
    case ResolveType::Abs64:
        return LoadLittleEndian(file, image, fieldRva, 8);
    }
    return 0;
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

// The signature as a collection keeps it: one line, read back and resolved
// against the same module as --verify resolves it.
void RequireCollectionFindsIt(const MadeSignature& made, const ModuleView& build)
{
    const CollectionRead read = ReadCollection(FormatSignatureLine(made, "fuzzed"));
    Require(read.Ok() && read.entries.size() == 1, "a made signature reads back as a collection line");
    const CollectionEntry& entry = read.entries[0];
    Require(entry.kind == made.kind && entry.pattern == made.pattern && entry.anchors.size() == made.anchors.size(),
            "the line keeps the kind, the pattern and the anchors");
    const std::vector<EntryResolution> resolved = ResolveEntries(read.entries, build, 2);
    Require(resolved.size() == 1 && resolved[0].matchCount == 1 && resolved[0].resolved == made.address,
            "the collection line resolves once, to the address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);
    const uint8_t choices = input.TakeByte();
    uint8_t addressOffsets[4];
    for (uint8_t& offset : addressOffsets) offset = input.TakeByte();
    MakerModule module;
    module.is64 = (choices & 1) != 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t relocated = input.TakeByte();
        if (relocated != 0) module.relocations.push_back(kCodeRva + relocated);
    }
    std::vector<uint8_t> code = input.TakeRest();
    if (code.size() > kCodeSize) code.resize(kCodeSize);
    module.code.push_back({kCodeRva, code});
    if (choices & 2) module.functions.push_back({kCodeRva, kCodeRva + static_cast<uint32_t>(code.size())});

    const std::vector<uint8_t> file = BuildMakerModule(module);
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
    OpenedFixture image(file);
    Require(image.image.BuildSectionMap() == 1, "the module has a section map");
    const uint64_t base = maker.ModuleBase();
    ModuleView build;
    Require(build.OpenBytes(file.data(), file.size(), ImageLayout::File, base).empty(), "the module opens as an image");

    for (uint8_t offset : addressOffsets) {
        const uint64_t address = base + kCodeRva + offset;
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
        const uint32_t width = module.is64 ? 8 : 4;
        for (uint32_t rva : module.relocations) {
            for (uint64_t byte = base + rva; byte < base + rva + width; ++byte) {
                const bool inside = byte >= made.match && byte - made.match < made.pattern.Size();
                Require(!inside || !made.pattern.IsSolid(byte - made.match), "no relocated byte is solid");
            }
        }
        Require(Resolve(made, file, image.image, base) == address, "the match resolves to the address");
        RequireCollectionFindsIt(made, build);
    }
    return 0;
}

// Resolves arbitrary collections against arbitrary images, laid out as a
// file or as the loader maps it, and compares every entry with the plain
// way: its signature searched alone, its one match followed. The image lies
// in a buffer of exactly its size, so a read past its end is reported.
//
// Input: an entry count byte; that many entry records of fixed size (length,
// resolve type, field, end, delta, an offset into the image from which the
// pattern's values are cut, and a mask choice and a value per byte); a
// layout byte; a base (8 bytes); the image.

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"
#include "signature_collection/collection_resolver.h"
#include "signature_collection/signature_resolution.h"

namespace {

constexpr size_t kMaxEntries = 8;
constexpr size_t kMaxLength = 24;
const uint8_t kByteMasks[] = {0xFF, 0xFF, 0xF0, 0x0F, 0x00};

struct EntryRecord {
    uint8_t length = 0;
    uint8_t type = 0;
    uint8_t field = 0;
    uint8_t end = 0;
    int8_t delta = 0;
    uint16_t cut = 0;
    uint8_t masks[kMaxLength] = {};
    uint8_t values[kMaxLength] = {};
};

EntryRecord TakeRecord(InputReader& input)
{
    EntryRecord record;
    record.length = static_cast<uint8_t>(1 + input.TakeByte() % kMaxLength);
    record.type = input.TakeByte();
    record.field = input.TakeByte();
    record.end = input.TakeByte();
    record.delta = static_cast<int8_t>(input.TakeByte());
    record.cut = static_cast<uint16_t>(input.TakeByte() | input.TakeByte() << 8);
    for (uint8_t& mask : record.masks) mask = kByteMasks[input.TakeByte() % std::size(kByteMasks)];
    for (uint8_t& value : record.values) value = input.TakeByte();
    return record;
}

// Values cut from the image's bytes where the offset allows, so that most
// runs have matches to find and references to follow.
CollectionEntry MakeEntry(const EntryRecord& record, const std::vector<uint8_t>& image)
{
    CollectionEntry entry;
    // Every fifth entry holds no signature, as a collection line with an error.
    if (record.type % 5 == 4) {
        entry.error = "no signature";
        return entry;
    }
    for (size_t i = 0; i < record.length; ++i) {
        const size_t at = size_t{record.cut} + i;
        entry.pattern.AppendMasked(at < image.size() ? image[at] : record.values[i], record.masks[i]);
    }
    const ResolveType types[] = {ResolveType::Delta, ResolveType::Rel32, ResolveType::Abs32, ResolveType::Abs64};
    entry.resolve.type = types[record.type % 4];
    entry.resolve.delta = record.delta;
    entry.resolve.field = record.field % 32;
    entry.resolve.end = record.end % 32;
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);
    std::vector<EntryRecord> records(input.TakeByte() % (kMaxEntries + 1));
    for (EntryRecord& record : records) record = TakeRecord(input);
    const ImageLayout layout = input.TakeByte() % 2 == 0 ? ImageLayout::File : ImageLayout::Mapped;
    const uint64_t base = input.TakeU64();
    const std::vector<uint8_t> image = input.TakeRest();

    std::vector<CollectionEntry> entries;
    for (const EntryRecord& record : records) entries.push_back(MakeEntry(record, image));
    ModuleView module;
    if (!module.OpenBytes(image.data(), image.size(), layout, base).empty()) return 0;

    const size_t listed = 3;
    const std::vector<EntryResolution> resolved = ResolveEntries(entries, module, listed);
    Require(resolved.size() == entries.size(), "one resolution per entry");
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].error) {
            Require(resolved[i].matchCount == 0 && !resolved[i].resolved, "no signature, no match");
            continue;
        }
        const SignatureMatches alone = FindSignaturesOneByOne({&entries[i].pattern}, module.Blocks(), {listed}).front();
        Require(resolved[i].matchCount == alone.count && resolved[i].matches == alone.listed,
                "the one-pass search finds what each signature alone finds");
        const std::optional<uint64_t> followed =
            alone.count == 1 ? ResolveMatch(entries[i].resolve, alone.listed.front(), module.Is64(), module)
                             : std::nullopt;
        Require(resolved[i].resolved == followed, "a unique match leads where the plain way leads");
    }
    return 0;
}

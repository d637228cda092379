// Makes a collection of the exported functions of a small module, edits its
// code into a next build, and verifies and updates the collection against
// that build as `--verify --update` does. Beyond the sanitizers it checks
// that the update keeps its promises whatever the two builds hold: one
// verdict per entry; every place it reports lies in the new build's code;
// a fresh signature, written as a collection line, read back and resolved,
// finds its place once; and the same build again moves no entry and keeps
// every signature that stands apart unique.
//
// Input: a byte of choices (bit 0: 64-bit, bit 1: a function table entry over
// the code in both builds, bit 2: the new build exports its functions too),
// four bytes of exported offsets, a count byte of edits and for each its kind
// (insert, delete or overwrite), offset and length, the inserted or written
// bytes, then the old build's code (at most the section's 0x200 bytes).

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/collection_line_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"
#include "module_view/module_view.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/collection_verifier.h"
#include "signature_maker/signature_maker.h"
#include "tests/signature_maker/maker_fixture.h"

namespace {

constexpr uint32_t kCodeRva = 0x1000;
constexpr uint32_t kCodeSize = 0x200;
constexpr size_t kMaxEdits = 4;
constexpr size_t kMaxEditLength = 16;

enum class EditKind { Insert, Delete, Overwrite };

struct CodeEdit {
    EditKind kind = EditKind::Insert;
    size_t offset = 0;
    std::vector<uint8_t> bytes;  // inserted or written; for a delete, only its length counts
};

std::vector<CodeEdit> TakeEdits(InputReader& input)
{
    std::vector<CodeEdit> edits(input.TakeByte() % (kMaxEdits + 1));
    for (CodeEdit& edit : edits) {
        edit.kind = static_cast<EditKind>(input.TakeByte() % 3);
        edit.offset = size_t{input.TakeByte()} * 2;
        edit.bytes.resize(1 + input.TakeByte() % kMaxEditLength);
        for (uint8_t& byte : edit.bytes) byte = input.TakeByte();
    }
    return edits;
}

// The next build's code: the old one with each edit applied in turn, cut to
// the section's size.
std::vector<uint8_t> ApplyEdits(std::vector<uint8_t> code, const std::vector<CodeEdit>& edits)
{
    for (const CodeEdit& edit : edits) {
        const size_t at = std::min(edit.offset, code.size());
        const auto where = code.begin() + static_cast<std::ptrdiff_t>(at);
        const size_t length = std::min(edit.bytes.size(), code.size() - at);
        switch (edit.kind) {
        case EditKind::Insert:
            code.insert(where, edit.bytes.begin(), edit.bytes.end());
            break;
        case EditKind::Delete:
            code.erase(where, where + static_cast<std::ptrdiff_t>(length));
            break;
        case EditKind::Overwrite:
            std::copy_n(edit.bytes.begin(), length, where);
            break;
        }
    }
    if (code.size() > kCodeSize) code.resize(kCodeSize);
    return code;
}

std::vector<uint8_t> BuildModule(bool is64, bool functionTable, const std::vector<uint8_t>& code,
                                 const std::vector<uint32_t>& exportedOffsets)
{
    MakerModule module;
    module.is64 = is64;
    module.code.push_back({kCodeRva, code});
    if (functionTable) module.functions.push_back({kCodeRva, kCodeRva + static_cast<uint32_t>(code.size())});
    for (uint32_t offset : exportedOffsets) module.exports.push_back({"f" + std::to_string(offset), kCodeRva + offset});
    return BuildMakerModule(module);
}

// The collection the command line writes of the old build's exports: a
// signature line where the maker makes one, else an error line.
std::vector<CollectionEntry> MakeCollection(SignatureMaker& maker, const std::vector<uint64_t>& addresses)
{
    std::string text;
    for (uint64_t address : addresses) {
        const MakeResult result = maker.Make(address);
        const std::string name = "f" + std::to_string(address);
        text += result.made ? FormatSignatureLine(result.signature, name)
                            : FormatSignatureErrorLine(address, maker.IsX64(), name, result.error);
    }
    const CollectionRead read = ReadCollection(text);
    Require(read.Ok() && read.entries.size() == addresses.size(), "the collection made reads back whole");
    return read.entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);
    const uint8_t choices = input.TakeByte();
    const bool is64 = (choices & 1) != 0;
    const bool functionTable = (choices & 2) != 0;
    std::vector<uint32_t> exported;
    for (int i = 0; i < 4; ++i) exported.push_back(input.TakeByte() * 2u);
    const std::vector<CodeEdit> edits = TakeEdits(input);
    std::vector<uint8_t> oldCode = input.TakeRest();
    if (oldCode.size() > kCodeSize) oldCode.resize(kCodeSize);
    const std::vector<uint8_t> newCode = ApplyEdits(oldCode, edits);

    std::sort(exported.begin(), exported.end());
    exported.erase(std::unique(exported.begin(), exported.end()), exported.end());
    TempFile oldFile(BuildModule(is64, functionTable, oldCode, exported));
    const bool newExports = (choices & 4) != 0;
    const std::vector<uint8_t> newBytes =
        BuildModule(is64, functionTable, newCode, newExports ? exported : std::vector<uint32_t>{});
    TempFile newFile(newBytes);

    VerifySetup setup;
    setup.newBuild.path = newFile.Path();
    setup.oldBuild = MakerModuleOptions{};
    setup.oldBuild->path = oldFile.Path();
    SignatureMaker oldMaker;
    Require(oldMaker.Open(*setup.oldBuild).empty(), "a well-formed old build opens");
    oldMaker.BuildIndex();
    std::vector<uint64_t> addresses;
    for (uint32_t offset : exported) addresses.push_back(oldMaker.ModuleBase() + kCodeRva + offset);
    const std::vector<CollectionEntry> entries = MakeCollection(oldMaker, addresses);

    CollectionVerifier verifier;
    Require(verifier.Open(setup).empty(), "both well-formed builds open");
    const std::vector<EntryVerdict> verdicts = verifier.Verify(entries);
    Require(verdicts.size() == entries.size(), "one verdict per entry");

    ModuleView newBuild;
    const uint64_t base = oldMaker.ModuleBase();
    Require(newBuild.OpenBytes(newBytes.data(), newBytes.size(), ImageLayout::File, base).empty(),
            "the new build opens as an image");
    // The same file: without its exports a build tells its functions' ends
    // less well, and code that runs across one compares otherwise.
    const bool unchanged = oldCode == newCode && newExports;
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const EntryVerdict& verdict = verdicts[i];
        Require(verdict.refusal.empty(), "the maker's own signatures are never too weak to search");
        if (verdict.resolved) {
            Require(*verdict.resolved >= base + kCodeRva && *verdict.resolved < base + kCodeRva + kCodeSize,
                    "a place lies in the new build's code");
        }
        if (verdict.status == EntryStatus::Updated) {
            Require(verdict.fresh.has_value() && verdict.resolved.has_value(), "an updated entry has its signature");
            RequireLineFindsOnce(*verdict.fresh, newBuild, *verdict.resolved);
        }
        if (!unchanged || entries[i].error) continue;
        Require(!verdict.resolved || verdict.resolved == addresses[i], "an unchanged build moves no entry");
        // A signature the maker could only make unique, not standing apart, is
        // placed again like a missing one: made afresh where clues agree, else
        // missing.
        if (entries[i].anchors.empty() && !oldMaker.StandsApart(entries[i].pattern, addresses[i])) continue;
        Require(verdict.status == EntryStatus::Unique, "in an unchanged build a signature that stands apart stays unique");
    }
    return 0;
}

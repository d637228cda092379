// Feeds arbitrary text to the collection reader. Beyond the sanitizers it
// checks that a text is either read whole or refused whole with a line
// number, and that whatever a line may carry as a name, the input's bytes
// included, is written and read back unchanged.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_require.h"
#include "signature_collection/collection_format.h"

namespace {

void RequireNameReadsBack(const std::optional<std::string>& name, uint64_t address, bool x64)
{
    const CollectionRead read = ReadCollection(FormatSignatureErrorLine(address, x64, name, "why"));
    Require(read.Ok() && read.entries.size() == 1, "a written line reads back");
    Require(read.entries[0].name == name, "a name reads back byte for byte");
    Require(read.entries[0].address == address, "an address reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CollectionRead read = ReadCollection(text);
    if (!read.Ok()) {
        Require(read.entries.empty(), "a refused collection gives no entries");
        Require(read.error.rfind("line ", 0) == 0, "a refusal names its line");
    }
    for (const CollectionEntry& entry : read.entries) {
        Require(entry.line >= 1, "entries know their line");
        Require(entry.error || entry.pattern.Size() > 0, "a signature entry has a pattern");
        RequireNameReadsBack(entry.name, entry.address, entry.x64);
    }
    RequireNameReadsBack(text, size, size % 2 == 0);
    return 0;
}

// Feeds arbitrary bytes to the ELF reader as a module in the file layout or
// the loaded one (at its own base or another): headers, searched sections,
// exports, function bounds, imports and PLT stubs, relocations, GOT-distance
// fields. The sanitizers catch any read outside the bytes; the checks below
// catch broken promises.
//
// The first byte chooses the layout and the load base; the rest is the module,
// in a buffer of exactly its size.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "elf/elf_exports.h"
#include "elf/elf_function_bounds.h"
#include "elf/elf_image.h"
#include "elf/elf_imports.h"
#include "elf/elf_relocations.h"
#include "elf/elf_sections.h"
#include "elf/pic_base_fields.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"

// A section passes only if it is non-empty and inside the view; offset is checked against ViewSize
// first, so ViewSize() - offset cannot wrap. Example: view 0x100, offset 0xF0, size 0x20 fails,
// since 0x20 > 0x10.
static void CheckSections(const ElfImage& image) {
    for (const ElfSearchedSection& section : ReadElfSearchedSections(image)) {
        Require(section.size != 0 && section.offset <= image.ViewSize() &&
                    section.size <= image.ViewSize() - section.offset,
                "a searched section lies in the view");
    }
}

static void CheckExports(const ElfImage& image) {
    const ElfExports exports = ReadElfExports(image);
    std::set<std::string> names;
    for (size_t i = 0; i < exports.functions.size(); ++i) {
        const ElfExportedFunction& function = exports.functions[i];
        // Strictly increasing addresses both sort the exports and rule out two entries at one
        // address.
        Require(i == 0 || function.address > exports.functions[i - 1].address, "one export per address, by address");
        Require(!function.name.empty() && function.name.find('\0') == std::string::npos, "a name ends at its zero byte");
        Require(function.address != 0, "no export at address 0");
        for (const std::string& alias : function.aliases) Require(alias != function.name, "an alias is another name");
    }
}

static void CheckFunctionBounds(const ElfImage& image) {
    const ElfFunctionBounds bounds = ReadElfFunctionBounds(image);
    for (size_t i = 0; i < bounds.ranges.size(); ++i) {
        const ElfFunctionRange& range = bounds.ranges[i];
        Require(range.end > range.begin, "a range is not empty and does not wrap");
        // end > begin is checked first, so end - 1 cannot underflow. Using end - 1 lets a 32-bit
        // range end exactly at 0x100000000.
        Require(image.Is64() || range.end - 1 <= UINT32_MAX, "a 32-bit module's ranges lie below 4 GiB");
        // Begins may repeat here, unlike export or field addresses.
        Require(i == 0 || range.begin >= bounds.ranges[i - 1].begin, "ranges by begin");
    }
    Require(bounds.ranges.size() <= bounds.entriesRead, "one range at most per entry read");
}

static void CheckImportsAndRelocations(const ElfImage& image) {
    const ElfImports imports = ReadElfImports(image);
    std::set<uint64_t> slots;
    for (const ElfImportSlot& slot : imports.slots) {
        Require(!slot.name.empty(), "a slot names its symbol");
        slots.insert(slot.slot);
    }
    for (const ElfPltEntry& entry : imports.pltEntries) {
        // Every PLT entry's slot must be one of the slots collected from the import list above.
        Require(slots.count(entry.slot) != 0, "a PLT entry jumps through a known slot");
    }
    const ElfRelocations relocations = ReadElfRelocations(image);
    const std::vector<ElfRelocatedField> fields = RelocatedFields(image, relocations);
    // The view size is widened to 64 bits before doubling, so the bound itself cannot wrap.
    Require(relocations.entries.size() <= uint64_t{image.ViewSize()} * 2 + 64,
            "no more relocations than the view could name");
    for (size_t i = 0; i < fields.size(); ++i) {
        Require(fields[i].width != 0 && fields[i].width <= 16, "a field is 1 to 16 bytes");
        // Fields must be strictly increasing by address, so no two fields share one.
        Require(i == 0 || fields[i].address > fields[i - 1].address, "one field per address, by address");
    }
}

// Bit 0 of the choice picks the layout. Bit 1 picks the high base, and otherwise bit 2 picks the
// low one. Example: choice 6 gives the file layout at 0x7F0000000000, because bit 1 wins.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader input(data, size);
    const uint8_t choice = input.TakeByte();
    const std::vector<uint8_t> bytes = input.TakeRest();
    const ElfLayout layout = (choice & 1) != 0 ? ElfLayout::Loaded : ElfLayout::File;
    const uint64_t loadBase = (choice & 2) != 0 ? 0x7F0000000000 : (choice & 4) != 0 ? 0x40000000 : 0;
    ElfImage image;
    const std::string problem = image.OpenBytes(bytes.data(), bytes.size(), layout, loadBase);
    // This check runs before the early return, so the text of a failed open is checked too.
    Require(problem.find('\0') == std::string::npos, "a problem is text");
    if (!problem.empty()) return 0;
    Require(!image.LoadSegments().empty(), "an opened module has a loadable segment");
    // A loaded image must report no section headers, so only the file layout can have them.
    Require(layout == ElfLayout::File || image.SectionHeaders().empty(), "no section headers in a loaded image");
    CheckSections(image);
    CheckExports(image);
    CheckFunctionBounds(image);
    CheckImportsAndRelocations(image);
    const std::vector<PicBaseField> fields = ReadElfPicBaseFields(image);
    // A 64-bit module must yield no GOT-distance fields.
    Require(!image.Is64() || fields.empty(), "GOT-distance fields only in 32-bit code");
    return 0;
}

#include "module_view/relocation_facts.h"

#include <algorithm>

#include "elf/elf_format.h"
#include "elf/elf_relocations.h"
#include "elf/pic_base_fields.h"
#include "pe/pe_image.h"

namespace {

bool Holds(const std::vector<uint32_t>& sorted, uint64_t rva) {
    return rva <= UINT32_MAX && std::binary_search(sorted.begin(), sorted.end(), static_cast<uint32_t>(rva));
}

void SortApart(std::vector<uint32_t>& rvas) {
    std::sort(rvas.begin(), rvas.end());
    rvas.erase(std::unique(rvas.begin(), rvas.end()), rvas.end());
}

constexpr uint32_t kRelocation386Absolute = 1;  // R_386_32

// An i386 REL field that holds a link-time address of the module itself.
bool HoldsOwnAddress(const ElfImage& image, const ElfRelocation& relocation) {
    if (image.Machine() != elf::kMachine386) return false;  // RELA: the addend lies in the table, not the bytes
    return relocation.type == elf::kRelocationRelative ||
           (relocation.type == kRelocation386Absolute && relocation.symbol == 0);
}

uint64_t LinkExtent(const ElfImage& image) {
    uint64_t end = image.LinkBase();
    for (const ElfSegment& segment : image.LoadSegments()) end = std::max(end, segment.address + segment.memorySize);
    return end - image.LinkBase();
}

}  // namespace

bool RelocationFacts::StartsAt(uint64_t rva) const { return Holds(starts, rva); }

bool RelocationFacts::AddressStartsAt(uint64_t rva) const { return Holds(addressStarts, rva); }

bool RelocationFacts::IsValueInImage32(uint32_t value, uint32_t base) const {
    if (!valuesInImageAreAddresses) return false;
    const uint64_t start = base != 0 ? base : ownBase32;
    // Summed in 64 bits: a module that reaches up to 4 GiB still holds its upper values.
    return start < value && value < start + imageSize;
}

RelocationFacts RelocationFacts::Of(const PeImage& image) {
    RelocationFacts fields;
    fields.starts.assign(image.Relocations().begin(), image.Relocations().end());
    fields.addressStarts = fields.starts;
    fields.imageSize = image.SizeOfImage();
    fields.ownBase32 = image.ImageBase32();
    // A PE module may have lost its relocations, and then only the values tell.
    fields.valuesInImageAreAddresses = true;
    return fields;
}

RelocationFacts RelocationFacts::Of(const ElfImage& image) {
    RelocationFacts fields;
    auto add = [&](std::vector<uint32_t>& rvas, uint64_t address) {
        if (address < image.LinkBase() || address - image.LinkBase() > UINT32_MAX) return;
        rvas.push_back(static_cast<uint32_t>(address - image.LinkBase()));
    };
    const ElfRelocations relocations = ReadElfRelocations(image);
    for (const ElfRelocatedField& field : RelocatedFields(image, relocations)) add(fields.starts, field.address);
    for (const PicBaseField& field : ReadElfPicBaseFields(image)) add(fields.starts, field.address);
    for (const ElfRelocation& relocation : relocations.entries) {
        if (HoldsOwnAddress(image, relocation)) add(fields.addressStarts, relocation.address);
    }
    SortApart(fields.starts);
    SortApart(fields.addressStarts);
    fields.imageSize = LinkExtent(image);
    fields.ownBase32 = static_cast<uint32_t>(image.LinkBase());
    // An executable's absolute addresses carry no relocation, yet change with every build.
    fields.valuesInImageAreAddresses = !image.IsShared();
    return fields;
}

#pragma once

#include <cstdint>
#include <vector>

class PeImage;
class ElfImage;

// The fields of a module that change wherever it is loaded or rebuilt, as
// precise mode and the signature maker ask about them, in either format:
// where each field starts, as its distance from the module's base (an RVA),
// and how far the module reaches.
//
//   PE    the HIGHLOW and DIR64 base relocations
//   ELF   the fields the dynamic relocations patch (.rela.dyn, .rel.dyn, the
//         PLT's, i386 text relocations) and, in i386 position-independent
//         code, the GOT distance added to the PC (pic_base_fields.h), which no
//         relocation names but every build changes
//
// A field is taken to be the module's word wide (4 or 8 bytes): wider than a
// 4-byte field of a 64-bit module, so no patched byte is ever taken for a
// fixed one.
//
// Not every patched field holds an address to follow: a GOT distance, a
// PC-relative text relocation and a field relocated against a symbol hold
// something else, and a RELA table keeps its addends apart from the bytes.
// AddressStarts() are the fields whose bytes hold a module address as written
// for the module's own base: every PE base relocation, and in an i386 ELF
// module the REL fields relocated by the base alone (R_386_RELATIVE, R_386_32
// without a symbol).
class RelocationFacts {
public:
    RelocationFacts() = default;

    // Whether a field starts rva bytes past the module's base.
    bool StartsAt(uint64_t rva) const;
    // Whether, in 32-bit code, an immediate value is an address inside the
    // module at base (base < value < base + its size; a base of 0 stands for
    // the file's own 32-bit base). A module whose relocations name every
    // address it holds (an ELF shared object) says no to every value: its
    // small constants are no addresses.
    bool IsValueInImage32(uint32_t value, uint32_t base) const;

    // The field starts, ascending, one per RVA.
    const std::vector<uint32_t>& Starts() const { return starts; }
    // Whether a field that holds an address starts rva bytes past the module's base.
    bool AddressStartsAt(uint64_t rva) const;
    // Those fields' starts, ascending, one per RVA.
    const std::vector<uint32_t>& AddressStarts() const { return addressStarts; }
    // The bytes from the module's base to just past its last one.
    uint64_t ImageSize() const { return imageSize; }

    // A PE module's base relocations; the image needs its relocation set built.
    static RelocationFacts Of(const PeImage& image);
    // An ELF module's relocated fields and GOT distances, RVAs from its
    // link-time base.
    static RelocationFacts Of(const ElfImage& image);

private:
    std::vector<uint32_t> starts;
    std::vector<uint32_t> addressStarts;  // a subset of starts
    uint64_t imageSize = 0;
    uint32_t ownBase32 = 0;
    bool valuesInImageAreAddresses = false;
};

#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pe/pe_image.h"

// The functions a PE image imports, read from its import directory: for each,
// the import address table slot the loader fills with its address, and what
// it imports there ("kernel32.dll!GetProcAddress", "ws2_32.dll!#23"). Code
// calls an import through its slot (call [slot], jmp [slot]), so the slot
// names the function however the code around it looks.
//
// Names are read from the lookup table (OriginalFirstThunk), else from the
// address table itself, as in a file that was never bound. Like the export
// reader, every read is bounded by the file and by the section that holds it,
// and the walk runs inside a ReadFaultGuard.

struct ImportedFunction {
    uint32_t slotRva = 0;  // the import address table slot
    std::string dll;       // lower case, as the directory names it ("kernel32.dll")
    std::string name;      // empty for an import by ordinal
    uint16_t ordinal = 0;  // an import by ordinal only

    // "dll!name", or "dll!#N" for an import by ordinal.
    std::string Key() const;
};

// Appends the imported functions of an opened PE image with a section map,
// DLL by DLL in directory order, each DLL's in slot order. Returns 1 when the
// import directory was read, 0 when the image has none (or none that lies in
// the file) or is not an opened PE image. A malformed directory gives the
// imports that could be read; a read fault keeps those read before it.
int ReadImportTable(const PeImage& image, std::vector<ImportedFunction>& functions);

// The imports of a module by where their address table slots lie with the
// module at a base: what code that calls through [slot] calls.
class ImportSlots {
public:
    ImportSlots() = default;
    // Reads the image's import table (as ReadImportTable) for the module at
    // moduleBase.
    ImportSlots(const PeImage& image, uint64_t moduleBase);
    // Slots another format's reader named: each key by its slot's address
    // with the module at moduleBase. A slot below the base or 4 GiB or more
    // above it is left out, as is a second key for one slot.
    ImportSlots(uint64_t moduleBase, const std::vector<std::pair<uint64_t, std::string>>& keysBySlot);

    // "dll!name" or "dll!#N" of the import whose slot lies at slotAddress;
    // nullptr for any other address.
    const std::string* At(uint64_t slotAddress) const;

    // The addresses of the slots that At names key, in no particular order.
    std::vector<uint64_t> SlotsOf(const std::string& key) const;

private:
    uint64_t moduleBase = 0;
    std::unordered_map<uint32_t, std::string> keys;  // by the slot's RVA
    std::unordered_multimap<std::string, uint32_t> slotsByKey;  // the same, the other way round
};

#pragma once

#include <cstdint>

// The numbers of the ELF format this reader needs, for 32-bit and 64-bit
// little-endian x86 files. Defined here rather than taken from a system
// header so that the reader builds the same on every host.

namespace elf {

constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;

constexpr uint16_t kTypeExecutable = 2;  // ET_EXEC
constexpr uint16_t kTypeShared = 3;      // ET_DYN
constexpr uint16_t kMachine386 = 3;      // EM_386
constexpr uint16_t kMachineX8664 = 62;   // EM_X86_64

constexpr uint32_t kSegmentLoad = 1;       // PT_LOAD
constexpr uint32_t kSegmentDynamic = 2;    // PT_DYNAMIC
constexpr uint32_t kSegmentEhFrame = 0x6474E550;  // PT_GNU_EH_FRAME
constexpr uint32_t kSegmentExecutable = 1;  // PF_X

constexpr uint32_t kSectionSymbols = 2;     // SHT_SYMTAB
constexpr uint32_t kSectionStrings = 3;     // SHT_STRTAB
constexpr uint32_t kSectionRela = 4;        // SHT_RELA
constexpr uint32_t kSectionNoBits = 8;      // SHT_NOBITS
constexpr uint32_t kSectionRel = 9;         // SHT_REL
constexpr uint32_t kSectionDynamicSymbols = 11;  // SHT_DYNSYM
constexpr uint32_t kSectionRelr = 19;       // SHT_RELR
constexpr uint64_t kSectionAlloc = 2;       // SHF_ALLOC
constexpr uint64_t kSectionExecutable = 4;  // SHF_EXECINSTR

// Dynamic section tags.
constexpr int64_t kDynamicNull = 0;
constexpr int64_t kDynamicPltRelSize = 2;
constexpr int64_t kDynamicPltGot = 3;
constexpr int64_t kDynamicHash = 4;
constexpr int64_t kDynamicStrings = 5;
constexpr int64_t kDynamicSymbols = 6;
constexpr int64_t kDynamicRela = 7;
constexpr int64_t kDynamicRelaSize = 8;
constexpr int64_t kDynamicRelaEntry = 9;
constexpr int64_t kDynamicStringsSize = 10;
constexpr int64_t kDynamicSymbolEntry = 11;
constexpr int64_t kDynamicRel = 17;
constexpr int64_t kDynamicRelSize = 18;
constexpr int64_t kDynamicRelEntry = 19;
constexpr int64_t kDynamicPltRel = 20;
constexpr int64_t kDynamicJmpRel = 23;
constexpr int64_t kDynamicRelrSize = 35;
constexpr int64_t kDynamicRelr = 36;
constexpr int64_t kDynamicRelrEntry = 37;
constexpr int64_t kDynamicGnuHash = 0x6FFFFEF5;
constexpr int64_t kDynamicVersionSymbols = 0x6FFFFFF0;
constexpr int64_t kDynamicVersionDefinitions = 0x6FFFFFFC;
constexpr int64_t kDynamicVersionDefinitionCount = 0x6FFFFFFD;
constexpr int64_t kDynamicVersionNeeds = 0x6FFFFFFE;
constexpr int64_t kDynamicVersionNeedCount = 0x6FFFFFFF;

constexpr uint8_t kSymbolFunction = 2;     // STT_FUNC
constexpr uint8_t kSymbolIndirect = 10;    // STT_GNU_IFUNC
constexpr uint8_t kBindLocal = 0;
constexpr uint8_t kBindGlobal = 1;
constexpr uint8_t kBindWeak = 2;
constexpr uint8_t kBindUnique = 10;        // STB_GNU_UNIQUE
constexpr uint16_t kSectionUndefined = 0;  // SHN_UNDEF
constexpr uint16_t kVersionHidden = 0x8000;

// Relocation types shared by both machines.
constexpr uint32_t kRelocationNone = 0;
constexpr uint32_t kRelocationCopy = 5;
constexpr uint32_t kRelocationGlobalData = 6;  // R_X86_64_GLOB_DAT, R_386_GLOB_DAT
constexpr uint32_t kRelocationJumpSlot = 7;    // R_X86_64_JUMP_SLOT, R_386_JMP_SLOT
constexpr uint32_t kRelocationRelative = 8;    // R_X86_64_RELATIVE, R_386_RELATIVE

}  // namespace elf

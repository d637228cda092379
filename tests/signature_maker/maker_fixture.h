#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pe_fixture.h"

// Small modules for the signature maker: a ".text" section at RVA 0x1000 of
// 0x200 bytes of int3 with code pieces written into it, a ".data" section at
// RVA 0x2000 of 0x100 zero bytes, and when asked, base relocations, a .pdata
// table and exports. ImageBase 0x400000 (PE32) or 0x140000000 (PE32+).

struct CodePiece {
    uint32_t rva;
    std::vector<uint8_t> bytes;
};

struct MakerModule {
    bool is64 = false;
    std::vector<CodePiece> code;
    std::vector<uint32_t> relocations = {};                // RVAs of relocated 4-byte (8 in PE32+) fields
    std::vector<std::pair<uint32_t, uint32_t>> functions = {};  // .pdata ranges
    std::vector<std::pair<std::string, uint32_t>> exports = {};  // name and RVA, in ordinal order
    std::vector<CodePiece> data = {};          // bytes written into .data (RVAs from 0x2000)
    std::vector<FixtureImport> imports = {};   // an .idata section at RVA 0x3400
};

// The address table slot of the index-th function imported, counted over
// all DLLs in order, in a module built with imports.
uint32_t ImportSlotRva(const MakerModule& module, size_t index);

std::vector<uint8_t> BuildMakerModule(const MakerModule& module);

// The four bytes of a rel32 field in an instruction that ends at endRva and
// jumps to targetRva.
std::vector<uint8_t> Rel32(uint32_t endRva, uint32_t targetRva);

// The four bytes of an absolute address in a 32-bit module at 0x400000.
std::vector<uint8_t> Abs32(uint32_t rva);

// A string's bytes with their terminating zero.
std::vector<uint8_t> Text(const std::string& text);

// Joins byte runs into one.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts);

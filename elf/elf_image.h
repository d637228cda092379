#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/file_view.h"
#include "pe/view_reader.h"

// A read-only view of one ELF executable or shared object (ELF32 i386 or
// ELF64 x86-64, little-endian, ET_EXEC or ET_DYN): its headers, its loadable
// segments, its section headers when they can be trusted, and its dynamic
// section. The readers of its tables (elf_sections.h, elf_exports.h, ...)
// work from here.
//
// The bytes are either the file as it lies on disk or the module as the
// loader mapped it (every byte at its address minus the link-time base).
// Addresses given by every reader are link-time addresses, the ones the file
// itself uses; a module loaded at base B holds address A at A - LinkBase() + B.
//
// Every read is bounded by the view whatever the headers say, and every walk
// over a mapped file runs inside a ReadFaultGuard. Opening refuses a file
// that is cut or damaged in a way no reader could work around, with the
// reason; a damaged table found later is reported by the reader of that table.

enum class ElfLayout {
    File,    // the bytes as they lie in the file
    Loaded,  // the module as the loader mapped it: address A at A - LinkBase()
};

struct ElfSegment {  // one PT_LOAD program header
    uint64_t address = 0;
    uint64_t fileOffset = 0;
    uint64_t fileSize = 0;
    uint64_t memorySize = 0;
    bool executable = false;
};

struct ElfSectionHeader {
    std::string name;
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t address = 0;
    uint64_t fileOffset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
    uint64_t entrySize = 0;
};

// Where a table lies in the view and how many of its bytes the view holds
// from there on, within the one segment (or section) that holds its start.
struct ElfSpan {
    uint64_t offset = 0;
    uint64_t size = 0;  // 0 when the address has no bytes in the view
};

class ElfImage {
public:
    ElfImage() = default;
    ElfImage(const ElfImage&) = delete;
    ElfImage& operator=(const ElfImage&) = delete;

    // Maps the file and reads its headers, in place of any module opened
    // before. Returns an empty text when the file is an ELF module this reader
    // takes; otherwise why not, in words that complete "cannot read the
    // module 'x': " ("no such file", "it is not an ELF file").
    std::string Open(const std::wstring& path);

    // Reads bytes the caller keeps alive and unchanged while the image is
    // open. loadBase, for the loaded layout only, is where the module lies:
    // the dynamic linker rewrites some pointers of the dynamic section to
    // loaded addresses, and it tells those apart from link-time ones. 0 means
    // the module lies at its link-time base.
    std::string OpenBytes(const uint8_t* bytes, size_t byteCount, ElfLayout layout, uint64_t loadBase = 0);

    bool Is64() const { return is64; }
    uint16_t Machine() const { return machine; }
    bool IsShared() const { return shared; }  // ET_DYN: PIE or shared object
    ElfLayout Layout() const { return layout; }
    // The lowest PT_LOAD address rounded down to its 4 KiB page.
    uint64_t LinkBase() const { return linkBase; }
    uint32_t WordSize() const { return is64 ? 8 : 4; }

    const std::vector<ElfSegment>& LoadSegments() const { return segments; }
    // The section headers, or none when the file has none, they lie outside
    // the view, or they disagree with the segments (see SectionHeaderProblem).
    // A module in the loaded layout has none: the loader maps no section header.
    const std::vector<ElfSectionHeader>& SectionHeaders() const { return sectionHeaders; }
    // Why section headers that the file names are not used; empty otherwise.
    const std::string& SectionHeaderProblem() const { return sectionHeaderProblem; }
    // The first section header of that name, or nullptr.
    const ElfSectionHeader* FindSection(const std::string& name) const;

    // The value of the first entry of the dynamic section with the tag; the
    // pointers among them as link-time addresses.
    std::optional<uint64_t> Dynamic(int64_t tag) const;
    // The link-time address of the dynamic section, if the module has one.
    std::optional<uint64_t> DynamicAddress() const { return dynamicAddress; }
    // The link-time address of the unwind table's index (PT_GNU_EH_FRAME).
    std::optional<uint64_t> EhFrameHeaderAddress() const { return ehFrameHeaderAddress; }

    // The view bytes at a link-time address: those of the first segment whose
    // file bytes hold it, up to that segment's end in the view.
    ElfSpan SpanAt(uint64_t address) const;
    // The view bytes of a section header: its file bytes, or in the loaded
    // layout its bytes at its address; cut at the end of the view.
    ElfSpan SpanOf(const ElfSectionHeader& section) const;

    // A pointer-sized little-endian field: 4 bytes in ELF32, 8 in ELF64.
    bool ReadWord(uint64_t offset, uint64_t& value) const;

    ViewReader Reader() const { return ViewReader(view, viewSize); }
    const uint8_t* View() const { return view; }
    uint32_t ViewSize() const { return viewSize; }
    const FileView& File() const { return file; }

private:
    void Reset();
    std::string ReadHeaders(uint64_t loadBase);
    std::string ReadElfHeader();
    std::string ReadProgramHeaders();
    std::string CheckSegments() const;
    void ReadSectionHeaders();
    std::string CheckSectionHeaders() const;
    void ReadDynamicSection(uint64_t loadBase);
    uint64_t LinkTimePointer(uint64_t value, uint64_t loadBase) const;

    FileView file;
    const uint8_t* view = nullptr;
    uint32_t viewSize = 0;
    ElfLayout layout = ElfLayout::File;
    bool is64 = false;
    bool shared = false;
    uint16_t machine = 0;
    uint64_t programHeadersOffset = 0;
    uint16_t programHeaderCount = 0;
    uint16_t programHeaderSize = 0;
    uint64_t sectionHeadersOffset = 0;
    uint16_t sectionHeaderCount = 0;
    uint16_t sectionHeaderSize = 0;
    uint16_t sectionNamesIndex = 0;
    uint64_t linkBase = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSectionHeader> sectionHeaders;
    std::string sectionHeaderProblem;
    std::vector<std::pair<int64_t, uint64_t>> dynamicEntries;
    std::optional<uint64_t> dynamicAddress;
    std::optional<uint64_t> ehFrameHeaderAddress;
};

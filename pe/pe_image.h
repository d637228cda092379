#pragma once

#include <cstdint>
#include <memory_resource>
#include <set>
#include <string>
#include <vector>

#include "pe/file_view.h"

// A read-only view of one PE file (EXE or DLL, PE32 or PE32+): the header
// probe, the section map that turns RVAs into file offsets, and the set of
// RVAs that the file's base relocations patch. Everything is read in place
// from one mapping of the whole file, every read is bounded by the file's
// size, and every walk over the file runs inside a ReadFaultGuard, so no file
// content, however malformed or shrinking, makes a read leave the view.
//
// Results are 1 for success and 0 for failure. A PeImage is opened once,
// maybe given a section map and a relocation set, and destroyed.

// RvaToOffset's answer for an RVA inside an entry but past the file bytes it holds.
constexpr uint32_t kRvaBeyondRawData = 0xFFFFFFFF;

// The RVAs a module's base relocations patch: a balanced search tree, one node
// per RVA. Its nodes come from a bump allocator owned by the image and are all
// released with it: a large module has tens of thousands of them, and one heap
// allocation and one free per node cost more than the walk that finds them.
using RelocationSet = std::pmr::set<uint32_t>;

// One entry of the section map: the headers' pseudo-entry or a section.
struct SectionEntry {
    std::wstring name;              // "PE Header" for the headers' entry
    uint64_t imageBase = 0;         // the image's ImageBase, widened for PE32
    uint32_t alignedVirtualSize = 0;  // virtualSize rounded up to SectionAlignment
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;    // RVA of the first byte
    uint32_t rawSize = 0;           // bytes of the entry present in the file
    uint32_t rawOffset = 0;         // file offset of the first byte
    uint32_t characteristics = 0;
};

class PeImage {
public:
    PeImage() = default;
    ~PeImage();
    PeImage(const PeImage&) = delete;
    PeImage& operator=(const PeImage&) = delete;

    // Maps the file and probes its headers. Returns 1 when the file was mapped,
    // whether or not it is a PE file (ask IsPe); 0 when nothing exists at the
    // path (path then stays empty) or the file cannot be mapped: a directory,
    // no access, empty, or 4 GiB or more.
    int Open(const std::wstring& filePath);

    // Probes bytes already in memory, which the caller keeps alive and
    // unchanged while the image is open: a file's contents or a module as the
    // loader mapped it (the headers read the same in both). Returns 0 for no
    // bytes or 4 GiB or more, else 1 as Open does. readFrom names the file
    // the bytes were read from, if any: Path() then gives it and messages
    // speak of a file; else Path() stays empty.
    int OpenBytes(const uint8_t* bytes, size_t byteCount, const std::wstring& readFrom = {});

    // 1 when the headers have the DOS and NT signatures and are long enough.
    int IsPe() const { return isPe; }
    // 1 for a PE32+ image (optional-header Magic 0x20B); 0 otherwise, also for
    // an unknown Magic and for a file that is not a PE image.
    int Is64() const { return is64; }

    // Releases the view and resets the header state; the section map, the
    // relocation set and the values they recorded stay.
    void Close();

    // Records ImageBase and SizeOfImage and lists the headers' pseudo-entry
    // followed by the section table, in place of any earlier list. Returns 0,
    // changing nothing, when the image is not an opened PE image.
    int BuildSectionMap();

    // Takes the bytes as a module the loader mapped: each entry of the section
    // map then lies at its RVA, so the readers of the directories find it
    // there. Call after BuildSectionMap.
    void TakeLoadedLayout();
    // Whether the section map describes the loaded layout (TakeLoadedLayout).
    bool HasLoadedLayout() const { return loadedLayout; }

    // The file offset of an RVA: 0 when no entry covers it (also the offset of
    // RVA 0), 0xFFFFFFFF when the covering entry holds fewer file bytes. The
    // first entry of the map that covers the RVA decides.
    uint32_t RvaToOffset(uint32_t rva) const;

    // The first entry of the map whose raw data, as the headers give them,
    // run past the end of the file, or nullptr. Such a file was cut short (a
    // copy or download that stopped early): its missing bytes cannot be told
    // from code that is not there, so what is unique in it proves nothing.
    const SectionEntry* EntryCutShort() const;

    // How many bytes from its rawOffset on the view should hold of an entry:
    // its raw data; in the loaded layout no more of it than the loader maps
    // (its aligned virtual size, or all of it for a virtual size of 0).
    uint32_t ClaimedBytes(const SectionEntry& entry) const;

    // Collects the RVAs of the HIGHLOW and DIR64 base relocations. Returns 1
    // when the table was walked, 0 when the image has none or is not an
    // opened PE image. Needs the section map. See relocation_set.cpp for where
    // the walk ends on a malformed table.
    int BuildRelocationSet();

    int IsRelocatedRva(uint32_t rva) const;

    // 1 when base < value < base + SizeOfImage; a base of 0 stands for the
    // file's own 32-bit ImageBase.
    int IsValueInImage32(uint32_t value, uint32_t base) const;

    const std::wstring& Path() const { return path; }
    const std::vector<SectionEntry>& Sections() const { return sections; }
    const RelocationSet& Relocations() const { return relocations; }
    uint32_t ImageBase32() const { return imageBase32; }
    uint64_t ImageBase64() const { return imageBase64; }
    // The ImageBase of either kind of open image, widened for PE32.
    uint64_t ImageBase() const { return is64 != 0 ? imageBase64 : imageBase32; }
    uint32_t SizeOfImage() const { return sizeOfImage; }

    // The mapped bytes, for readers such as a signature scanner. Read them only
    // inside a ReadFaultGuard on File() and only below FileSize().
    const uint8_t* View() const { return view; }
    uint32_t FileSize() const { return fileSize; }
    const FileView& File() const { return file; }

private:
    int MapFile();
    int ProbeHeaders();

    uint64_t NtHeadersOffset() const { return static_cast<uint64_t>(ntHeaders - view); }

    std::wstring path;
    int isPe = 0;
    int is64 = 0;
    FileView file;  // owns the file and its mapping
    const uint8_t* view = nullptr;
    uint32_t fileSize = 0;
    const uint8_t* ntHeaders = nullptr;
    const uint8_t* ntHeaders64 = nullptr;  // set only for a PE32+ image
    uint64_t imageBase64 = 0;
    uint32_t sizeOfImage = 0;
    uint32_t imageBase32 = 0;
    std::vector<SectionEntry> sections;
    bool loadedLayout = false;
    std::pmr::monotonic_buffer_resource relocationNodes;
    RelocationSet relocations{&relocationNodes};
};

// Sections are searched one at a time, never across a boundary: what follows
// a section in the file is not what follows it in memory.

#include "engine/file_scan.h"

#include <algorithm>

#include "engine/signature_scanner.h"
#include "pe/pe_image.h"
#include "pe/read_fault_guard.h"

namespace {

// Searches view[begin, begin + length) cut to the file, reporting each hit as
// base + its offset within the range. Returns false when a read faulted: the
// file shrank or its medium failed, so the hits are not the file's.
bool ScanRange(const PeImage& image, uint64_t begin, uint64_t length, const SignaturePattern& pattern,
               uint64_t base, const std::wstring& section, std::vector<SignatureMatch>& matches)
{
    if (begin >= image.FileSize()) return true;
    length = std::min<uint64_t>(length, image.FileSize() - begin);
    ReadFaultGuard guard(image.File());
    std::vector<size_t> offsets = FindSignature(image.View() + begin, static_cast<size_t>(length), pattern);
    if (guard.Faulted()) return false;
    for (size_t offset : offsets) matches.push_back({base + offset, section});
    return true;
}

bool ScanSections(const PeImage& image, const SignaturePattern& pattern, uint64_t moduleBase,
                  std::vector<SignatureMatch>& matches)
{
    const std::vector<SectionEntry>& sections = image.Sections();
    // The first entry stands for the headers, which are no section.
    for (size_t i = 1; i < sections.size(); ++i) {
        const SectionEntry& section = sections[i];
        uint64_t base = (moduleBase != 0 ? moduleBase : section.imageBase) + section.virtualAddress;
        if (!ScanRange(image, section.rawOffset, section.rawSize, pattern, base, section.name, matches)) {
            return false;
        }
    }
    return true;
}

}  // namespace

FileScan ScanFile(const std::wstring& path, const SignaturePattern& pattern, uint64_t moduleBase)
{
    FileScan scan;
    PeImage image;
    if (image.Open(path) == 0) {
        scan.error = FileScanError::CannotOpen;
        return scan;
    }
    scan.isPe = image.IsPe() != 0 && image.BuildSectionMap() != 0;
    scan.is64 = scan.isPe && image.Is64() != 0;
    bool read = scan.isPe ? ScanSections(image, pattern, moduleBase, scan.matches)
                          : ScanRange(image, 0, image.FileSize(), pattern, 0, L"", scan.matches);
    if (!read) {
        scan.error = FileScanError::ReadFault;
        scan.matches.clear();
    }
    return scan;
}

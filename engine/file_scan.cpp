// Sections are searched one at a time, never across a boundary: what follows
// a section in the file is not what follows it in memory.

#include "engine/file_scan.h"

#include "engine/signature_scanner.h"
#include "pe/module_check.h"
#include "pe/module_sections.h"
#include "pe/pe_image.h"
#include "pe/read_fault_guard.h"

namespace {

// Searches size bytes of the view from offset, which the view holds, reporting
// each hit as base + its distance from offset. Returns false when a read
// faulted: the file shrank or its medium failed, so the hits are not the file's.
bool ScanRange(const PeImage& image, uint64_t offset, size_t size, const SignaturePattern& pattern, uint64_t base,
               const std::wstring& section, std::vector<SignatureMatch>& matches)
{
    ReadFaultGuard guard(image.File());
    std::vector<size_t> hits = FindSignature(image.View() + offset, size, pattern);
    if (guard.Faulted()) return false;
    for (size_t hit : hits) matches.push_back({base + hit, section});
    return true;
}

bool ScanSections(const PeImage& image, const SignaturePattern& pattern, uint64_t moduleBase,
                  std::vector<SignatureMatch>& matches)
{
    for (const ModuleSection& section : ReadModuleSections(image, moduleBase)) {
        if (!ScanRange(image, section.offset, section.size, pattern, section.address, section.name, matches)) {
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
    if (scan.isPe) scan.refusal = WhyUnsearchable(image, moduleBase);
    if (!scan.refusal.empty()) {
        scan.error = FileScanError::Unsearchable;
        return scan;
    }
    bool read = scan.isPe ? ScanSections(image, pattern, moduleBase, scan.matches)
                          : ScanRange(image, 0, image.FileSize(), pattern, 0, L"", scan.matches);
    if (!read) {
        scan.error = FileScanError::ReadFault;
        scan.matches.clear();
    }
    return scan;
}

// Sections are searched one at a time, never across a boundary: what follows
// a section in the file is not what follows it in memory.

#include "module_view/file_scan.h"

#include "engine/signature_scanner.h"

FileScan ScanFile(const std::wstring& path, const SignaturePattern& pattern, uint64_t moduleBase)
{
    FileScan scan;
    FileBytes file;
    // Each FileReadProblem maps to a scan error, and only None goes on to open a view.
    switch (ReadFileBytes(path, file)) {
    case FileReadProblem::None: break;
    case FileReadProblem::CannotOpen: scan.error = FileScanError::CannotOpen; return scan;
    case FileReadProblem::CutShort: scan.error = FileScanError::ReadFault; return scan;
    }
    auto module = std::make_unique<ModuleView>();
    // The refusal is kept but consulted only once the file proves to be a module; a plain file is
    // searched whole whatever it says.
    const std::string refusal = module->OpenFile(std::move(file), moduleBase);
    scan.isModule = module->IsModule();
    if (!scan.isModule) {
        for (size_t hit : FindSignature(module->Data(), module->Size(), pattern)) scan.matches.push_back({hit, L""});
        return scan;
    }
    if (!refusal.empty()) {
        scan.error = FileScanError::Unsearchable;
        scan.refusal = refusal;
        return scan;
    }
    scan.is64 = module->Is64();
    for (const ModuleSection& section : module->Sections()) {
        // Each section is searched only within its own size in the view's bytes, and a hit's
        // offset is added to the section's loaded address.
        for (size_t hit : FindSignature(module->DataOf(section), section.size, pattern)) {
            scan.matches.push_back({section.address + hit, section.name});
        }
    }
    // The view is kept only for a module searched without refusal; otherwise scan.module stays
    // empty.
    scan.module = std::move(module);
    return scan;
}

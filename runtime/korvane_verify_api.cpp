// The C interface's verify: a collection checked against a new build, and
// updated with the old one.

#include "runtime/c_boundary.h"
#include "runtime/module_handle.h"
#include "signature_collection/collection_verifier.h"
#include "signature_collection/verify_lines.h"

// The verification holds its own references to the collection's names and entries, so it stays
// readable after the collection is freed. Verdicts line up with entries index for index.
struct korvane_verification {
    std::shared_ptr<const CNames> names;
    std::shared_ptr<const std::vector<CollectionEntry>> entries;
    std::vector<EntryVerdict> verdicts;
    std::string lines;  // as --verify --json prints them
};

namespace {

// The verifier is given the build through MakerOptions, which carries the module's path. A module
// opened from bytes has no path, so it is refused.
korvane_status RefuseWithoutFile(const char* which, korvane_error* error)
{
    return Report(error, KORVANE_INVALID_ARGUMENT,
                  std::string(which) + " must be a module opened from its file (korvane_module_open_file)");
}

}  // namespace

extern "C" {

KORVANE_API const char* korvane_verdict_status_name(korvane_verdict_status status)
{
    switch (status) {
    case KORVANE_VERDICT_UNIQUE:
    case KORVANE_VERDICT_AMBIGUOUS:
    case KORVANE_VERDICT_MISSING:
    case KORVANE_VERDICT_UNSIGNED:
    case KORVANE_VERDICT_UPDATED:
    case KORVANE_VERDICT_LOCATED:
    // Only the listed statuses reach EntryStatusName; any other number gives "unknown".
    case KORVANE_VERDICT_SUSPECT: return EntryStatusName(static_cast<EntryStatus>(status));
    }
    return "unknown";
}

KORVANE_API korvane_status korvane_verify(const korvane_collection* collection, korvane_module* newBuild,
                                          korvane_module* oldBuild, const korvane_make_options* options,
                                          korvane_verification** verification, korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (verification != nullptr) *verification = nullptr;
        if (collection == nullptr || newBuild == nullptr || verification == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a collection, a new build and a place for the verdicts are needed");
        }
        if (!newBuild->path) return RefuseWithoutFile("the new build", error);
        // The old build is optional, but when it is given it must also come from a file.
        if (oldBuild != nullptr && !oldBuild->path) return RefuseWithoutFile("the old build", error);
        VerifySetup setup;
        setup.newBuild = MakerOptions(*newBuild);
        if (oldBuild != nullptr) setup.oldBuild = MakerOptions(*oldBuild);
        // Options are read the same way as for making: null means the defaults.
        setup.make = MakeOptionsFrom(options);
        CollectionVerifier verifier;
        const std::string refused = verifier.Open(setup);
        // The verifier's refusal to open a build becomes KORVANE_BAD_IMAGE.
        if (!refused.empty()) return Report(error, KORVANE_BAD_IMAGE, refused);
        auto made = std::make_unique<korvane_verification>();
        made->names = collection->names;
        made->entries = collection->entries;
        made->verdicts = verifier.Verify(*collection->entries);
        for (const EntryVerdict& verdict : made->verdicts) {
            // A single entry's refusal fails the whole call with KORVANE_BAD_COLLECTION. The
            // unique_ptr then frees the partial verification, so no verdicts are handed out.
            if (!verdict.refusal.empty()) return Report(error, KORVANE_BAD_COLLECTION, verdict.refusal);
        }
        // The lines are formatted once here and kept, so korvane_verification_lines only returns
        // them.
        made->lines = FormatVerifyLines(*made->entries, made->verdicts, verifier.NewBuildIs64());
        *verification = made.release();
        return Report(error, KORVANE_OK, "");
    });
}

KORVANE_API size_t korvane_verification_size(const korvane_verification* verification)
{
    return verification == nullptr ? 0 : verification->verdicts.size();
}

KORVANE_API korvane_status korvane_verification_entries(const korvane_verification* verification,
                                                        korvane_verdict* verdicts, size_t count)
{
    // The count must equal korvane_verification_size exactly; a larger array is refused as well.
    if (verification == nullptr || verdicts == nullptr || count != verification->verdicts.size()) {
        return KORVANE_INVALID_ARGUMENT;
    }
    for (size_t i = 0; i < count; ++i) {
        const EntryVerdict& verdict = verification->verdicts[i];
        korvane_verdict& out = verdicts[i];
        out.status = static_cast<korvane_verdict_status>(verdict.status);
        // The names, clues and note point into the verification and stay valid until
        // korvane_verification_free.
        out.name = CName((*verification->names)[i]);
        out.address = (*verification->entries)[i].address;
        out.match_count = verdict.matchCount;
        // has_resolved tells a resolved address of 0 apart from none, since resolved falls back to
        // 0.
        out.has_resolved = verdict.resolved ? 1 : 0;
        out.resolved = verdict.resolved.value_or(0);
        out.export_name = CName(verdict.exportName);
        out.clues = verdict.clues.c_str();
        out.note = verdict.note.c_str();
    }
    return KORVANE_OK;
}

KORVANE_API const char* korvane_verification_lines(const korvane_verification* verification)
{
    // A null verification gives an empty string, never a null pointer.
    return verification == nullptr ? "" : verification->lines.c_str();
}

KORVANE_API void korvane_verification_free(korvane_verification* verification)
{
    delete verification;
}

}  // extern "C"

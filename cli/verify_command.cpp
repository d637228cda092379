// The collection is read whole and checked before any build is opened, so a
// damaged collection is refused at once with its line number.

#include "cli/verify_command.h"

#include <algorithm>

#include "cli/batch_progress.h"
#include "cli/verify_output.h"
#include "input/text_file.h"
#include "input/utf8_text.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/collection_verifier.h"

namespace {

// Turns the UTF-8 path into the wide path the module options hold; the wildcards go through to
// every build as given.
MakerModuleOptions BuildOptions(const std::string& path, uint64_t moduleBase, ConvertOptions wildcards)
{
    MakerModuleOptions options;
    Utf8ToWide(path, options.path);
    options.moduleBase = moduleBase;
    options.wildcards = wildcards;
    return options;
}

}  // namespace

// Refusals come in a fixed order: the file cannot be read, the collection does not parse, it holds
// no entries, the builds cannot be opened, or an entry is refused. The first one returns with
// output empty and allFound false.
VerifyOutcome RunVerify(const CommandLine& commandLine)
{
    VerifyOutcome outcome;
    const std::string& path = commandLine.signaturesPath;
    const TextFile file = ReadTextFile(path);
    if (file.error != TextFileError::None) {
        outcome.error = "the collection '" + path + "' " + DescribeTextFileError(file.error);
        return outcome;
    }
    const CollectionRead collection = ReadCollection(file.text);
    if (!collection.Ok()) {
        outcome.error = "the collection '" + path + "', " + collection.error;
        return outcome;
    }
    // Nothing to check is no success: a wrong or truncated file would pass.
    if (collection.entries.empty()) {
        outcome.error = "the collection '" + path + "' holds no entries (it is empty or only blank lines)";
        return outcome;
    }

    VerifySetup setup;
    // The new build is always opened at base 0; the old build is opened only with --update, at
    // --module's base or 0 when none was given.
    setup.newBuild = BuildOptions(commandLine.verifyPath, 0, commandLine.wildcards);
    if (commandLine.update) {
        setup.oldBuild = BuildOptions(commandLine.modulePath, commandLine.moduleBase.value_or(0), commandLine.wildcards);
    }
    setup.make.maxLength = commandLine.maxLength;
    setup.make.crossFunctions = commandLine.crossFunctions;

    CollectionVerifier verifier;
    // An empty string from Open means both builds opened; any text is the refusal itself.
    outcome.error = verifier.Open(setup);
    if (!outcome.error.empty()) return outcome;
    std::vector<EntryVerdict> verdicts;
    {
        // Checking alone is quick; an update takes seconds, so it shows how far it is.
        BatchProgress progress(collection.entries.size(), commandLine.quiet || !commandLine.update, "entries");
        verdicts = verifier.Verify(collection.entries, [&progress] { progress.Advance(); });
    }
    // One refused entry refuses the whole collection, so nothing is printed, even for the entries
    // that passed.
    for (const EntryVerdict& verdict : verdicts) {
        if (verdict.refusal.empty()) continue;
        outcome.error = "the collection '" + path + "', " + verdict.refusal;
        return outcome;
    }
    // The new build's width is passed along so that the output can write its addresses at that
    // width.
    outcome.output = commandLine.json ? FormatVerifyLines(collection.entries, verdicts, verifier.NewBuildIs64())
                                      : FormatVerifyTable(collection.entries, verdicts, verifier.NewBuildIs64());
    // Only these three statuses count as found. Any other, such as Missing or Ambiguous, makes
    // allFound false and leaves the output as it is.
    outcome.allFound = std::all_of(verdicts.begin(), verdicts.end(), [](const EntryVerdict& verdict) {
        return verdict.status == EntryStatus::Unique || verdict.status == EntryStatus::Updated ||
               verdict.status == EntryStatus::Located;
    });
    return outcome;
}

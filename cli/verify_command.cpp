// The collection is read whole and checked before any build is opened, so a
// damaged collection is refused at once with its line number.

#include "cli/verify_command.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/batch_progress.h"
#include "cli/verify_output.h"
#include "input/utf8_text.h"
#include "signature_collection/collection_reader.h"
#include "signature_collection/collection_verifier.h"

namespace {

bool ReadWholeFile(const std::string& path, std::string& text)
{
    // Opened by its wide name on Windows, so that any path works there too.
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    if (!file) return false;
    std::ostringstream contents;
    contents << file.rdbuf();
    text = contents.str();
    return !file.bad();
}

MakerModuleOptions BuildOptions(const std::string& path, uint64_t moduleBase, ConvertOptions wildcards)
{
    MakerModuleOptions options;
    Utf8ToWide(path, options.path);
    options.moduleBase = moduleBase;
    options.wildcards = wildcards;
    return options;
}

}  // namespace

VerifyOutcome RunVerify(const CommandLine& commandLine)
{
    VerifyOutcome outcome;
    std::string text;
    if (!ReadWholeFile(commandLine.signaturesPath, text)) {
        outcome.error = "cannot read the collection '" + commandLine.signaturesPath + "'";
        return outcome;
    }
    const CollectionRead collection = ReadCollection(text);
    if (!collection.Ok()) {
        outcome.error = "the collection '" + commandLine.signaturesPath + "', " + collection.error;
        return outcome;
    }

    VerifySetup setup;
    setup.newBuild = BuildOptions(commandLine.verifyPath, 0, commandLine.wildcards);
    if (commandLine.update) {
        setup.oldBuild = BuildOptions(commandLine.modulePath, commandLine.moduleBase.value_or(0), commandLine.wildcards);
    }
    setup.make.maxLength = commandLine.maxLength;
    setup.make.crossFunctions = commandLine.crossFunctions;

    CollectionVerifier verifier;
    outcome.error = verifier.Open(setup);
    if (!outcome.error.empty()) return outcome;
    std::vector<EntryVerdict> verdicts;
    {
        // Checking alone is quick; an update takes seconds, so it shows how far it is.
        BatchProgress progress(collection.entries.size(), commandLine.quiet || !commandLine.update, "entries");
        verdicts = verifier.Verify(collection.entries, [&progress] { progress.Advance(); });
    }
    outcome.output = commandLine.json ? FormatVerifyLines(collection.entries, verdicts, verifier.NewBuildIs64())
                                      : FormatVerifyTable(collection.entries, verdicts, verifier.NewBuildIs64());
    outcome.allFound = std::all_of(verdicts.begin(), verdicts.end(), [](const EntryVerdict& verdict) {
        return verdict.status == EntryStatus::Unique || verdict.status == EntryStatus::Updated;
    });
    return outcome;
}

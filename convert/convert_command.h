#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert_options.h"
#include "engine/instruction_row.h"
#include "engine/listing_row.h"
#include "engine/signature_pattern.h"
#include "engine/signature_share.h"

// The single path from a front end's inputs to the signature engine. Portable:
// it knows nothing of windows or terminals, and no front end's wording; each
// front end words the refusals itself.

// Elf32 and Elf64 only where the front end takes ELF modules (ConvertInput::takesElf).
enum class TargetFileVerdict { CannotOpen, NotPe, Pe32, Pe64, Elf32, Elf64 };

// Which check refused the request.
enum class ConvertError { None, InstructionText, CodeAddress, ModuleAddress, AddressOrder };

// How much of each box the dialog reads; the rest of a longer text is not seen.
constexpr size_t kInstructionTextLimit = 1535;
constexpr size_t kAddressTextLimit = 31;
constexpr size_t kTargetPathLimit = 259;

// The texts and states of the dialog's controls at the start of a conversion.
struct ConvertRequest {
    std::wstring instructionText;
    ConvertOptions options = 0;
    std::wstring codeAddressText;
    bool precise = false;
    std::wstring moduleAddressText;  // consulted only when precise is set
    std::wstring targetFilePath;     // consulted only when precise is set
    // Whether the result is to hold the normalised text. The command line's
    // listing shows none, and for megabytes of code it is a large text.
    bool keepNormalizedText = true;
};

// What a conversion writes back or reports, in the order the dialog applies it.
struct ConvertResult {
    std::optional<std::wstring> normalizedText;        // set once the instruction text passed
    std::optional<TargetFileVerdict> targetFileVerdict; // set when the target file was checked
    ConvertError error = ConvertError::None;
    std::optional<std::vector<ListingRow>> rows;        // set when the build decoded something
    std::optional<SignaturePattern> pattern;            // set together with rows
    std::optional<std::wstring> signature;              // the pattern's text, set together with rows
    bool decoded = false;                               // the build decoded at least one instruction
    bool decodedAsX64 = false;                          // the mode the rows were decoded in
};

ConvertResult RunConvert(const ConvertRequest& request);

// Takes a conversion's rows one at a time, as they are made.
class ConvertSink {
public:
    // Called once, before the first row, when the conversion can no longer
    // fail: every check has passed and the first instruction has decoded.
    // result holds all that a conversion gives but the rows and the signature.
    virtual void Begin(const ConvertResult& result) = 0;

    // One row and its signature share, in order; both refer to the
    // decoder's record of the instruction, which the next row reuses.
    virtual void Add(const InstructionRow& row, const SignatureShare& share) = 0;

protected:
    ~ConvertSink() = default;
};

// A request already read from its texts, as the command line reads them.
struct ConvertInput {
    std::vector<uint8_t> bytes;  // empty: the instruction text was refused
    ConvertOptions options = 0;
    uint64_t codeAddress = 0;
    std::optional<uint64_t> moduleBase;  // set: precise mode, with targetFilePath
    std::wstring targetFilePath;
    // The command line and the library take an ELF module too; the dialog
    // keeps to PE files.
    bool takesElf = false;
    bool keepNormalizedText = true;
};

// The same conversion for input of any size: each row goes to sink as it is
// made, so the result's rows, pattern and signature stay unset. Refuses with
// InstructionText for no bytes, ModuleAddress for a zero base and
// AddressOrder as RunConvert does; the normalised text, when kept, is made
// from the bytes.
ConvertResult RunConvert(const ConvertInput& input, ConvertSink& sink);

// The values of a request's address texts, checked as RunConvert checks them;
// None when they are all readable.
ConvertError ReadConvertAddresses(const ConvertRequest& request, ConvertInput& input);

// The addresses and the target file of a request, checked in the order and
// with the refusals of a conversion; the instruction text is not read.
struct CheckedAddresses {
    ConvertError error = ConvertError::None;
    std::optional<TargetFileVerdict> targetFileVerdict;  // set in precise mode once both addresses passed
    uint64_t codeAddress = 0;
    uint64_t moduleAddress = 0;                          // precise mode only
};

CheckedAddresses CheckAddresses(const ConvertRequest& request);

// Opens the file as a PE image just long enough to classify it.
TargetFileVerdict CheckTargetFile(const std::wstring& path);
// The same, also telling an ELF module's width where CheckTargetFile says NotPe.
TargetFileVerdict CheckModuleFile(const std::wstring& path);

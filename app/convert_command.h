#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert_options.h"
#include "engine/listing_row.h"

// The single path from the dialog's inputs to the signature engine. Portable:
// it knows nothing of windows, so the command line runs the same checks.

enum class TargetFileVerdict { CannotOpen, NotPe, Pe32, Pe64 };

// Which check refused the request; each has its own posted message.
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
    const wchar_t* errorMessage = nullptr;              // static text for error, posted to the dialog
    std::optional<std::vector<ListingRow>> rows;        // set when the build decoded something
    std::optional<std::wstring> signature;              // set together with rows
    bool decoded = false;                               // the build decoded at least one instruction
    bool decodedAsX64 = false;                          // the mode the rows were decoded in
};

ConvertResult RunConvert(const ConvertRequest& request);

// The addresses and the target file of a request, checked in the order and
// with the refusals of a conversion; the instruction text is not read.
struct CheckedAddresses {
    ConvertError error = ConvertError::None;
    const wchar_t* errorMessage = nullptr;               // static text for error, as a conversion posts it
    std::optional<TargetFileVerdict> targetFileVerdict;  // set in precise mode once both addresses passed
    uint64_t codeAddress = 0;
    uint64_t moduleAddress = 0;                          // precise mode only
};

CheckedAddresses CheckAddresses(const ConvertRequest& request);

// Takes a conversion's rows one at a time, as they are made.
class ConvertSink {
public:
    // Called once, before the first row, when the conversion can no longer
    // fail: every check has passed and the first instruction has decoded.
    // result holds all that a conversion gives but the rows and the signature.
    virtual void Begin(const ConvertResult& result) = 0;

    // One row and its signature share ("FF 15 ?? ?? ?? ?? "), in order; both
    // are reused for the next row.
    virtual void Add(const ListingRow& row, const std::wstring& share) = 0;

protected:
    ~ConvertSink() = default;
};

// The same conversion for input of any size: each row goes to sink as it is
// made, so the result's rows and signature stay unset. The request is taken
// over so that its instruction text is released as soon as it has been read.
ConvertResult RunConvert(ConvertRequest&& request, ConvertSink& sink);

// Opens the file as a PE image just long enough to classify it.
TargetFileVerdict CheckTargetFile(const std::wstring& path);

// The message box text of a verdict that refuses the file, or nullptr for Pe32 and Pe64.
const wchar_t* TargetFileMessage(TargetFileVerdict verdict);

// Whether text is, by address, one of the errorMessage texts RunConvert gives.
bool IsConvertErrorMessage(const wchar_t* text);

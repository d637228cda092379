#pragma once

#include <cstddef>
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
};

// What a conversion writes back or reports, in the order the dialog applies it.
struct ConvertResult {
    std::optional<std::wstring> normalizedText;        // set once the instruction text passed
    std::optional<TargetFileVerdict> targetFileVerdict; // set when the target file was checked
    ConvertError error = ConvertError::None;
    const wchar_t* errorMessage = nullptr;              // static text for error, posted to the dialog
    std::optional<std::vector<ListingRow>> rows;        // set when the build decoded something
    std::optional<std::wstring> signature;              // set together with rows
    bool decodedAsX64 = false;                          // the mode the rows were decoded in
};

ConvertResult RunConvert(const ConvertRequest& request);

// Opens the file as a PE image just long enough to classify it.
TargetFileVerdict CheckTargetFile(const std::wstring& path);

// The message box text of a verdict that refuses the file, or nullptr for Pe32 and Pe64.
const wchar_t* TargetFileMessage(TargetFileVerdict verdict);

// Whether text is, by address, one of the errorMessage texts RunConvert gives.
bool IsConvertErrorMessage(const wchar_t* text);

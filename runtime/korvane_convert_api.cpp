// The C interface's conversion: code bytes at an address, as the command
// line and the dialog convert them, with rows and signature.

#include <limits>

#include "convert/convert_command.h"
#include "engine/signature_formats.h"
#include "runtime/c_boundary.h"
#include "runtime/c_rows.h"
#include "runtime/module_handle.h"

// Holds one conversion's results: the decode mode, one set of texts per instruction row, the
// pattern built share by share, and the pattern's text, formatted once the run ends.
struct korvane_conversion {
    bool x64 = false;
    std::vector<RowTexts> rows;
    SignaturePattern pattern;
    std::string text;
};

namespace {

// Gathers the rows and the signature as the conversion makes them.
class ConversionSink : public ConvertSink {
public:
    explicit ConversionSink(korvane_conversion& conversion) : made(conversion) {}
    // Records whether the bytes were decoded as 64-bit code.
    void Begin(const ConvertResult& result) override { made.x64 = result.decodedAsX64; }
    // Each row appends its texts and its share of the pattern together, so rows and pattern pieces
    // stay in the same order.
    void Add(const InstructionRow& row, const SignatureShare& share) override
    {
        RowTexts& texts = made.rows.emplace_back();
        row.AppendAddressText(texts.address);
        row.AppendByteText(texts.bytes);
        row.AppendAssemblyText(texts.assembly);
        share.AppendTo(made.pattern);
    }

private:
    // Refers to the conversion being filled, so the sink must not outlive it. In korvane_convert,
    // both live for the same call.
    korvane_conversion& made;
};

// The command line's words for a refused conversion.
std::string Refusal(const ConvertResult& result, const korvane_module* precise)
{
    // An explicit error takes precedence. ConvertError::None falls through to the checks on the
    // target file's verdict.
    switch (result.error) {
    case ConvertError::InstructionText: return "no code bytes to convert";
    case ConvertError::AddressOrder: return "the code address must be greater than the module base";
    case ConvertError::CodeAddress:
    case ConvertError::ModuleAddress: return "invalid address";
    case ConvertError::None: break;
    }
    if (result.targetFileVerdict == TargetFileVerdict::CannotOpen || result.targetFileVerdict == TargetFileVerdict::NotPe) {
        // The module's path is reported from the precise handle, converted from wide text to
        // UTF-8.
        return "the module '" + WideToUtf8(precise->path.value_or(L"")) + "' can no longer be read as a PE file";
    }
    // Reached when there is no explicit error and the target file was readable.
    return "no instruction decodes at the first byte";
}

}  // namespace

extern "C" {

KORVANE_API korvane_status korvane_convert(const void* code, size_t size, uint64_t address, uint32_t rules,
                                           const korvane_module* precise, korvane_conversion** conversion,
                                           korvane_error* error)
{
    return AtBoundary(error, [&] {
        // Cleared first, so every refusal below leaves the out pointer null.
        if (conversion != nullptr) *conversion = nullptr;
        if (code == nullptr || size == 0 || conversion == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "code bytes and a place for the conversion are needed");
        }
        if (!KnownRules(rules)) return Report(error, KORVANE_INVALID_ARGUMENT, "unknown wildcard rules");
        // Sizes above what a uint32_t holds are refused.
        if (size > std::numeric_limits<uint32_t>::max()) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "at most 4 GiB of code can be converted at once");
        }
        // Precise mode needs the module's file path, so a handle opened without one is refused.
        if (precise != nullptr && !precise->path) {
            return Report(error, KORVANE_INVALID_ARGUMENT,
                          "precise mode needs a module opened from its file (korvane_module_open_file)");
        }
        ConvertInput input;
        const auto* bytes = static_cast<const uint8_t*>(code);
        // The bytes are copied, so the caller's buffer is no longer needed after this call
        // returns.
        input.bytes.assign(bytes, bytes + size);
        input.options = rules;
        input.codeAddress = address;
        input.keepNormalizedText = false;
        // These three fields are set only in precise mode, which supplies the module's base
        // address and file path.
        if (precise != nullptr) {
            input.moduleBase = precise->view->ModuleBase();
            input.targetFilePath = *precise->path;
            input.takesElf = true;
        }
        auto made = std::make_unique<korvane_conversion>();
        ConversionSink sink(*made);
        // RunConvert drives the sink: Begin records the decode mode, then Add is called for each
        // row.
        const ConvertResult result = RunConvert(input, sink);
        // On refusal, the partly filled conversion is freed as made goes out of scope.
        if (!result.decoded) return Report(error, KORVANE_INVALID_ARGUMENT, Refusal(result, precise));
        // The text is formatted only after all shares have been added to the pattern.
        made->text = WideToUtf8(FormatEngineSignatureText(made->pattern));
        *conversion = made.release();
        return Report(error, KORVANE_OK, "");
    });
}

KORVANE_API size_t korvane_conversion_size(const korvane_conversion* conversion)
{
    return conversion == nullptr ? 0 : conversion->rows.size();
}

KORVANE_API korvane_status korvane_conversion_row(const korvane_conversion* conversion, size_t index,
                                                  korvane_row* row)
{
    // An index must be below the number of rows.
    if (conversion == nullptr || row == nullptr || index >= conversion->rows.size()) return KORVANE_INVALID_ARGUMENT;
    FillRow(conversion->rows[index], *row);
    return KORVANE_OK;
}

KORVANE_API korvane_status korvane_conversion_signature(const korvane_conversion* conversion,
                                                        const uint8_t** pattern, const uint8_t** mask,
                                                        size_t* length, const char** text)
{
    // All four pointers are checked before any of them is written.
    if (conversion == nullptr || pattern == nullptr || mask == nullptr || length == nullptr || text == nullptr) {
        return KORVANE_INVALID_ARGUMENT;
    }
    *pattern = conversion->pattern.bytes.data();
    *mask = conversion->pattern.mask.data();
    *length = conversion->pattern.Size();
    *text = conversion->text.c_str();
    return KORVANE_OK;
}

KORVANE_API int korvane_conversion_is_x64(const korvane_conversion* conversion)
{
    // A null conversion reports 0.
    return conversion != nullptr && conversion->x64 ? 1 : 0;
}

KORVANE_API void korvane_conversion_free(korvane_conversion* conversion)
{
    delete conversion;
}

}  // extern "C"

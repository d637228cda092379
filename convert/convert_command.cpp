#include "convert/convert_command.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/hex_text.h"
#include "engine/pattern_builder.h"
#include "input/address_text.h"
#include "input/byte_text.h"
#include "elf/elf_image.h"
#include "pe/pe_image.h"

namespace {

// The dialog's texts are far below this, but a request may hold text of any
// length; the buffer grows with it instead of refusing it.
constexpr size_t kMinimumByteCapacity = 1536;

ConvertResult& Refuse(ConvertResult& result, ConvertError error)
{
    result.error = error;
    return result;
}

// Normalises the instruction text and converts it; an empty vector means
// refused.
std::vector<uint8_t> ReadInstructionBytes(const std::wstring& text, std::wstring& normalizedText)
{
    if (!NormalizeByteText(text, normalizedText)) return {};
    std::vector<uint8_t> bytes(std::max(kMinimumByteCapacity, normalizedText.size() / 3 + 1));
    size_t count = ByteTextToBytes(normalizedText, bytes.data(), bytes.size());
    if (count > std::numeric_limits<uint32_t>::max()) count = 0;
    bytes.resize(count);
    return bytes;
}

// The module must lie below the code; signed, so a module in the upper half
// of the address space never counts as below code in the lower half.
bool IsCodeAboveModule(uint64_t codeAddress, uint64_t moduleAddress)
{
    return static_cast<int64_t>(codeAddress) > static_cast<int64_t>(moduleAddress);
}

bool IsModuleVerdict(TargetFileVerdict verdict)
{
    return verdict != TargetFileVerdict::CannotOpen && verdict != TargetFileVerdict::NotPe;
}

// Tells the conversion's sink the result so far when the build is sure to succeed.
class ResultSink : public RowSink {
public:
    ResultSink(ConvertResult& resultSoFar, ConvertSink& conversionSink)
        : result(resultSoFar), sink(conversionSink)
    {
    }

    void Begin(bool x64) override
    {
        result.decoded = true;
        result.decodedAsX64 = x64;
        sink.Begin(result);
    }
    void Add(const InstructionRow& row, const SignatureShare& share) override { sink.Add(row, share); }

private:
    ConvertResult& result;
    ConvertSink& sink;
};

// Precise mode's checks of the read addresses, then of the target file,
// whose verdict is set once the addresses passed.
ConvertError CheckModulePlace(const ConvertInput& input, std::optional<TargetFileVerdict>& verdict)
{
    if (!input.moduleBase) return ConvertError::None;
    if (*input.moduleBase == 0) return ConvertError::ModuleAddress;
    if (!IsCodeAboveModule(input.codeAddress, *input.moduleBase)) return ConvertError::AddressOrder;
    verdict = input.takesElf ? CheckModuleFile(input.targetFilePath) : CheckTargetFile(input.targetFilePath);
    return ConvertError::None;
}

// The checks after the bytes, and the build: the rows go to sink, or into
// the result when sink is null.
ConvertResult Build(const std::vector<uint8_t>& bytes, const ConvertInput& input, ConvertResult result,
                    ConvertSink* sink)
{
    const ConvertError placeError = CheckModulePlace(input, result.targetFileVerdict);
    if (placeError != ConvertError::None) return Refuse(result, placeError);
    if (result.targetFileVerdict && !IsModuleVerdict(*result.targetFileVerdict)) return result;

    PatternBuilder builder;
    if (input.moduleBase) builder.AttachModule(input.targetFilePath, *input.moduleBase);
    const auto length = static_cast<uint32_t>(bytes.size());
    if (sink != nullptr) {
        ResultSink resultSink(result, *sink);
        builder.Build(bytes.data(), length, input.options, input.codeAddress, resultSink);
        return result;
    }
    if (!builder.Build(bytes.data(), length, input.options, input.codeAddress)) return result;

    result.rows = builder.Rows();
    result.pattern = builder.Pattern();
    result.signature = builder.Signature();
    result.decoded = true;
    result.decodedAsX64 = builder.IsX64();
    return result;
}

// "FF 15 6C", as NormalizeByteText writes the text of these bytes.
std::wstring NormalizedTextOf(const std::vector<uint8_t>& bytes)
{
    std::wstring text;
    FormatByteText(bytes.data(), bytes.size(), text);
    text.pop_back();
    return text;
}

} // namespace

ConvertResult RunConvert(const ConvertRequest& request)
{
    // The addresses are read only once the instruction text has passed, so
    // that a refusal always names the first input that failed.
    ConvertResult result;
    std::wstring normalizedText;
    const std::vector<uint8_t> bytes = ReadInstructionBytes(request.instructionText, normalizedText);
    if (bytes.empty()) return Refuse(result, ConvertError::InstructionText);
    if (request.keepNormalizedText) result.normalizedText = std::move(normalizedText);
    std::wstring().swap(normalizedText);

    ConvertInput input;
    input.options = request.options;
    const ConvertError addressError = ReadConvertAddresses(request, input);
    if (addressError != ConvertError::None) return Refuse(result, addressError);
    return Build(bytes, input, std::move(result), nullptr);
}

ConvertResult RunConvert(const ConvertInput& input, ConvertSink& sink)
{
    ConvertResult result;
    if (input.bytes.empty() || input.bytes.size() > std::numeric_limits<uint32_t>::max())
        return Refuse(result, ConvertError::InstructionText);
    if (input.keepNormalizedText) result.normalizedText = NormalizedTextOf(input.bytes);
    return Build(input.bytes, input, std::move(result), &sink);
}

ConvertError ReadConvertAddresses(const ConvertRequest& request, ConvertInput& input)
{
    if (!ParseAddressText(request.codeAddressText, input.codeAddress)) return ConvertError::CodeAddress;
    input.moduleBase.reset();
    if (!request.precise) return ConvertError::None;
    uint64_t moduleBase = 0;
    if (!ParseAddressText(request.moduleAddressText, moduleBase) || moduleBase == 0)
        return ConvertError::ModuleAddress;
    input.moduleBase = moduleBase;
    input.targetFilePath = request.targetFilePath;
    return ConvertError::None;
}

CheckedAddresses CheckAddresses(const ConvertRequest& request)
{
    CheckedAddresses checked;
    ConvertInput input;
    checked.error = ReadConvertAddresses(request, input);
    if (checked.error == ConvertError::None) checked.error = CheckModulePlace(input, checked.targetFileVerdict);
    checked.codeAddress = input.codeAddress;
    checked.moduleAddress = input.moduleBase.value_or(0);
    return checked;
}

TargetFileVerdict CheckTargetFile(const std::wstring& path)
{
    PeImage image;
    if (!image.Open(path)) return TargetFileVerdict::CannotOpen;
    if (!image.IsPe()) return TargetFileVerdict::NotPe;
    return image.Is64() ? TargetFileVerdict::Pe64 : TargetFileVerdict::Pe32;
}

TargetFileVerdict CheckModuleFile(const std::wstring& path)
{
    const TargetFileVerdict verdict = CheckTargetFile(path);
    if (verdict != TargetFileVerdict::NotPe) return verdict;
    ElfImage image;
    if (!image.Open(path).empty()) return verdict;
    return image.Is64() ? TargetFileVerdict::Elf64 : TargetFileVerdict::Elf32;
}

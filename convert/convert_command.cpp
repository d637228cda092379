#include "convert/convert_command.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/pattern_builder.h"
#include "input/address_text.h"
#include "input/byte_text.h"
#include "pe/pe_image.h"

namespace {

// The dialog's texts are far below this, but the command line takes text of
// any length; the buffer grows with it instead of refusing it.
constexpr size_t kMinimumByteCapacity = 1536;

ConvertResult& Refuse(ConvertResult& result, ConvertError error)
{
    result.error = error;
    return result;
}

// Normalises the instruction text and converts it; an empty vector means
// refused. The text is released once normalised, before the bytes are made.
std::vector<uint8_t> ReadInstructionBytes(std::wstring text, std::wstring& normalizedText)
{
    if (!NormalizeByteText(text, normalizedText)) return {};
    std::wstring().swap(text);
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

bool IsPeVerdict(TargetFileVerdict verdict)
{
    return verdict == TargetFileVerdict::Pe32 || verdict == TargetFileVerdict::Pe64;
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
    void Add(const ListingRow& row, const std::wstring& share) override { sink.Add(row, share); }

private:
    ConvertResult& result;
    ConvertSink& sink;
};

// The checks and the build of every conversion: the rows go to sink, or into
// the result when sink is null. The addresses are read from texts, when
// given, only once the instruction text has passed, so that a refusal always
// names the first input that failed.
ConvertResult Convert(ConvertInput input, const ConvertRequest* texts, ConvertSink* sink)
{
    ConvertResult result;

    std::wstring normalizedText;
    std::vector<uint8_t> bytes = ReadInstructionBytes(std::move(input.instructionText), normalizedText);
    if (bytes.empty()) return Refuse(result, ConvertError::InstructionText);
    // Released here when not kept, rather than after the build.
    if (input.keepNormalizedText) result.normalizedText = std::move(normalizedText);
    std::wstring().swap(normalizedText);

    if (texts != nullptr) {
        const ConvertError addressError = ReadConvertAddresses(*texts, input);
        if (addressError != ConvertError::None) return Refuse(result, addressError);
    }
    if (input.moduleBase) {
        if (*input.moduleBase == 0) return Refuse(result, ConvertError::ModuleAddress);
        if (!IsCodeAboveModule(input.codeAddress, *input.moduleBase))
            return Refuse(result, ConvertError::AddressOrder);
        result.targetFileVerdict = CheckTargetFile(input.targetFilePath);
        if (!IsPeVerdict(*result.targetFileVerdict)) return result;
    }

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
    result.signature = builder.Signature();
    result.decoded = true;
    result.decodedAsX64 = builder.IsX64();
    return result;
}

} // namespace

ConvertResult RunConvert(const ConvertRequest& request)
{
    ConvertInput input;
    input.instructionText = request.instructionText;
    input.options = request.options;
    input.keepNormalizedText = request.keepNormalizedText;
    return Convert(std::move(input), &request, nullptr);
}

ConvertResult RunConvert(ConvertInput&& input, ConvertSink& sink)
{
    return Convert(std::move(input), nullptr, &sink);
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

TargetFileVerdict CheckTargetFile(const std::wstring& path)
{
    PeImage image;
    if (!image.Open(path)) return TargetFileVerdict::CannotOpen;
    if (!image.IsPe()) return TargetFileVerdict::NotPe;
    return image.Is64() ? TargetFileVerdict::Pe64 : TargetFileVerdict::Pe32;
}

#include "app/convert_command.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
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

// Posted to the dialog by address, so they must outlive the command.
const wchar_t kInstructionTextMessage[] = L"代码指令数据输入有误！";
const wchar_t kCodeAddressMessage[] = L"代码地址数据输入有误！";
const wchar_t kModuleAddressMessage[] = L"模块内存地址输入有误！";
const wchar_t kAddressOrderMessage[] = L"代码地址不应小于或等于模块内存地址！";
const wchar_t kCannotOpenMessage[] = L"文件不存在或加载失败";
const wchar_t kNotPeMessage[] = L"这不是一个有效的PE文件";

const wchar_t* ErrorMessage(ConvertError error)
{
    switch (error) {
    case ConvertError::InstructionText: return kInstructionTextMessage;
    case ConvertError::CodeAddress: return kCodeAddressMessage;
    case ConvertError::ModuleAddress: return kModuleAddressMessage;
    case ConvertError::AddressOrder: return kAddressOrderMessage;
    case ConvertError::None: break;
    }
    return nullptr;
}

ConvertResult& Refuse(ConvertResult& result, ConvertError error)
{
    result.error = error;
    result.errorMessage = ErrorMessage(error);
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

// The checks and the build of both conversions: the rows go to sink, or into
// the result when sink is null. instructionText is the request's, or taken
// from it.
ConvertResult Convert(const ConvertRequest& request, std::wstring instructionText, ConvertSink* sink)
{
    ConvertResult result;

    std::wstring normalizedText;
    std::vector<uint8_t> bytes = ReadInstructionBytes(std::move(instructionText), normalizedText);
    if (bytes.empty()) return Refuse(result, ConvertError::InstructionText);
    // Released here when not kept, rather than after the build.
    if (request.keepNormalizedText) result.normalizedText = std::move(normalizedText);
    std::wstring().swap(normalizedText);

    const CheckedAddresses addresses = CheckAddresses(request);
    if (addresses.error != ConvertError::None) return Refuse(result, addresses.error);
    result.targetFileVerdict = addresses.targetFileVerdict;
    if (addresses.targetFileVerdict && !IsPeVerdict(*addresses.targetFileVerdict)) return result;
    const uint64_t codeAddress = addresses.codeAddress;
    const uint64_t moduleAddress = addresses.moduleAddress;

    PatternBuilder builder;
    if (request.precise) builder.AttachModule(request.targetFilePath, moduleAddress);
    const auto length = static_cast<uint32_t>(bytes.size());
    if (sink != nullptr) {
        ResultSink resultSink(result, *sink);
        builder.Build(bytes.data(), length, request.options, codeAddress, resultSink);
        return result;
    }
    if (!builder.Build(bytes.data(), length, request.options, codeAddress)) return result;

    result.rows = builder.Rows();
    result.signature = builder.Signature();
    result.decoded = true;
    result.decodedAsX64 = builder.IsX64();
    return result;
}

} // namespace

CheckedAddresses CheckAddresses(const ConvertRequest& request)
{
    CheckedAddresses checked;
    if (!ParseAddressText(request.codeAddressText, checked.codeAddress)) {
        checked.error = ConvertError::CodeAddress;
    } else if (request.precise) {
        if (!ParseAddressText(request.moduleAddressText, checked.moduleAddress) || checked.moduleAddress == 0) {
            checked.error = ConvertError::ModuleAddress;
        } else if (!IsCodeAboveModule(checked.codeAddress, checked.moduleAddress)) {
            checked.error = ConvertError::AddressOrder;
        } else {
            checked.targetFileVerdict = CheckTargetFile(request.targetFilePath);
        }
    }
    checked.errorMessage = ErrorMessage(checked.error);
    return checked;
}

ConvertResult RunConvert(const ConvertRequest& request)
{
    return Convert(request, request.instructionText, nullptr);
}

ConvertResult RunConvert(ConvertRequest&& request, ConvertSink& sink)
{
    std::wstring instructionText = std::move(request.instructionText);
    return Convert(request, std::move(instructionText), &sink);
}

TargetFileVerdict CheckTargetFile(const std::wstring& path)
{
    PeImage image;
    if (!image.Open(path)) return TargetFileVerdict::CannotOpen;
    if (!image.IsPe()) return TargetFileVerdict::NotPe;
    return image.Is64() ? TargetFileVerdict::Pe64 : TargetFileVerdict::Pe32;
}

bool IsConvertErrorMessage(const wchar_t* text)
{
    for (ConvertError error : {ConvertError::InstructionText, ConvertError::CodeAddress, ConvertError::ModuleAddress,
                               ConvertError::AddressOrder}) {
        if (text == ErrorMessage(error)) return true;
    }
    return false;
}

const wchar_t* TargetFileMessage(TargetFileVerdict verdict)
{
    switch (verdict) {
    case TargetFileVerdict::CannotOpen: return kCannotOpenMessage;
    case TargetFileVerdict::NotPe: return kNotPeMessage;
    case TargetFileVerdict::Pe32:
    case TargetFileVerdict::Pe64: break;
    }
    return nullptr;
}

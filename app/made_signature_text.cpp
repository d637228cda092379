/*
 * Words the signature maker's results for the dialog in Chinese. DescribeMadeSignature joins the
 * kind name, the way from the match to the target, and the match address. For anchored signatures
 * it adds a warning with the match count and the number of anchors. DescribeMakeRefusal gives
 * empty text on success and fixed texts for a missing module or an address outside it. In any
 * other case it explains the obstacle and names command-line options where the dialog has none.
 */
#include "app/made_signature_text.h"

#include <cstdint>

#include "engine/hex_text.h"

const wchar_t kNoTargetFileRefusal[] =
    L"生成特征码需要目标文件：请先勾选“精准解析重定位”，选择代码所在的目标文件，并填写模块内存地址。";
const wchar_t kUnreadableModuleRefusal[] = L"目标文件读取失败，无法生成特征码：请确认文件仍在原处且可以读取。";
const wchar_t kMakingSignatureNotice[] = L"正在生成特征码（首次需读取并索引目标文件），请稍候……";

namespace {

// "0x1C": offsets within a function or an instruction, far below 4 GB.
std::wstring Offset(uint64_t value)
{
    wchar_t digits[kMaxHexDigits] = {};
    // Only the low 32 bits are written, so a larger value would lose its upper digits.
    size_t count = WriteHex(digits, static_cast<uint32_t>(value), 1);
    return L"0x" + std::wstring(digits, count);
}

std::wstring HowToReach(const ResolveRecord& resolve)
{
    switch (resolve.type) {
    case ResolveType::Delta:
        if (resolve.delta == 0) return L"匹配处即目标地址";
        // The delta is negated before the cast so that only its size follows the minus sign: a
        // delta of -28 reads as "match - 0x1C".
        if (resolve.delta < 0) return L"匹配处 - " + Offset(static_cast<uint64_t>(-resolve.delta)) + L" 为目标地址";
        return L"匹配处 + " + Offset(static_cast<uint64_t>(resolve.delta)) + L" 为目标地址";
    case ResolveType::Rel32:
        // For Rel32, the target is the instruction end plus the signed 32-bit field stored at
        // field, and both are offsets from the match.
        return L"匹配处 + " + Offset(resolve.end) + L" 加上匹配处 + " + Offset(resolve.field) +
               L" 的32位相对偏移为目标地址";
    case ResolveType::Abs32:
        return L"匹配处 + " + Offset(resolve.field) + L" 的32位地址为目标地址";
    case ResolveType::Abs64:
        return L"匹配处 + " + Offset(resolve.field) + L" 的64位地址为目标地址";
    }
    // An unlisted type value gives empty text rather than a partial sentence.
    return {};
}

const wchar_t* KindName(SignatureKind kind)
{
    switch (kind) {
    case SignatureKind::Direct: return L"直接特征码";
    case SignatureKind::Inner: return L"内部特征码";
    case SignatureKind::Reference: return L"引用特征码";
    case SignatureKind::Anchored: return L"锚定特征码";
    }
    return L"";
}

// An anchored pattern alone matches in several places: the line must not let
// it pass for unique on its own.
std::wstring AnchorNotice(const MadeSignature& made)
{
    if (made.kind != SignatureKind::Anchored) return {};
    // The pattern's own match count comes first and the number of anchors second, so the line
    // never reads as unique.
    return L"；特征码本身匹配 " + std::to_wstring(made.patternMatches) + L" 处，需同时核对其 " +
           std::to_wstring(made.anchors.size()) + L" 个锚点（用命令行 --at 查看）";
}

// The dialog has no length limit or function crossing of its own: where
// those would help, the advice points to the command line's options.
std::wstring DescribeObstacle(const NoSignatureReason& why, const std::wstring& address, bool x64)
{
    // The limit is formatted up front, but only the length-limit and referrers-alike texts use it.
    const std::wstring limit = std::to_wstring(why.maxLength);
    switch (why.obstacle) {
    case SignatureObstacle::LengthLimit:
        return L"地址 " + address + L" 在 " + limit +
               L" 字节以内找不到唯一的特征码（直接、内部和引用都试过了）：可以换同一函数中稍前的地址，"
               L"或用命令行的 --max-length 放宽长度上限。";
    case SignatureObstacle::NoInstruction:
        return L"地址 " + address + L" 处没有指令开始（它可能落在一条指令的中间）：请填写一条指令的起始地址。";
    case SignatureObstacle::NoReferrer:
        return L"地址 " + address + L" 不在代码中，模块里也没有指令引用它：只能为代码，或被代码引用的数据生成特征码。";
    case SignatureObstacle::ReferrersAlike:
        return L"地址 " + address + L" 不在代码中，引用它的指令在 " + limit + L" 字节以内无法互相区分。";
    case SignatureObstacle::SameCode:
        break;
    }
    // SameCode falls through to here. The sentence names where the comparison stopped: the end of
    // decoding when functions are crossed, otherwise the function's end.
    std::wstring text = L"地址 " + address + (why.crossFunctions ? L" 的代码直到解码结束" : L" 的代码直到函数结尾") +
                        L"都与";
    // A samePlaces of 0 names no place; otherwise sameAs is named. For example, samePlaces 3 with
    // allPlacesCounted false adds "and at least 2 more".
    text += why.samePlaces == 0 ? L"别处" : L" " + FormatAddressText(why.sameAs, x64) + L" 处";
    if (why.samePlaces > 1) {
        text += why.allPlacesCounted ? L"及另外 " : L"及另外至少 ";
        text += std::to_wstring(why.samePlaces - 1) + L" 处";
    }
    text += L"相同，也没有能区分它的引用";
    // The option is suggested only when crossing was not already on.
    if (!why.crossFunctions) text += L"：可用命令行的 --cross-functions 让特征码越过函数结尾";
    return text + L"。";
}

}  // namespace

std::wstring DescribeMadeSignature(const MadeSignature& made)
{
    return std::wstring(KindName(made.kind)) + L"：" + HowToReach(made.resolve) + L"（匹配于 " +
           FormatAddressText(made.match, made.x64) + L"）" + AnchorNotice(made);
}

std::wstring DescribeMakeRefusal(const MakeResult& result, uint64_t address, bool x64)
{
    switch (result.failure) {
    case MakeFailure::None: return {};
    case MakeFailure::NoModule: return kNoTargetFileRefusal;
    case MakeFailure::OutsideModule:
        return L"代码地址不在目标文件的模块中：请填写模块内的代码地址，并确认模块内存地址是模块的加载地址。";
    case MakeFailure::NoSignature: break;
    }
    // NoSignature leaves the switch to reach the obstacle text, with the address formatted at the
    // module's width.
    return DescribeObstacle(result.why, FormatAddressText(address, x64), x64);
}

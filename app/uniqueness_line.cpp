/*
 * Turns a file search for a signature pattern into the dialog's one-line verdict, listing at most
 * three match addresses in the module's own width.
 */
#include "app/uniqueness_line.h"

#include <algorithm>
#include <vector>

#include "engine/hex_text.h"
#include "module_view/file_scan.h"

const wchar_t kUniquenessInvitation[] = L"勾选“精准解析重定位”并选择目标文件后，可检查特征码是否唯一";

namespace {

// Enough to find the others in a debugger; the line has room for no more.
constexpr size_t kListedMatches = 3;

std::wstring ListMatches(const std::vector<SignatureMatch>& matches, bool x64)
{
    std::wstring list;
    size_t listed = std::min(matches.size(), kListedMatches);
    for (size_t index = 0; index < listed; ++index) {
        if (index > 0) list += L"、";
        list += FormatAddressText(matches[index].address, x64);
    }
    // Example: five matches list the first three addresses joined by the separator, then the
    // trailing marker for the rest.
    if (matches.size() > listed) list += L" 等";
    return list;
}

}  // namespace

std::wstring CheckUniqueness(const SignaturePattern& pattern, const std::wstring& path, uint64_t moduleBase)
{
    // A signature of wildcards only would match at every byte.
    if (std::all_of(pattern.mask.begin(), pattern.mask.end(), [](uint8_t mask) { return mask == 0; }))
        return L"特征码没有确定的字节，无法检查是否唯一";
    // An empty mask also passes all_of, so it stops above and never reaches the scan.
    FileScan scan = ScanFile(path, pattern, moduleBase);
    if (scan.error != FileScanError::None) return L"目标文件读取失败，无法检查特征码是否唯一";
    const std::vector<SignatureMatch>& matches = scan.matches;
    // The address width comes from the scanned file, not from the dialog's mode radios.
    const bool x64 = scan.is64;
    if (matches.empty()) return L"目标文件中没有匹配：特征码找不到这段代码";
    if (matches.size() == 1) return L"特征码唯一：匹配于 " + FormatAddressText(matches[0].address, x64);
    return L"特征码不唯一：共 " + std::to_wstring(matches.size()) + L" 处匹配，" + ListMatches(matches, x64);
}

/*
 * Maps the convert command's refusals and the target-file verdicts to static message texts. The
 * texts are arrays with static storage, so a pointer to one can be posted to the dialog and
 * recognised when it arrives. IsConvertErrorMessage compares that pointer with each of the four
 * error texts and never reads the characters. Both lookups return nullptr where nothing is
 * refused.
 */
#include "app/convert_messages.h"

#include <initializer_list>

namespace {

const wchar_t kInstructionTextMessage[] = L"代码指令数据输入有误！";
const wchar_t kCodeAddressMessage[] = L"代码地址数据输入有误！";
const wchar_t kModuleAddressMessage[] = L"模块内存地址输入有误！";
const wchar_t kAddressOrderMessage[] = L"代码地址不应小于或等于模块内存地址！";
const wchar_t kCannotOpenMessage[] = L"文件不存在或加载失败";
const wchar_t kNotPeMessage[] = L"这不是一个有效的PE文件";

}  // namespace

const wchar_t* ConvertErrorMessage(ConvertError error)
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

// Only pointer equality is used, so any posted value can be tested without being dereferenced. An
// equal copy of a text elsewhere in memory does not count.
bool IsConvertErrorMessage(const wchar_t* text)
{
    for (ConvertError error : {ConvertError::InstructionText, ConvertError::CodeAddress, ConvertError::ModuleAddress,
                               ConvertError::AddressOrder}) {
        if (text == ConvertErrorMessage(error)) return true;
    }
    return false;
}

// A file that cannot be opened and a file that is not PE each have their own text.
const wchar_t* TargetFileMessage(TargetFileVerdict verdict)
{
    switch (verdict) {
    case TargetFileVerdict::CannotOpen: return kCannotOpenMessage;
    case TargetFileVerdict::NotPe:
    case TargetFileVerdict::Elf32:  // never given to the dialog, which keeps to PE files
    case TargetFileVerdict::Elf64: return kNotPeMessage;
    case TargetFileVerdict::Pe32:
    case TargetFileVerdict::Pe64: break;
    }
    return nullptr;
}

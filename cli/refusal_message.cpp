// Reasons are checked in the order the conversion runs its steps, so the
// message always names the first input that failed.

#include "cli/refusal_message.h"

namespace {

const char* ErrorText(ConvertError error)
{
    switch (error) {
    case ConvertError::InstructionText:
        return "invalid instruction bytes: expected hexadecimal digit pairs (0-9, A-F) separated "
               "only by blanks or line breaks, no '?'";
    case ConvertError::CodeAddress:
        return "invalid address: expected at most 16 hexadecimal digits, optionally prefixed by 0x";
    case ConvertError::ModuleAddress:
        return "invalid module base: expected a non-zero address of at most 16 hexadecimal digits, "
               "optionally prefixed by 0x";
    case ConvertError::AddressOrder:
        return "the code address must be greater than the module base";
    case ConvertError::None:
        break;
    }
    return nullptr;
}

const char* TargetFileText(TargetFileVerdict verdict)
{
    switch (verdict) {
    case TargetFileVerdict::CannotOpen:
        return "the module file cannot be opened";
    case TargetFileVerdict::NotPe:
        return "the module file is not a PE file";
    case TargetFileVerdict::Pe32:
    case TargetFileVerdict::Pe64:
        break;
    }
    return nullptr;
}

}  // namespace

const char* RefusalMessage(const ConvertResult& result)
{
    if (result.error != ConvertError::None) {
        return ErrorText(result.error);
    }
    if (result.targetFileVerdict) {
        if (const char* text = TargetFileText(*result.targetFileVerdict)) {
            return text;
        }
    }
    if (!result.decoded) {
        return "no instruction decodes at the first byte";
    }
    return nullptr;
}

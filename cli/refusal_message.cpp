// Reasons are checked in the order the conversion runs its steps, so the
// message always names the first input that failed. The addresses are read
// by the command line itself, so only their order can still be wrong here.

#include "cli/refusal_message.h"

#include "input/utf8_text.h"
#include "pe/open_problem.h"

namespace {

const char* ErrorText(ConvertError error)
{
    switch (error) {
    case ConvertError::InstructionText:
        return "invalid instruction bytes: expected hexadecimal digit pairs (0-9, A-F) separated "
               "only by blanks or line breaks, no '?'";
    case ConvertError::CodeAddress:
    case ConvertError::ModuleAddress:
        return "invalid address";
    case ConvertError::AddressOrder:
        return "the code address must be greater than the module base";
    case ConvertError::None:
        break;
    }
    return nullptr;
}

std::string TargetFileText(TargetFileVerdict verdict, const std::string& modulePath)
{
    switch (verdict) {
    case TargetFileVerdict::CannotOpen:
        return "cannot open the module '" + modulePath + "': " +
               DescribeOpenProblem(Utf8ToWideOrReplacement(modulePath));
    case TargetFileVerdict::NotPe:
        return "the module '" + modulePath + "' is not a PE or ELF file";
    case TargetFileVerdict::Pe32:
    case TargetFileVerdict::Pe64:
    case TargetFileVerdict::Elf32:
    case TargetFileVerdict::Elf64:
        break;
    }
    return {};
}

}  // namespace

std::string RefusalMessage(const ConvertResult& result, const std::string& modulePath)
{
    if (const char* text = ErrorText(result.error)) return text;
    if (result.targetFileVerdict) {
        std::string text = TargetFileText(*result.targetFileVerdict, modulePath);
        if (!text.empty()) return text;
    }
    if (!result.decoded) return "no instruction decodes at the first byte";
    return {};
}

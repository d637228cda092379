#pragma once

#include "convert/convert_command.h"

// How the dialog words the convert command's refusals. The texts are posted
// to the dialog by address, so they are static and compared by address.

// The message box text of a refused request, or nullptr for ConvertError::None.
const wchar_t* ConvertErrorMessage(ConvertError error);

// Whether text is, by address, one of ConvertErrorMessage's texts.
bool IsConvertErrorMessage(const wchar_t* text);

// The message box text of a verdict that refuses the file, or nullptr for Pe32 and Pe64.
const wchar_t* TargetFileMessage(TargetFileVerdict verdict);

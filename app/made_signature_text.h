// How the dialog words a signature made for an address, and its refusals to
// make one. The texts go to the uniqueness line and to message boxes.
#pragma once

#include <cstdint>
#include <string>

#include "signature_maker/signature_maker.h"

// The refusal when there is no module to make a signature in.
extern const wchar_t kNoTargetFileRefusal[];
// The refusal when the target file could not be read as a module.
extern const wchar_t kUnreadableModuleRefusal[];
// Shown while the module is read, indexed and searched.
extern const wchar_t kMakingSignatureNotice[];

// The kind of the signature and how to get from its match to the address:
// "内部特征码：匹配处 - 0x1C 为目标地址（匹配于 00401000）".
std::wstring DescribeMadeSignature(const MadeSignature& made);

// Why the maker refused the address, and what the user can do instead; empty
// when it made a signature. x64: the module's code is 64-bit, for the width
// of the addresses named.
std::wstring DescribeMakeRefusal(const MakeResult& result, uint64_t address, bool x64);

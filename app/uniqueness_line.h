// The dialog's one-line answer to "is this signature unique in the target
// file?", searched as the command line's --scan searches a PE file.
#pragma once

#include <cstdint>
#include <string>

#include "engine/signature_pattern.h"

// What the line says outside precise mode: how to get an answer at all.
extern const wchar_t kUniquenessInvitation[];

// Searches pattern in the sections of the PE file at
// path, loaded at moduleBase, and words the outcome: unique at an address,
// the number of matches and the first few, or no match. Addresses are as wide
// as the listing writes them for the module's own code.
std::wstring CheckUniqueness(const SignaturePattern& pattern, const std::wstring& path, uint64_t moduleBase);

#pragma once

#include <cstdint>
#include <string>

// Parses a hexadecimal address as typed into an address box: white space
// around it, an optional 0x prefix, from 1 to 16 digits. Leaves value untouched
// and returns false when the text is not such an address.
bool ParseAddressText(const std::wstring& text, uint64_t& value);

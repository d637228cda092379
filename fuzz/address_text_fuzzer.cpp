// Feeds arbitrary text to the address parser. Beyond the sanitizers it checks
// that a refused text leaves the value alone, and that an accepted value
// printed in hexadecimal, bare, with a prefix or padded to 16 digits, parses
// back to the same value.

#include <cstdint>
#include <cwchar>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"
#include "input/address_text.h"

namespace {

std::wstring Print(const wchar_t* format, uint64_t value)
{
    wchar_t text[32];
    std::swprintf(text, 32, format, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring text = WideTextFromInput(data, size);
    const uint64_t untouched = 0x5A5A5A5A5A5A5A5Au;
    uint64_t value = untouched;
    if (!ParseAddressText(text, value)) {
        Require(value == untouched, "a refused text leaves the value alone");
        return 0;
    }
    for (const wchar_t* format : {L"%llX", L"%llx", L"0x%llX", L"0X%016llx", L" %016llX\t"}) {
        const std::wstring printed = Print(format, value);
        uint64_t back = ~value;
        Require(ParseAddressText(printed, back) && back == value, "an accepted value prints back and parses");
    }
    // Seventeen digits are one too many, whatever the value.
    uint64_t refused = untouched;
    Require(!ParseAddressText(L"0" + Print(L"%016llX", value), refused) && refused == untouched,
            "17 digits are refused");
    return 0;
}

#include "app/run_counter.h"

#include <shlwapi.h>

#include <cstdint>

namespace {

const wchar_t kCounterKey[] = L"Software\\Korvane";
const wchar_t kCounterValue[] = L"RuningTime";  // spelt as stored; part of the stored format
constexpr DWORD kTipsShownBelow = 3;

}  // namespace

bool ReadRunCount(DWORD& count)
{
    // Whatever the stored type: a shorter value fills the low bytes, a longer
    // one does not fit and fails.
    uint8_t data[4] = {};
    DWORD size = sizeof data;
    if (SHGetValueW(HKEY_CURRENT_USER, kCounterKey, kCounterValue, nullptr, data, &size) != ERROR_SUCCESS)
        return false;
    count = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
            static_cast<DWORD>(data[3]) << 24;
    return true;
}

bool WriteRunCount(DWORD count)
{
    return SHSetValueW(HKEY_CURRENT_USER, kCounterKey, kCounterValue, REG_DWORD, &count, sizeof count) ==
           ERROR_SUCCESS;
}

void CountRun(HWND mainDialog)
{
    DWORD count = 0;
    ReadRunCount(count);
    if (count < kTipsShownBelow) PostMessageW(mainDialog, WM_SHOWTIPS, 0, 0);
    WriteRunCount(count + 1);
}

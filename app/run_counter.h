// Counts the program's starts in the current user's registry; the usage tips
// are shown on the first three.
#pragma once

#include <windows.h>

// Private message to the main dialog: show the usage tips. Always posted, so
// the box opens only once the message loop runs.
constexpr UINT WM_SHOWTIPS = WM_USER + 12;

// Reads the stored count, posts WM_SHOWTIPS to the dialog when it is below 3,
// and stores it plus one (wrapping at 32 bits). Failures are silent: an
// unreadable count counts as 0, an unwritable one simply does not advance.
void CountRun(HWND mainDialog);

// Leaves count untouched and returns false when there is no usable value.
bool ReadRunCount(DWORD& count);
bool WriteRunCount(DWORD count);

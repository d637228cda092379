// Opening a web address in the user's browser, and the type through which the
// windows that open one take the opener, so a test can stand in for the shell.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

using WebAddressOpener = std::function<void(HWND owner, const std::wstring& address)>;

// The shell's "open" verb; a failure shows nothing.
void OpenWebAddress(HWND owner, const std::wstring& address);

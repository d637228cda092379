/*
 * Opens an address through the shell, discarding ShellExecuteW's result.
 */
#include "app/window/web_address.h"

#include <shellapi.h>

void OpenWebAddress(HWND owner, const std::wstring& address)
{
    ShellExecuteW(owner, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

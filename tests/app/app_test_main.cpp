// The dialog tests run in one UI thread set up as the program's start-up sets
// up its own: COM, the common controls, the application module.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "app/window/app_module.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
    AppModule().Init(GetModuleHandleW(nullptr));
    int result = RUN_ALL_TESTS();
    AppModule().Term();
    CoUninitialize();
    return result;
}

// Start-up: COM and the common controls, then the run of the main dialog.
#include "app/main.h"

#include <commctrl.h>
#include <objbase.h>

#include "app/main_dlg.h"
#include "app/window/app_module.h"
#include "app/window/message_loop.h"

int Run(LPWSTR, int showCommand)
{
    CMessageLoop loop;
    // The loop is registered before the dialog exists, because the dialog's init looks it up to
    // add itself as message filter and idle handler.
    AppModule().AddMessageLoop(&loop);
    int exitCode = 0;
    {
        CMainDlg mainDialog;
        if (mainDialog.Create(nullptr)) {
            ShowWindow(mainDialog.Handle(), showCommand);
            exitCode = loop.Run();
        }
    }
    AppModule().RemoveMessageLoop();
    return exitCode;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand)
{
    // COM and the bar common controls are set up before the module and the dialog that use them.
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
    AppModule().Init(instance);
    int exitCode = Run(commandLine, showCommand);
    // Teardown runs in the reverse order of setup.
    AppModule().Term();
    CoUninitialize();
    return exitCode;
}

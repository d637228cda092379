// The program's run: the main dialog and the message loop of the UI thread.
#pragma once

#include <windows.h>

// Creates the main dialog (converting the sample before it is shown), shows
// it with showCommand and runs the message loop until the dialog closes.
// Returns the exit code; 0 at once when the dialog cannot be created.
int Run(LPWSTR commandLine, int showCommand);

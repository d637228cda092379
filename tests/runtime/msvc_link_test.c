/* Linked by the Microsoft-style linker against korvane.lib alone, with no C
 * run-time: that the import library is one that linker takes, and that the
 * call it binds reaches korvane.dll. The entry point's value is the exit code. */
#include "korvane/korvane.h"

int Start(void)
{
    const uint32_t expected = (KORVANE_VERSION_MAJOR << 16) | KORVANE_VERSION_MINOR;
    return korvane_interface_version() == expected ? 0 : 1;
}

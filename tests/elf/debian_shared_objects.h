#pragma once

#include <string>
#include <vector>

// Debian's own shared objects of both widths on this machine
// (/usr/lib/x86_64-linux-gnu and /usr/lib/i386-linux-gnu, symbolic links
// left out): an even spread of at most sampleSize of them, the same on
// every clone of one machine, or every one when KORVANE_ELF_CORPUS=all.
std::vector<std::string> DebianSharedObjects(size_t sampleSize);

#pragma once

// Gives the decoder the C library's memory functions, which a decoder built
// without defaults (the Windows builds) needs before any handle opens. The
// setting is the decoder library's own and process-wide: it is made once,
// however many threads ask at the same time, and never changes afterwards.
void InstallDecoderMemoryFunctions();

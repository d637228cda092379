#pragma once

#include <cstdint>

// The decoding mode of the latest build, as its masked x64 bit: 0 for 32-bit
// code, kX64Mode for 64-bit code. The operand tests receive nothing but the
// decoded instruction, so they read the mode here. Written only by
// PatternBuilder::Build, before it decodes; it keeps its value afterwards.
extern int32_t g_x64Mode;

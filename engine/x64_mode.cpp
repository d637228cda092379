/*
 * Defines the shared decoding-mode flag, zero until a build sets it.
 */
#include "engine/x64_mode.h"

int32_t g_x64Mode = 0;

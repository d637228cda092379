/*
 * Checks a C pattern and its mask one byte at a time and builds a SignaturePattern from them,
 * failing on the first bad mask byte or when no byte is solid.
 */
#include "runtime/c_pattern.h"

#include "runtime/c_boundary.h"

korvane_status PatternFromC(const uint8_t* pattern, const uint8_t* mask, size_t length, SignaturePattern& out,
                            korvane_error* error)
{
    if (length == 0 || pattern == nullptr || mask == nullptr) {
        return Report(error, KORVANE_INVALID_ARGUMENT, "a pattern of at least one byte and its mask are needed");
    }
    out = SignaturePattern();
    bool anySolid = false;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byteMask = mask[i];
        if (byteMask != 0xFF && byteMask != 0xF0 && byteMask != 0x0F && byteMask != 0x00) {
            return Report(error, KORVANE_INVALID_ARGUMENT,
                          "mask byte " + std::to_string(i) + " is neither 0xFF, 0xF0, 0x0F nor 0x00");
        }
        // Half-given bytes, 0xF0 or 0x0F, count as solid, so a mask of {0x00, 0x0F} is accepted.
        anySolid = anySolid || byteMask != 0;
        out.AppendMasked(pattern[i], byteMask);
    }
    if (!anySolid) return Report(error, KORVANE_INVALID_ARGUMENT, "a pattern of wildcards only would match everywhere");
    return KORVANE_OK;
}

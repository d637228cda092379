#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/signature_formats.h"
#include "input/utf8_text.h"
#include "runtime/c_rows.h"
#include "signature_maker/signature_maker.h"

// What lies behind korvane_signatures: each address's outcome, with the
// texts the C interface hands out from it.

struct MadeResult {
    uint64_t address = 0;  // the address asked for
    MakeResult outcome;
    std::string text;              // the pattern's engine text, when made
    std::vector<RowTexts> rows;    // the listing, when made
    std::vector<uint8_t> fingerprint;  // of the function at the address, when made: its collection line carries it
};

struct korvane_signatures {
    bool x64 = false;
    uint64_t moduleBase = 0;  // the base the maker used: formats place a rule at it
    std::vector<MadeResult> results;
};

inline MadeResult MadeResultOf(uint64_t address, MakeResult outcome)
{
    MadeResult result;
    result.address = address;
    if (outcome.made) {
        result.text = WideToUtf8(FormatEngineSignatureText(outcome.signature.pattern));
        result.rows = RowTextsOf(outcome.signature.rows);
    }
    result.outcome = std::move(outcome);
    return result;
}

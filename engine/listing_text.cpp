#include "engine/listing_text.h"

#include <algorithm>
#include <cstdint>

#include "engine/hex_text.h"

static bool StartsField(size_t k, const cs_x86_encoding& encoding) {
    return k == encoding.modrm_offset || k == encoding.disp_offset ||
           k == static_cast<size_t>(encoding.disp_offset + encoding.disp_size) ||
           k == encoding.imm_offset ||
           k == static_cast<size_t>(encoding.imm_offset + encoding.imm_size);
}

void GroupByteText(std::wstring& byteText, const cs_insn& instruction) {
    const cs_x86_encoding& encoding = instruction.detail->x86.encoding;
    const size_t count = std::min<size_t>(instruction.size, byteText.size() / 3);
    // The grouped text never outruns the plain one (at most one blank per
    // byte, where the plain text has one after each), so it is compacted in
    // place instead of built in a second buffer.
    size_t written = 0;
    for (size_t k = 0; k < count; ++k) {
        if (k > 0 && StartsField(k, encoding)) {
            byteText[written++] = L' ';
        }
        byteText[written++] = byteText[3 * k];
        byteText[written++] = byteText[3 * k + 1];
    }
    byteText.resize(written);
}

static void AppendWidened(std::wstring& text, const char* ascii, size_t capacity) {
    const char* end = std::find(ascii, ascii + capacity, '\0');
    for (; ascii != end; ++ascii) {
        text += static_cast<wchar_t>(static_cast<unsigned char>(*ascii));
    }
}

// Removes every "0x", scanning left to right and resuming after each removal.
static void RemoveHexPrefixes(std::wstring& text) {
    size_t written = 0;
    for (size_t read = 0; read < text.size(); ++read) {
        if (text[read] == L'0' && read + 1 < text.size() && text[read + 1] == L'x') {
            ++read;
            continue;
        }
        text[written++] = text[read];
    }
    text.resize(written);
}

std::wstring FormatAssemblyText(const cs_insn& instruction) {
    std::wstring text;
    text.reserve(64);
    AppendWidened(text, instruction.mnemonic, sizeof instruction.mnemonic);
    if (instruction.op_str[0] != '\0') {
        std::wstring operandText;
        operandText.reserve(64);
        AppendWidened(operandText, instruction.op_str, sizeof instruction.op_str);
        ResolveRipTarget(instruction, operandText);
        UppercaseHexTokens(operandText);
        text += L' ';
        text += operandText;
    }
    RemoveHexPrefixes(text);
    return text;
}

static void LowercaseAscii(std::wstring& text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
}

bool ResolveRipTarget(const cs_insn& instruction, std::wstring& operandText) {
    const int64_t disp = instruction.detail->x86.disp;
    if (disp == 0) {
        return false;
    }
    LowercaseAscii(operandText);
    const size_t open = operandText.find(L"[rip");
    if (open == std::wstring::npos) {
        return false;
    }
    // The bracket that closes this operand, so that a "]" of an operand
    // written before it can never splice the text.
    const size_t close = operandText.find(L']', open);
    if (close == std::wstring::npos) {
        return false;
    }
    // Wraps modulo 2^64 like the processor's own address arithmetic.
    const uint64_t target = instruction.address + instruction.size + static_cast<uint64_t>(disp);
    const uint32_t high = static_cast<uint32_t>(target >> 32);
    std::wstring targetText;
    if (high != 0) {
        AppendHex(targetText, high, 1);
    }
    AppendHex(targetText, static_cast<uint32_t>(target), high != 0 ? 8 : 1);
    operandText.replace(open + 1, close - open - 1, targetText);
    return true;
}

void UppercaseHexTokens(std::wstring& operandText) {
    size_t start = 0;
    for (size_t i = 0; i < operandText.size(); ++i) {
        const wchar_t c = operandText[i];
        if (c == L'[') {
            start = i + 1;
        } else if (c == L' ' || c == L',' || c == L']') {
            UppercaseHexToken(operandText.data() + start, i - start);
            start = i + 1;
        }
    }
    UppercaseHexToken(operandText.data() + start, operandText.size() - start);
}

static bool IsLowerHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

void UppercaseHexToken(wchar_t* token, size_t length) {
    const bool prefixed = length >= 2 && token[0] == L'0' && (token[1] == L'x' || token[1] == L'X');
    wchar_t* digits = prefixed ? token + 2 : token;
    wchar_t* end = token + length;
    if (!std::all_of(digits, end, IsLowerHexDigit)) {
        return;
    }
    for (wchar_t* c = digits; c != end; ++c) {
        if (*c >= L'a') {
            *c = static_cast<wchar_t>(*c - L'a' + L'A');
        }
    }
}

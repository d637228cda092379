/*
 * Finds text where a field leads, trying UTF-8 first and then UTF-16LE, and takes the first
 * reading whose bytes, terminator included, no base relocation patches. The ModuleView form first
 * finds by binary search how many bytes the section still holds, up to the most either reading
 * needs, then hands them to the byte form.
 */
#include "signature_maker/anchor_text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/little_endian.h"
#include "input/utf8_text.h"
#include "signature_maker/text_characters.h"

namespace {

// Fewer characters are too often found by chance: a small integer, a
// pointer, a pair of opcodes.
constexpr size_t kMinTextCharacters = 4;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether bytes, which hold no zero, are UTF-8 text.
bool IsNarrowText(std::string_view bytes)
{
    size_t characters = 0;
    for (size_t i = 0; i < bytes.size(); ++characters) {
        char32_t code = 0;
        const size_t length = DecodeUtf8Sequence(bytes, i, code);
        if (length == 0 || !IsTextCharacter(code)) return false;
        i += length;
    }
    // This counts code points, not bytes: four two-byte letters pass as four characters.
    return characters >= kMinTextCharacters;
}

std::optional<FoundText> NarrowTextAt(const uint8_t* bytes, size_t available)
{
    // The terminator must lie within kMaxTextUnits + 1 bytes, so 256 text bytes is the longest
    // narrow text found.
    const auto zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, std::min(available, kMaxTextUnits + 1)));
    if (zero == nullptr) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(zero - bytes));
    if (!IsNarrowText(text)) return std::nullopt;
    return FoundText{AnchorTarget::String, std::string(text), text.size() + 1};
}

std::optional<FoundText> WideTextAt(const uint8_t* bytes, size_t available, uint64_t address)
{
    if (address % 2 != 0) return std::nullopt;
    const size_t units = std::min(available, 2 * (kMaxTextUnits + 1)) / 2;
    auto unitAt = [bytes](size_t i) { return char32_t{ReadLittleEndian16(bytes + 2 * i)}; };
    std::string text;
    size_t characters = 0;
    for (size_t i = 0; i < units; ++i, ++characters) {
        char32_t code = unitAt(i);
        if (code == 0) {
            const auto end = reinterpret_cast<const char*>(bytes) + 2 * i;
            // Walks back from the terminator to the last zero byte before it, or to the start when
            // there is none; those bytes reading as UTF-8 text show ASCII that the wide reading
            // would take for CJK.
            const auto begin = std::find(std::make_reverse_iterator(end),
                                         std::make_reverse_iterator(reinterpret_cast<const char*>(bytes)), '\0')
                                   .base();
            if (characters < kMinTextCharacters || IsNarrowText(std::string_view(begin, end - begin))) {
                return std::nullopt;
            }
            return FoundText{AnchorTarget::Utf16String, std::move(text), 2 * i + 2};
        }
        if (IsHighSurrogate(code) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
            // Two units make one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(++i) - 0xDC00);
        }
        // A surrogate left unpaired is no character, and fails here.
        if (!IsTextCharacter(code)) return std::nullopt;
        AppendCodePointAsUtf8(text, code);
    }
    // No zero unit among those read: the text is too long, or it runs past the section.
    return std::nullopt;
}

}  // namespace

std::optional<FoundText> TextAt(const uint8_t* bytes, size_t available, uint64_t address,
                                const PatchedBytes& patched)
{
    for (std::optional<FoundText> found : {NarrowTextAt(bytes, available), WideTextAt(bytes, available, address)}) {
        // A narrow text with patched bytes does not stop the wide reading from being tried.
        if (found && !patched(address, address + found->size)) return found;
    }
    return std::nullopt;
}

std::optional<FoundText> TextAt(const ModuleView& build, uint64_t address, const PatchedBytes& patched)
{
    // The most bytes either reading looks at, or as many as the section
    // still holds: a read fails as a whole when any byte lies outside.
    size_t fits = 0;
    // A read of fits bytes succeeds, and a read of tooMany fails or goes past the 514 bytes a wide
    // reading may need; halving until they are adjacent leaves the largest count that reads.
    size_t tooMany = 2 * (kMaxTextUnits + 1) + 1;
    while (tooMany - fits > 1) {
        const size_t middle = fits + (tooMany - fits) / 2;
        (build.ReadAt(address, middle) ? fits : tooMany) = middle;
    }
    const auto bytes = build.ReadAt(address, fits);
    // An address the build does not hold at all leaves fits at zero.
    if (fits == 0 || !bytes) return std::nullopt;
    return TextAt(bytes->data(), bytes->size(), address, patched);
}

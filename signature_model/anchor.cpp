/*
 * Checks anchored signatures at a match: FollowField turns one field of the match into a target
 * address, and AnchorHolds compares what lies there (text, an import slot, or code) with what the
 * anchor expects. Every read goes through ModuleView::CopyAt into fixed stack buffers.
 * StubJumpTarget reuses FollowField with a fixed rel32 record, so a code anchor may pass through
 * one jump. StringAnchorBytes and AnchorTargetPattern give the bytes a target must hold, for
 * finding target places.
 */
#include "signature_model/anchor.h"

#include <algorithm>

#include "engine/encoding_fields.h"
#include "engine/field_target.h"
#include "input/utf8_text.h"

namespace {

// Anchors are checked at every match of a pattern: their reads go through a
// buffer on the stack, a piece at a time, and allocate nothing.
constexpr size_t kPiece = 64;

// Width must not exceed 8, the buffer's size; FollowField passes only 4 or 8.
std::optional<uint64_t> LittleEndianAt(uint64_t address, size_t width, const ModuleView& module) {
    uint8_t bytes[8];
    if (!module.CopyAt(address, width, bytes)) return std::nullopt;
    return ReadLittleEndian(bytes, width);
}

// Whether count bytes at address lie in one section and pass
// check(offset, piece, length), a piece at a time.
template <typename Check>
bool PiecesAt(uint64_t address, size_t count, const ModuleView& module, Check check) {
    // The whole span is checked once up front, so the per-piece copies need not repeat it; with
    // count 0 the loop never runs and the result is whatever Holds says.
    if (!module.Holds(address, count)) return false;
    uint8_t piece[kPiece];
    for (size_t done = 0; done < count; done += kPiece) {
        // Pieces for count 150 are 64, 64 and 22 bytes, at offsets 0, 64 and 128.
        const size_t length = std::min(kPiece, count - done);
        if (!module.CopyAt(address + done, length, piece) || !check(done, piece, length)) return false;
    }
    return true;
}

bool BytesAt(const uint8_t* expected, size_t count, uint64_t address, const ModuleView& module) {
    return PiecesAt(address, count, module, [&](size_t offset, const uint8_t* bytes, size_t length) {
        // The offset picks the slice of expected that lines up with this piece.
        return std::equal(bytes, bytes + length, expected + offset);
    });
}

}  // namespace

bool PatternMatchesAt(const SignaturePattern& pattern, uint64_t address, const ModuleView& module) {
    return PiecesAt(address, pattern.Size(), module, [&](size_t offset, const uint8_t* bytes, size_t length) {
        return pattern.MatchesPiece(offset, bytes, length);
    });
}

std::optional<uint64_t> FollowField(const ResolveRecord& field, uint64_t match, bool x64, const ModuleView& module) {
    switch (field.type) {
    case ResolveType::Delta:
        // No read is needed: a negative delta wraps through the cast, and AddressMask(x64) trims
        // the sum to the address width.
        return (match + static_cast<uint64_t>(field.delta)) & AddressMask(x64);
    case ResolveType::Rel32: {
        uint8_t offset[kRel32FieldSize];
        if (!module.CopyAt(match + field.field, kRel32FieldSize, offset)) return std::nullopt;
        // The four bytes sit at field.field from the match, and the displacement counts from
        // field.end, the end of the instruction.
        return Rel32Target(match + field.end, offset, x64);
    }
    case ResolveType::Abs32:
    case ResolveType::Abs64: {
        const std::optional<uint64_t> value =
            LittleEndianAt(match + field.field, field.type == ResolveType::Abs32 ? 4 : 8, module);
        if (!value) return std::nullopt;
        // The stored value is an address under the file's ImageBase, moved to where the module was
        // loaded.
        return MovedAbsoluteTarget(*value, module.ImageBase(), module.ModuleBase(), x64);
    }
    }
    // Reached only for a type value outside the enum.
    return std::nullopt;
}

std::optional<uint64_t> StubJumpTarget(uint64_t address, const ModuleView& module) {
    const ModuleSection* section = SectionHolding(module.Sections(), address);
    uint8_t opcode = 0;
    if (section == nullptr || !section->executable || !module.Holds(address, kStubJumpField.end) ||
        !module.CopyAt(address, 1, &opcode) || opcode != kStubJumpOpcode) {
        return std::nullopt;
    }
    // With kStubJumpField the rel32 is read at address + 1 and counted from address + 5, the end
    // of the jmp.
    return FollowField(kStubJumpField, address, module.Is64(), module);
}

bool CodeAnchorHoldsAt(const SignaturePattern& pattern, uint64_t address, const ModuleView& module) {
    // An empty pattern would match anywhere, so it never holds.
    if (pattern.Size() == 0) return false;
    if (PatternMatchesAt(pattern, address, module)) return true;
    const std::optional<uint64_t> jump = StubJumpTarget(address, module);
    // The stub is followed only when the pattern fails at the address itself, and only one jump
    // deep.
    return jump && PatternMatchesAt(pattern, *jump, module);
}

std::vector<uint8_t> StringAnchorBytes(AnchorTarget target, const std::string& text) {
    std::vector<uint8_t> bytes;
    if (target == AnchorTarget::String) {
        // For "ab" this gives 61 62 00.
        bytes.assign(text.begin(), text.end());
        bytes.push_back(0);
        return bytes;
    }
    std::wstring wide;
    // Text that is not UTF-8 yields an empty vector, without even a terminator.
    if (!Utf8ToWide(text, wide)) return bytes;
    for (wchar_t c : wide) {
        // wchar_t is 32 bits outside Windows: code points past the BMP become surrogate pairs.
        const auto code = static_cast<uint32_t>(c);
        std::vector<uint16_t> units;
        if (code > 0xFFFF) {
            // For U+1F600: 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600
            // & 0x3FF = 0x200 gives DE00.
            units = {static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)),
                     static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
        } else {
            units = {static_cast<uint16_t>(code)};
        }
        for (uint16_t unit : units) {
            // Low byte first, as UTF-16LE needs.
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
    }
    // Two zero bytes form the terminating zero code unit.
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::optional<SignaturePattern> AnchorTargetPattern(const Anchor& anchor) {
    SignaturePattern pattern;
    switch (anchor.target) {
    case AnchorTarget::String:
    case AnchorTarget::Utf16String:
        // Every byte is solid, the terminator too, so a place must end exactly where the text
        // ends.
        for (uint8_t byte : StringAnchorBytes(anchor.target, anchor.text)) pattern.Append(byte, true);
        return pattern;
    case AnchorTarget::Signature: return anchor.pattern;
    case AnchorTarget::Import: break;
    }
    return std::nullopt;
}

bool AnchorHolds(const Anchor& anchor, uint64_t match, const ModuleView& module) {
    // A Delta field reads no reference from the match, so an anchor on one never holds.
    if (anchor.field.type == ResolveType::Delta) return false;
    const std::optional<uint64_t> target = FollowField(anchor.field, match, module.Is64(), module);
    if (!target) return false;
    switch (anchor.target) {
    case AnchorTarget::String: {
        // The text and its terminating zero, compared straight with the anchor's text.
        const auto* text = reinterpret_cast<const uint8_t*>(anchor.text.data());
        // Starts nonzero so the test passes only on a byte actually read as zero.
        uint8_t zero = 1;
        // The byte after the text must be zero, so a longer string with the same beginning does
        // not hold.
        return module.Holds(*target, anchor.text.size() + 1) && BytesAt(text, anchor.text.size(), *target, module) &&
               module.CopyAt(*target + anchor.text.size(), 1, &zero) && zero == 0;
    }
    case AnchorTarget::Utf16String: {
        const std::vector<uint8_t> expected = StringAnchorBytes(anchor.target, anchor.text);
        // An empty expected means the text was not UTF-8; such an anchor never holds.
        return !expected.empty() && BytesAt(expected.data(), expected.size(), *target, module);
    }
    case AnchorTarget::Import: {
        const std::string* import = module.ImportAt(*target);
        // Compared exactly, so the "dll!name" form and the DLL's lower case must match.
        return import != nullptr && *import == anchor.text;
    }
    case AnchorTarget::Signature:
        return CodeAnchorHoldsAt(anchor.pattern, *target, module);
    }
    return false;
}

bool AllAnchorsHold(const std::vector<Anchor>& anchors, uint64_t match, const ModuleView& module) {
    // An empty list holds at every match; the first anchor that fails stops the checks.
    return std::all_of(anchors.begin(), anchors.end(),
                       [&](const Anchor& anchor) { return AnchorHolds(anchor, match, module); });
}

const char* AnchorTargetName(AnchorTarget target) {
    switch (target) {
    case AnchorTarget::String: return "string";
    case AnchorTarget::Utf16String: return "utf16";
    case AnchorTarget::Import: return "import";
    case AnchorTarget::Signature: return "signature";
    }
    return "";
}

// Anchored signatures on small modules: wrappers whose code is the same but
// for what a field leads to. Each case runs with every search method.

#include <algorithm>
#include <gtest/gtest.h>

#include "engine/signature_formats.h"
#include "maker_fixture.h"
#include "signature_maker/anchor_text.h"
#include "signature_maker/signature_maker.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes WideText(const std::string& text) {
    Bytes bytes;
    for (char c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// push offset data; call 401100; ret
Bytes PushAndCall(uint32_t rva, uint32_t dataRva) {
    return Join({{0x68}, Abs32(dataRva), {0xE8}, Rel32(rva + 10, 0x1100), {0xC3}});
}

const CodePiece kCommonCallee{0x1100, {0x31, 0xC0, 0xC3}};

// push offset data; push first; push second; call 401100; ret
Bytes PushThreeAndCall(uint32_t rva, uint32_t dataRva, uint8_t first, uint8_t second) {
    return Join({{0x68}, Abs32(dataRva), {0x6A, first, 0x6A, second, 0xE8}, Rel32(rva + 14, 0x1100), {0xC3}});
}

struct AnchoredCase {
    const char* name;
    MakerModule module;
    bool made;
    std::wstring signature;
    AnchorTarget target;
    std::string text;           // the anchor's text; a callee's pattern is B9 44 33 22 11
    ResolveRecord field;
    size_t patternMatches;
    uint32_t rva = 0x1000;  // of the address asked for
};

std::vector<AnchoredCase> Cases() {
    MakerModule thunks{false, {}, {0x1002, 0x1012}, {}, {}, {}, {{"KERNEL32.dll", {"Sleep", "GetProcAddress"}}}};
    thunks.code = {{0x1000, Join({{0xFF, 0x25}, Abs32(ImportSlotRva(thunks, 0)), {0xCC}})},
                   {0x1010, Join({{0xFF, 0x25}, Abs32(ImportSlotRva(thunks, 1)), {0xCC}})}};
    return {
        {"a string",
         {false, {{0x1000, PushAndCall(0x1000, 0x2000)}, {0x1010, PushAndCall(0x1010, 0x2020)}, kCommonCallee},
          {0x1001, 0x1011}, {}, {}, {{0x2000, Text("jpegload_source")}, {0x2020, Text("pngload_source")}}},
         true, L"68 ?? ?? ?? ?? E8 ", AnchorTarget::String, "jpegload_source", {ResolveType::Abs32, 0, 1, 0}, 2},
        // xor eax, eax; ret, twice: what tells them apart is the string the
        // function after each pushes (data follows both, FF FF).
        {"the same code up to its end, and a string in the next function",
         {false, {{0x1000, Join({{0x31, 0xC0, 0xC3}, PushAndCall(0x1003, 0x2000), {0xFF, 0xFF}})},
                  {0x1020, Join({{0x31, 0xC0, 0xC3}, PushAndCall(0x1023, 0x2020), {0xFF, 0xFF}})}, kCommonCallee},
          {0x1004, 0x1024}, {}, {}, {{0x2000, Text("jpegload_source")}, {0x2020, Text("pngload_source")}}},
         true, L"31 C0 C3 68 ", AnchorTarget::String, "jpegload_source", {ResolveType::Abs32, 0, 4, 0}, 2},
        {"a UTF-16 string",
         {false, {{0x1000, PushAndCall(0x1000, 0x2000)}, {0x1010, PushAndCall(0x1010, 0x2040)}, kCommonCallee},
          {0x1001, 0x1011}, {}, {}, {{0x2000, WideText("Open file")}, {0x2040, WideText("Save file")}}},
         true, L"68 ?? ?? ?? ?? E8 ", AnchorTarget::Utf16String, "Open file", {ResolveType::Abs32, 0, 1, 0}, 2},
        {"an import", thunks, true, L"FF 25 ", AnchorTarget::Import, "kernel32.dll!Sleep",
         {ResolveType::Abs32, 0, 2, 0}, 2},
        // push 0; call f; ret, twice, to two functions that can be told apart.
        {"a callee",
         {false, {{0x1000, Join({{0x6A, 0x00, 0xE8}, Rel32(0x1007, 0x1100), {0xC3}})},
                  {0x1010, Join({{0x6A, 0x00, 0xE8}, Rel32(0x1017, 0x1120), {0xC3}})},
                  {0x1100, {0xB9, 0x44, 0x33, 0x22, 0x11, 0xC3}}, {0x1120, {0xB8, 0x88, 0x77, 0x66, 0x55, 0xC3}}}},
         true, L"6A 00 E8 ", AnchorTarget::Signature, "", {ResolveType::Rel32, 0, 3, 7}, 2},
        // The same, the first call through a one-jump stub: the anchor names
        // the code the stub jumps to.
        {"a callee behind a one-jump stub",
         {false, {{0x1000, Join({{0x6A, 0x00, 0xE8}, Rel32(0x1007, 0x1100), {0xC3}})},
                  {0x1010, Join({{0x6A, 0x00, 0xE8}, Rel32(0x1017, 0x1120), {0xC3}})},
                  {0x1100, Join({{0xE9}, Rel32(0x1105, 0x1140)})}, {0x1120, {0xB8, 0x88, 0x77, 0x66, 0x55, 0xC3}},
                  {0x1140, {0xB9, 0x44, 0x33, 0x22, 0x11, 0xC3}}}},
         true, L"6A 00 E8 ", AnchorTarget::Signature, "", {ResolveType::Rel32, 0, 3, 7}, 2},
        // A wrapper that calls the function itself, and its twin the stub to
        // it: the anchor holds at both. Data follows it (FF FF), so no
        // signature runs on past it.
        {"a callee that a twin reaches through a one-jump stub",
         {false, {{0x1000, Join({{0x6A, 0x00, 0xE8}, Rel32(0x1007, 0x1100), {0xC3}})},
                  {0x1010, Join({{0x6A, 0x00, 0xE8}, Rel32(0x1017, 0x1120), {0xC3}})},
                  {0x1020, Join({{0x6A, 0x00, 0xE8}, Rel32(0x1027, 0x1140), {0xC3, 0xFF, 0xFF}})},
                  {0x1100, Join({{0xE9}, Rel32(0x1105, 0x1140)})}, {0x1120, {0xB8, 0x88, 0x77, 0x66, 0x55, 0xC3}},
                  {0x1140, {0xB9, 0x44, 0x33, 0x22, 0x11, 0xC3}}}},
         false, L"", AnchorTarget::Signature, "", {}, 0, 0x1020},
        // jmp f: one solid byte comes near every place, so the signature is
        // merely unique; the jumps lead back, so each stub ends its flow.
        {"a jump stub",
         {false, {{0x1000, {0xB9, 0x44, 0x33, 0x22, 0x11, 0xC3}}, {0x1020, {0xB8, 0x88, 0x77, 0x66, 0x55, 0xC3}},
                  {0x1100, Join({{0xE9}, Rel32(0x1105, 0x1000)})}, {0x1110, Join({{0xE9}, Rel32(0x1115, 0x1020)})}}},
         true, L"E9 ", AnchorTarget::Signature, "", {ResolveType::Rel32, 0, 1, 5}, 2, 0x1100},
        // The same text twice in the data: both wrappers' anchors hold.
        // Data follows the first (FF FF), so no signature runs on past it.
        {"a string that is not the only one of its kind",
         {false, {{0x1000, Join({PushAndCall(0x1000, 0x2000), {0xFF, 0xFF}})}, {0x1010, PushAndCall(0x1010, 0x2020)},
                  kCommonCallee},
          {0x1001, 0x1011}, {}, {}, {{0x2000, Text("jpegload_source")}, {0x2020, Text("jpegload_source")}}},
         false, L"", AnchorTarget::String, "", {}, 0},
        // The code is the same elsewhere with another text, and one byte off
        // with the same text: unique with its anchor after the first push of
        // a number, it stands apart only once the second one is in.
        {"a string pushed one byte off elsewhere",
         {false,
          {{0x1000, PushThreeAndCall(0x1000, 0x2000, 1, 5)}, {0x1010, PushThreeAndCall(0x1010, 0x2000, 2, 7)},
           {0x1020, PushThreeAndCall(0x1020, 0x2020, 1, 5)}, kCommonCallee},
          {0x1001, 0x1011, 0x1021}, {}, {}, {{0x2000, Text("jpegload_source")}, {0x2020, Text("pngload_source")}}},
         true, L"68 ?? ?? ?? ?? 6A 01 6A 05 ", AnchorTarget::String, "jpegload_source", {ResolveType::Abs32, 0, 1, 0}, 2},
        // 64-bit: lea rcx, [rip + text]; jmp common. The jump leads back, so
        // the flow ends with it.
        {"a string reached rip-relative",
         {true, {{0x1000, Join({{0x48, 0x8D, 0x0D}, Rel32(0x1007, 0x2000), {0xE9}, Rel32(0x100C, 0x0F00)})},
                 {0x1020, Join({{0x48, 0x8D, 0x0D}, Rel32(0x1027, 0x2020), {0xE9}, Rel32(0x102C, 0x0F00)})}},
          {}, {}, {}, {{0x2000, Text("gifload")}, {0x2020, Text("pngload")}}},
         true, L"48 8D 0D ", AnchorTarget::String, "gifload", {ResolveType::Rel32, 0, 3, 7}, 2},
    };
}

const SearchMethod kMethods[] = {SearchMethod::Naive, SearchMethod::Scan, SearchMethod::Narrowing};

}  // namespace

TEST(AnchoredSignature, TellsApartWrappersByWhatTheyReferTo) {
    for (const AnchoredCase& c : Cases()) {
        TempFile file(BuildMakerModule(c.module));
        const uint64_t address = (c.module.is64 ? 0x140000000 : 0x400000) + c.rva;
        for (SearchMethod method : kMethods) {
            SCOPED_TRACE(std::string(c.name) + " / method " + std::to_string(static_cast<int>(method)));
            SignatureMaker maker;
            ASSERT_EQ(maker.Open({file.Path(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
            maker.SetSearchMethod(method);
            const MakeResult result = maker.Make(address);
            ASSERT_EQ(result.made, c.made) << result.error;
            if (!c.made) continue;
            const MadeSignature& made = result.signature;
            EXPECT_EQ(made.kind, SignatureKind::Anchored);
            EXPECT_EQ(made.match, address);
            EXPECT_EQ(FormatEngineSignatureText(made.pattern), c.signature);
            EXPECT_EQ(made.patternMatches, c.patternMatches);
            ASSERT_EQ(made.anchors.size(), 1u);
            const Anchor& anchor = made.anchors[0];
            EXPECT_EQ(anchor.target, c.target);
            if (anchor.target == AnchorTarget::Signature) {
                EXPECT_EQ(anchor.pattern.bytes, (Bytes{0xB9, 0x44, 0x33, 0x22, 0x11}));
            } else {
                EXPECT_EQ(anchor.text, c.text);
            }
            EXPECT_EQ(anchor.field.type, c.field.type);
            EXPECT_EQ(anchor.field.field, c.field.field);
            EXPECT_EQ(anchor.field.end, c.field.end);
        }
    }
}

namespace {

// The bytes a field leads to, as the view of a module whose one section starts at address.
void ViewAsSection(const Bytes& bytes, uint64_t address, ModuleView& view) {
    ModuleFacts facts;
    facts.imageBase = facts.moduleBase = 0x400000;
    facts.sections.push_back({L".data", address, 0, bytes.size(), false});
    view.OpenFacts(bytes.data(), bytes.size(), std::move(facts));
}

Bytes Utf16(const std::u16string& text) {
    Bytes bytes;
    for (char16_t unit : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

struct TextCase {
    const char* name;
    Bytes bytes;  // from the address on, to the end of the section
    uint64_t address;
    std::optional<AnchorTarget> target;  // none: no text
    std::string text;
    uint64_t patchedByte = 0;  // a byte a base relocation patches, if any
};

}  // namespace

// One rule for the maker's string anchors and the update's referents.
TEST(AnchorText, ReadsOnlyWhatIsText) {
    const TextCase cases[] = {
        {"ASCII behind the bytes of -1", Join({{0xFF, 0xFF, 0xFF, 0xFF}, Text("GLib-GObject")}), 0x402000, {}, ""},
        {"the same ASCII from its first byte", Text("GLib-GObject"), 0x402004, AnchorTarget::String, "GLib-GObject"},
        {"ASCII behind a UTF-16 character", Join({{'A', 0}, Text("GLib-GObject"), {0}}), 0x402000, {}, ""},
        {"a format string with a line feed", Text("%p: stub\n"), 0x402000, AnchorTarget::String, "%p: stub\n"},
        {"UTF-8 CJK", Text("打开文件"), 0x402001, AnchorTarget::String, "打开文件"},
        {"a one-character text", Text("A"), 0x402000, {}, ""},
        {"three characters", Text("abc"), 0x402000, {}, ""},
        {"Latin UTF-16", Utf16(u"Échec de l'ouverture"), 0x402000, AnchorTarget::Utf16String, "Échec de l'ouverture"},
        {"CJK UTF-16", Utf16(u"打开文件"), 0x402000, AnchorTarget::Utf16String, "打开文件"},
        {"CJK UTF-16 at an odd address", Utf16(u"打开文件"), 0x402001, {}, ""},
        {"UTF-16 past the basic plane", Utf16(u"𝄞 clef"), 0x402000, AnchorTarget::Utf16String, "𝄞 clef"},
        {"UTF-16 with a lone surrogate", Utf16(u"ab\xD834" u"cd"), 0x402000, {}, ""},
        {"the integer -1", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0x402000, {}, ""},
        {"the integer 0", {0, 0, 0, 0}, 0x402000, {}, ""},
        {"U+2029 in UTF-8", Text("line\u2029break"), 0x402000, {}, ""},
        {"U+2029 in UTF-16", Utf16(u"line\u2029break"), 0x402000, {}, ""},
        {"an escape in ASCII", Text("\x1B[31mred"), 0x402000, {}, ""},
        {"a no-break space", Text("50\u00A0km/h"), 0x402000, {}, ""},
        {"private use in UTF-16", Utf16(u"ab\uE000cd"), 0x402000, {}, ""},
        {"a noncharacter in UTF-16", Utf16(u"ab\uFDD0cd"), 0x402000, {}, ""},
        {"an unassigned code point in UTF-8", Text("ab\U000E0080cd"), 0x402000, {}, ""},
        {"no terminator before the section ends", {'t', 'e', 'x', 't'}, 0x402000, {}, ""},
        // Two pointers and a null one, which read as UTF-16 text.
        {"a table of relocated pointers", {0x2D, 0x4E, 0x40, 0x10, 0x87, 0x4E, 0x40, 0x10, 0, 0, 0, 0}, 0x402000, {}, "",
         0x402004},
        {"the same bytes where nothing is patched", {0x2D, 0x4E, 0x40, 0x10, 0x87, 0x4E, 0x40, 0x10, 0, 0, 0, 0},
         0x402000, AnchorTarget::Utf16String, "\u4E2D\u1040\u4E87\u1040"},
        {"a text just before a patched field", Join({Text("name"), {0x00, 0x10, 0x40, 0x00}}), 0x402000,
         AnchorTarget::String, "name", 0x402005},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleView section;
        ViewAsSection(c.bytes, c.address, section);
        const PatchedBytes patched = [&c](uint64_t first, uint64_t end) {
            return c.patchedByte != 0 && first <= c.patchedByte && c.patchedByte < end;
        };
        for (const std::optional<FoundText>& found :
             {TextAt(c.bytes.data(), c.bytes.size(), c.address, patched), TextAt(section, c.address, patched)}) {
            ASSERT_EQ(found.has_value(), c.target.has_value()) << (found ? found->text : "");
            if (!found) continue;
            EXPECT_EQ(found->target, *c.target);
            EXPECT_EQ(found->text, c.text);
        }
    }
}

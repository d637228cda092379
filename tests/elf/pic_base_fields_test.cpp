// The GOT distance that i386 position-independent code adds to its own
// address, found after every call of a pc thunk.

#include <gtest/gtest.h>

#include "elf/elf_sections.h"
#include "elf/pic_base_fields.h"
#include "tests/elf/elf_fixture.h"

namespace {

// Each thunk copies its return address, the address just after the call, from the stack top into a
// register and returns. The cases below call these bytes at 0x1100 (ebx) and 0x1110 (eax).
constexpr uint8_t kThunkBx[] = {0x8B, 0x1C, 0x24, 0xC3};  // mov ebx, [esp]; ret
constexpr uint8_t kThunkAx[] = {0x8B, 0x04, 0x24, 0xC3};  // mov eax, [esp]; ret

// Code at 0x1000 with thunks at 0x1100 (ebx) and 0x1110 (eax).
std::vector<uint8_t> CodeWith(const std::vector<uint8_t>& start) {
    // The code is filled with nops so the gap between the case's bytes and the thunks decodes
    // harmlessly. The case bytes overwrite from offset 0, so they must stay shorter than 0x100 or
    // they would run into the ebx thunk.
    std::vector<uint8_t> code(0x120, 0x90);
    std::copy(start.begin(), start.end(), code.begin());
    std::copy(std::begin(kThunkBx), std::end(kThunkBx), code.begin() + 0x100);
    std::copy(std::begin(kThunkAx), std::end(kThunkAx), code.begin() + 0x110);
    return code;
}

// Each field is reduced to its address so a case can list its expectations as plain addresses.
std::vector<uint64_t> FieldsIn(const std::vector<CodeBytes>& runs) {
    std::vector<uint64_t> addresses;
    for (const PicBaseField& field : FindPicBaseFields(runs)) addresses.push_back(field.address);
    return addresses;
}

}  // namespace

TEST(PicBaseFields, TheAddAfterEachThunkCall) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;  // at 0x1000
        std::vector<uint64_t> fields;
    };
    // Call targets are the call's end plus rel32. In the first case, 0x1005 + 0xFB = 0x1100
    // reaches the ebx thunk, and add ebx sits at 0x1005 with its immediate at 0x1007. In the eax
    // short form, 0x1005 + 0x10B = 0x1110, and 05 puts the immediate at 0x1006. In the call-next
    // case, the target 0x1005 pops into ecx, so 81 C1 starts at 0x1006. In "call of no thunk",
    // 0x1005 + 0x10 lands in nops.
    const Case cases[] = {
        {"call thunk.bx; add ebx", {0xE8, 0xFB, 0, 0, 0, 0x81, 0xC3, 1, 2, 3, 4}, {0x1007}},
        {"call thunk.ax; add eax (short form)", {0xE8, 0x0B, 1, 0, 0, 0x05, 1, 2, 3, 4}, {0x1006}},
        {"call thunk.ax; add eax (long form)", {0xE8, 0x0B, 1, 0, 0, 0x81, 0xC0, 1, 2, 3, 4}, {0x1007}},
        {"call next; pop ecx; add ecx", {0xE8, 0, 0, 0, 0, 0x59, 0x81, 0xC1, 1, 2, 3, 4}, {0x1008}},
        {"two calls", {0xE8, 0xFB, 0, 0, 0, 0x81, 0xC3, 1, 2, 3, 4, 0xE8, 0xF0, 0, 0, 0, 0x81, 0xC3, 5, 6, 7, 8},
         {0x1007, 0x1012}},
        {"add to another register", {0xE8, 0xFB, 0, 0, 0, 0x81, 0xC1, 1, 2, 3, 4}, {}},
        {"no add after the call", {0xE8, 0xFB, 0, 0, 0, 0x89, 0xC3}, {}},
        {"call of no thunk", {0xE8, 0x10, 0, 0, 0, 0x81, 0xC3, 1, 2, 3, 4}, {}},
        {"add cut by the end", {0x90}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = CodeWith(c.code);
        EXPECT_EQ(FieldsIn({{code.data(), code.size(), 0x1000}}), c.fields);
    }
    // The add cut by the end of the run.
    const std::vector<uint8_t> cut = {0xE8, 0x0B, 0, 0, 0, 0x81, 0xC3, 1, 2};
    // The call reaches 0x1005 + 0x0B = 0x1010, the start of the second run, which holds the ebx
    // thunk. The add keeps only two of its four immediate bytes, so no field is reported.
    std::vector<uint8_t> thunk(std::begin(kThunkBx), std::end(kThunkBx));
    EXPECT_TRUE(FieldsIn({{cut.data(), cut.size(), 0x1000}, {thunk.data(), thunk.size(), 0x1010}}).empty());
}

TEST(PicBaseFields, AThunkInAnotherSectionAndOnlyInElf32) {
    // .init calls the thunk in .text.
    const std::vector<uint8_t> init = {0xE8, 0xFB, 0x0F, 0, 0, 0x81, 0xC3, 1, 2, 3, 4};
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64);
        ElfBuilder builder(is64, 0);
        // Add returns each section's address, asserted as 0x1000 and 0x2000. The .init call then
        // reaches 0x1005 + 0xFFB = 0x2000 across sections, and the add's immediate is at 0x1007.
        // In the ELF64 image the same bytes yield nothing.
        const uint64_t initAddress = builder.Add(".init", std::vector<uint8_t>(0x10, 0x90), 1, 6, 0x1000);
        const uint64_t text = builder.Add(".text", std::vector<uint8_t>(0x10, 0x90), 1, 6, 0x1000);
        ASSERT_EQ(initAddress, 0x1000u);
        ASSERT_EQ(text, 0x2000u);
        builder.Patch(initAddress, init);
        builder.Patch(text, std::vector<uint8_t>(std::begin(kThunkBx), std::end(kThunkBx)));
        const std::vector<uint8_t> file = builder.Build();
        ElfImage image;
        ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
        const std::vector<PicBaseField> fields = ReadElfPicBaseFields(image);
        if (is64) {
            EXPECT_TRUE(fields.empty());
        } else {
            ASSERT_EQ(fields.size(), 1u);
            EXPECT_EQ(fields[0].address, 0x1007u);
        }
    }
}

// The decoded build against its plain twins: one decode of each function,
// listed only as far as code is compared, must give what separate decodes
// of the compared bytes and of the whole function give (read at once, or
// first for comparison and then whole), on a real module
// whose exports include functions longer than the compared bytes and
// functions that begin with a jump.

#include <gtest/gtest.h>

#include <algorithm>

#include "signature_collection/code_similarity.h"
#include "signature_collection/decoded_build.h"
#include "signature_collection/function_start.h"

namespace {

bool SameTokens(const std::vector<CodeToken>& first, const std::vector<CodeToken>& second)
{
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [](const CodeToken& a, const CodeToken& b) { return a.bytes == b.bytes && a.shape == b.shape; });
}

bool SameReferents(const FunctionCode& first, const FunctionCode& second)
{
    const auto same = [](const Referent& a, const Referent& b) {
        return a.instruction == b.instruction && a.target == b.target && a.field.type == b.field.type &&
               a.field.field == b.field.field && a.field.end == b.field.end;
    };
    const auto sameCall = [](const Call& a, const Call& b) { return a.offset == b.offset && a.target == b.target; };
    return std::equal(first.referents.begin(), first.referents.end(), second.referents.begin(), second.referents.end(),
                      same) &&
           std::equal(first.calls.begin(), first.calls.end(), second.calls.begin(), second.calls.end(), sameCall);
}

TEST(DecodedBuildTest, GivesWhatSeparateDecodesGive)
{
    auto view = std::make_shared<ModuleView>();
    ASSERT_EQ(view->OpenFile(KORVANE_WINE_MODULE_PATH, 0), "");
    SignatureMaker maker;
    ASSERT_EQ(maker.Open(view, {}), "");
    DecodedBuild whole(maker, *view);
    DecodedBuild compared(maker, *view, DecodedBuild::Reading::Compared);
    // Read for comparison first, then whole: as the moved-code finder's places the placement judges.
    DecodedBuild upgraded(maker, *view);
    // The exports, and places that begin with a jmp rel32 as a one-jump function does.
    std::vector<uint64_t> addresses;
    for (const NamedAddress& function : maker.ExportedCode()) addresses.push_back(function.address);
    for (const ModuleSection& section : view->Sections()) {
        for (size_t at = 0; section.executable && at < section.size && addresses.size() < 4000; ++at) {
            if (view->DataOf(section)[at] == 0xE9) addresses.push_back(section.address + at);
        }
    }
    size_t longer = 0;
    size_t leadingJumps = 0;
    for (const uint64_t address : addresses) {
        const DecodedCode run = maker.DecodeAt(address, kComparedCodeBytes, false);
        const DecodedCode alone = DecodeFunction(maker, address, kComparedCodeBytes);
        const DecodedCode far = DecodeFunction(maker, address, kDecodedBytes);
        upgraded.At(address, DecodedBuild::Reading::Compared);
        for (const FunctionCode* code : {&whole.At(address), &compared.At(address), &upgraded.At(address)}) {
            EXPECT_TRUE(SameTokens(code->runTokens, Tokenize(run))) << std::hex << address;
            EXPECT_EQ(code->runPattern.bytes, run.pattern.bytes) << std::hex << address;
            EXPECT_EQ(code->runPattern.mask, run.pattern.mask) << std::hex << address;
            EXPECT_TRUE(SameTokens(code->tokens, Tokenize(alone))) << std::hex << address;
        }
        const FunctionCode& code = whole.At(address);
        EXPECT_TRUE(std::equal(code.ends.begin(), code.ends.end(), far.instructionEnds.begin(), far.instructionEnds.end()))
            << std::hex << address;
        EXPECT_EQ(code.compared.bytes, alone.pattern.bytes) << std::hex << address;
        const FunctionCode& again = upgraded.At(address);
        EXPECT_EQ(again.decoded, code.decoded) << std::hex << address;
        EXPECT_EQ(again.ends, code.ends) << std::hex << address;
        EXPECT_EQ(again.compared.bytes, code.compared.bytes) << std::hex << address;
        EXPECT_TRUE(SameReferents(again, code)) << std::hex << address;
        longer += far.pattern.Size() > kComparedCodeBytes ? 1 : 0;
        leadingJumps += far.instructionEnds.size() == 1 && run.instructionEnds.size() > 1 ? 1 : 0;
    }
    // The module must hold both kinds of function the cache treats apart.
    EXPECT_GT(longer, 0u);
    EXPECT_GT(leadingJumps, 0u);
}

}  // namespace

// Builds over a few hundred KiB of real code: the build that keeps its rows
// and the build that hands them to a sink must agree with each other and with
// the plain way of decoding, one decoder call over the whole buffer.

#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <algorithm>
#include <string>

#include "engine/pattern_builder.h"
#include "tests/engine/engine_test_support.h"
#include "tests/engine/real_code.h"

namespace {

constexpr size_t kCodeSize = 256 * 1024;

// Collects what a build hands over, and checks the order of the calls.
class CollectingSink : public RowSink {
public:
    void Begin(bool x64) override {
        EXPECT_EQ(0, beginCalls) << "Begin more than once";
        EXPECT_TRUE(rows.empty()) << "Begin after a row";
        ++beginCalls;
        decodedAsX64 = x64;
    }
    void Add(const InstructionRow& row, const SignatureShare& share) override {
        EXPECT_EQ(1, beginCalls) << "a row without Begin";
        ListingRow& wide = rows.emplace_back();
        row.AssignTo(wide);
        share.AppendTo(pattern);
        // The narrow texts are the wide ones' characters.
        narrow.clear();
        row.AppendAddressText(narrow);
        row.AppendByteText(narrow);
        row.AppendAssemblyText(narrow);
        const std::wstring joined = wide.addressText + wide.byteText + wide.assemblyText;
        if (narrow.size() != joined.size() || !std::equal(narrow.begin(), narrow.end(), joined.begin())) {
            ++narrowMismatches;
        }
    }

    int beginCalls = 0;
    bool decodedAsX64 = false;
    std::vector<ListingRow> rows;
    SignaturePattern pattern;
    int narrowMismatches = 0;

private:
    std::string narrow;
};

struct Result {
    std::vector<ListingRow> rows;
    SignaturePattern pattern;
    std::wstring signature;
};

// The plain twin: the whole buffer decoded in one call, each instruction then
// handed to the builder. A first Build puts the builder into the mode (and, in
// precise mode, prepares the module) as a conversion would.
Result DecodeInOneCall(const RealCode& code, ConvertOptions options, uint64_t moduleBase) {
    PatternBuilder builder;
    if (moduleBase != 0) builder.AttachModule(code.path, moduleBase);
    builder.Build(code.bytes.data(), 1, options, code.address);
    builder.Reset();
    csh handle = 0;
    cs_open(CS_ARCH_X86, builder.IsX64() ? CS_MODE_64 : CS_MODE_32, &handle);
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* instructions = nullptr;
    const size_t count = cs_disasm(handle, code.bytes.data(), code.bytes.size(), code.address, 0, &instructions);
    for (size_t i = 0; i < count; ++i) builder.ProcessInstruction(instructions[i], options);
    cs_free(instructions, count);
    cs_close(&handle);
    return {builder.Rows(), builder.Pattern(), builder.Signature()};
}

struct Case {
    const char* path;
    ConvertOptions options;
    bool precise;
};

const Case kCases[] = {
    {"/usr/lib/i386-linux-gnu/wine/i386-windows/shell32.dll", kReplaceRelocations | kReplaceStructOffsets, false},
    {"/usr/lib/i386-linux-gnu/wine/i386-windows/shell32.dll", kAllReplacements, true},
    {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shell32.dll",
     kReplaceRelocations | kReplaceImmediates | kX64Mode, true},
};

}  // namespace

TEST(PatternBuilderRealCode, SinkAndRowsMatchOneCallDecode) {
    bool ranAny = false;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.path << (c.precise ? " precise" : ""));
        const RealCode code = ReadRealCode(c.path, kCodeSize);
        if (code.bytes.empty()) continue;
        ranAny = true;
        // Precise mode with the module loaded away from its ImageBase, so that
        // both relocation verdicts matter.
        const uint64_t moduleBase = c.precise ? code.imageBase + 0x10000 : 0;
        const uint64_t address = code.address + (moduleBase != 0 ? 0x10000 : 0);
        RealCode placed = code;
        placed.address = address;

        const Result expected = DecodeInOneCall(placed, c.options, moduleBase);
        ASSERT_GT(expected.rows.size(), 1000u) << "too little of the section decodes to compare";

        PatternBuilder keeping;
        if (moduleBase != 0) keeping.AttachModule(code.path, moduleBase);
        ASSERT_EQ(1, keeping.Build(code.bytes.data(), static_cast<uint32_t>(code.bytes.size()), c.options, address));
        EXPECT_TRUE(expected.rows == keeping.Rows());
        EXPECT_EQ(expected.signature, keeping.Signature());

        PatternBuilder streaming;
        if (moduleBase != 0) streaming.AttachModule(code.path, moduleBase);
        CollectingSink sink;
        ASSERT_EQ(1, streaming.Build(code.bytes.data(), static_cast<uint32_t>(code.bytes.size()), c.options, address,
                                     sink));
        EXPECT_EQ(code.x64, sink.decodedAsX64);
        EXPECT_TRUE(expected.rows == sink.rows);
        EXPECT_EQ(0, sink.narrowMismatches);
        EXPECT_EQ(expected.pattern, sink.pattern);
        EXPECT_TRUE(streaming.Rows().empty());
        EXPECT_TRUE(streaming.Signature().empty());
    }
    if (!ranAny) GTEST_SKIP() << "Wine's shell32.dll is not installed";
}

TEST(PatternBuilderSink, HearsNothingWhenNothingDecodes) {
    for (const char* hex : {"", "FF"}) {
        SCOPED_TRACE(hex);
        const std::vector<uint8_t> bytes = BytesFromHex(hex);
        PatternBuilder builder;
        CollectingSink sink;
        EXPECT_EQ(0, builder.Build(bytes.data(), static_cast<uint32_t>(bytes.size()), kAllReplacements, 0x401000,
                                   sink));
        EXPECT_EQ(0, sink.beginCalls);
        EXPECT_TRUE(sink.rows.empty());
    }
}

// The convert command: its checks in their fixed order, the one message a
// refused run reports, and what a run writes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/convert_messages.h"
#include "convert/convert_command.h"
#include "engine/signature_formats.h"
#include "input/byte_text.h"
#include "input/utf8_text.h"
#include "pe_fixture.h"

namespace {

// The sample's bytes run together; kSampleNormalized is the same text with one space between byte
// pairs, as a run returns it.
const std::wstring kSample =
    L"FF156C13570083BB40CB010000742B83BB20CB01000A7522C783E4CA0100020000008B84246C010000";
const std::wstring kSampleNormalized =
    L"FF 15 6C 13 57 00 83 BB 40 CB 01 00 00 74 2B 83 BB 20 CB 01 00 0A 75 22 C7 83 E4 CA 01 00 "
    L"02 00 00 00 8B 84 24 6C 01 00 00";
const std::wstring kSampleSignature =
    L"FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 C7 83 ?? ?? ?? ?? "
    L"02 00 00 00 8B 84 24 6C 01 00 00 ";
constexpr ConvertOptions kDefaultOptions = kReplaceRelocations | kReplaceStructOffsets;

// The target files a request may name; resolved to real paths by the fixture.
enum class Target { None, Missing, NotPe, Pe32, Pe64 };

// One row of the outcome table: what a request holds, and what its run must give back.
struct Case {
    const char* name;
    std::wstring instructionText;
    std::wstring codeAddressText;
    bool precise;
    std::wstring moduleAddressText;
    Target target;
    ConvertOptions options;
    // Expected result.
    std::optional<std::wstring> normalizedText;
    // Left empty when no target file was checked: precise off, or a refusal before the file check.
    std::optional<TargetFileVerdict> verdict;
    ConvertError error;
    const wchar_t* message;
    size_t rowCount;  // 0: no rows and no signature
    bool decodedAsX64;
};

class ConvertCommand : public ::testing::Test {
protected:
    // Each test gets fresh files: 512 bytes of 0x41 with no PE header, and a 32-bit and a 64-bit
    // image built by the fixture.
    TempFile notPe{std::vector<uint8_t>(512, 0x41)};
    TempFile pe32{BuildPeBytes(PlainFixture(false))};
    TempFile pe64{BuildPeBytes(PlainFixture(true))};

    std::wstring PathOf(Target target) const {
        switch (target) {
        case Target::None: return L"";
        // A fresh temporary path with no file made at it, so opening it fails.
        case Target::Missing: return UniqueTempPath().wstring();
        case Target::NotPe: return notPe.Path();
        case Target::Pe32: return pe32.Path();
        case Target::Pe64: return pe64.Path();
        }
        return L"";
    }

    // Copies every field of the case; keepNormalizedText keeps its default, which one test turns
    // off.
    ConvertRequest RequestOf(const Case& c) const {
        ConvertRequest request;
        request.instructionText = c.instructionText;
        request.options = c.options;
        request.codeAddressText = c.codeAddressText;
        request.precise = c.precise;
        request.moduleAddressText = c.moduleAddressText;
        request.targetFilePath = PathOf(c.target);
        return request;
    }
};

// The exact texts ConvertErrorMessage must return for each refusal, compared character for
// character.
const wchar_t* const kBadInstructions = L"代码指令数据输入有误！";
const wchar_t* const kBadCodeAddress = L"代码地址数据输入有误！";
const wchar_t* const kBadModuleAddress = L"模块内存地址输入有误！";
const wchar_t* const kBadOrder = L"代码地址不应小于或等于模块内存地址！";

// One run per outcome: every refusal in the order of the checks, and every
// way a run can succeed.
using V = TargetFileVerdict;
using E = ConvertError;
const std::wstring kOneByte = L"90";
// "Bad text and bad address" shows the text is checked before the code address, and "code address
// refused" still yields the normalised text. The two top-bit cases show the order check treating
// 0x8000000000000000 as below the other address either way round, as a signed comparison would.
// With a 64-bit instruction, 48 decodes alone in 32-bit code, giving two rows; only a 64-bit file
// with kX64Mode decodes 64-bit, in one row. An unopenable or non-PE target is no error, just a
// verdict with no rows.
const Case kOutcomeCases[] = {
    {"instruction text refused", L"FF,15", L"00401000", false, L"", Target::None, kDefaultOptions,
     std::nullopt, std::nullopt, E::InstructionText, kBadInstructions, 0, false},
    {"wildcard pair refused", L"8B ??", L"00401000", false, L"", Target::None, kDefaultOptions,
     std::nullopt, std::nullopt, E::InstructionText, kBadInstructions, 0, false},
    {"bad text and bad address report the text", L"G0", L"xyz", false, L"", Target::None, 0,
     std::nullopt, std::nullopt, E::InstructionText, kBadInstructions, 0, false},
    {"code address refused", kSample, L"0x 401000", false, L"", Target::None, kDefaultOptions,
     kSampleNormalized, std::nullopt, E::CodeAddress, kBadCodeAddress, 0, false},
    {"module address 0", kOneByte, L"401000", true, L"0", Target::Pe32, 0,
     kOneByte, std::nullopt, E::ModuleAddress, kBadModuleAddress, 0, false},
    {"module address refused", kOneByte, L"401000", true, L"40000g", Target::Pe32, 0,
     kOneByte, std::nullopt, E::ModuleAddress, kBadModuleAddress, 0, false},
    {"equal addresses", kOneByte, L"400000", true, L"400000", Target::Pe32, 0,
     kOneByte, std::nullopt, E::AddressOrder, kBadOrder, 0, false},
    {"module with top bit set is below", kOneByte, L"401000", true, L"8000000000000000", Target::Pe32, 0,
     kOneByte, V::Pe32, E::None, nullptr, 1, false},
    {"code with top bit set is below", kOneByte, L"8000000000001000", true, L"400000", Target::Pe32, 0,
     kOneByte, std::nullopt, E::AddressOrder, kBadOrder, 0, false},
    {"empty target path", kOneByte, L"401000", true, L"400000", Target::None, 0,
     kOneByte, V::CannotOpen, E::None, nullptr, 0, false},
    {"missing target file", kOneByte, L"401000", true, L"400000", Target::Missing, 0,
     kOneByte, V::CannotOpen, E::None, nullptr, 0, false},
    {"target is not a PE file", kOneByte, L"401000", true, L"400000", Target::NotPe, 0,
     kOneByte, V::NotPe, E::None, nullptr, 0, false},
    {"one above the module", kOneByte, L"400001", true, L"400000", Target::Pe32, 0,
     kOneByte, V::Pe32, E::None, nullptr, 1, false},
    {"64-bit file with x86 chosen decodes 32-bit", L"48 8B 05 F9 0F 00 00", L"401000", true,
     L"400000", Target::Pe64, 0, L"48 8B 05 F9 0F 00 00", V::Pe64, E::None, nullptr, 2, false},
    {"32-bit file with x64 chosen decodes 32-bit", L"48 8B 05 F9 0F 00 00", L"401000", true,
     L"400000", Target::Pe32, kX64Mode, L"48 8B 05 F9 0F 00 00", V::Pe32, E::None, nullptr, 2, false},
    {"64-bit file with x64 chosen", L"48 8B 05 F9 0F 00 00", L"401000", true,
     L"400000", Target::Pe64, kX64Mode, L"48 8B 05 F9 0F 00 00", V::Pe64, E::None, nullptr, 1, true},
    {"precise off ignores the module fields", kSample, L"00401000", false, L"not an address",
     Target::NotPe, kDefaultOptions, kSampleNormalized, std::nullopt, E::None, nullptr, 7, false},
    {"nothing decodes", L"ff", L"00401000", false, L"", Target::None, kDefaultOptions,
     L"FF", std::nullopt, E::None, nullptr, 0, false},
    {"code address 0", kSample, L"0", false, L"", Target::None, kDefaultOptions,
     kSampleNormalized, std::nullopt, E::None, nullptr, 7, false},
};

} // namespace

// Each case runs the kept-rows form of RunConvert; its error is then mapped through
// ConvertErrorMessage, which gives nullptr when the run was not refused.
TEST_F(ConvertCommand, OutcomesFollowTheChecksInOrder) {
    for (const Case& c : kOutcomeCases) {
        SCOPED_TRACE(c.name);
        const ConvertResult result = RunConvert(RequestOf(c));
        EXPECT_EQ(result.normalizedText, c.normalizedText);
        EXPECT_EQ(result.targetFileVerdict, c.verdict);
        EXPECT_EQ(result.error, c.error);
        const wchar_t* message = ConvertErrorMessage(result.error);
        if (c.message == nullptr) {
            EXPECT_EQ(message, nullptr);
        } else {
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, c.message);
        }
        // Rows and signature come together, both present exactly when rowCount is nonzero;
        // "nothing decodes", where lowercase ff is normalised to FF without error, has neither.
        EXPECT_EQ(result.rows.has_value(), c.rowCount != 0);
        EXPECT_EQ(result.signature.has_value(), c.rowCount != 0);
        if (result.rows) {
            EXPECT_EQ(result.rows->size(), c.rowCount);
        }
        // True only for "64-bit file with x64 chosen": a 32-bit file or x86 mode gives 32-bit
        // decoding whatever the other says.
        EXPECT_EQ(result.decodedAsX64, c.decodedAsX64);
    }
}

namespace {

// What a streamed run hands over, with the result as Begin saw it.
class CollectingSink : public ConvertSink {
public:
    // Counts calls and keeps a copy of the result; a row already collected would mean Begin came
    // too late.
    void Begin(const ConvertResult& result) override
    {
        ++beginCalls;
        EXPECT_TRUE(rows.empty()) << "Begin after a row";
        atBegin = result;
    }
    void Add(const InstructionRow& row, const SignatureShare& share) override
    {
        // AssignTo fills a freshly appended listing row and AppendTo extends the pattern, so the
        // sink rebuilds what a kept run stores.
        row.AssignTo(rows.emplace_back());
        share.AppendTo(pattern);
    }

    int beginCalls = 0;
    ConvertResult atBegin;
    std::vector<ListingRow> rows;
    SignaturePattern pattern;
};

// Compares only the address, byte and assembly texts; the four-iterator std::equal makes lists of
// different length unequal.
bool SameRows(const std::vector<ListingRow>& left, const std::vector<ListingRow>& right)
{
    auto same = [](const ListingRow& a, const ListingRow& b) {
        return a.addressText == b.addressText && a.byteText == b.byteText && a.assemblyText == b.assemblyText;
    };
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), same);
}

} // namespace

// A streamed run, whose addresses are read already, refuses and succeeds
// exactly as a run that keeps its rows, tells its sink only once it is sure
// to succeed, and hands over the same rows.
TEST_F(ConvertCommand, StreamedRunAgreesWithKeepingRun) {
    for (const Case& c : kOutcomeCases) {
        SCOPED_TRACE(c.name);
        const ConvertRequest request = RequestOf(c);
        ConvertInput input;
        // Mirrors what a streaming caller does: addresses are read first, and a case they refuse
        // is skipped since no streamed input exists for it; the bytes then come from the UTF-8
        // form of the text.
        if (ReadConvertAddresses(request, input) != ConvertError::None) continue;
        ReadByteText(WideToUtf8(request.instructionText), input.bytes);
        input.options = request.options;
        const ConvertResult kept = RunConvert(request);
        CollectingSink sink;
        const ConvertResult streamed = RunConvert(input, sink);
        EXPECT_EQ(streamed.normalizedText, kept.normalizedText);
        EXPECT_EQ(streamed.targetFileVerdict, kept.targetFileVerdict);
        EXPECT_EQ(streamed.error, kept.error);
        EXPECT_EQ(streamed.decoded, kept.decoded);
        EXPECT_EQ(streamed.decodedAsX64, kept.decodedAsX64);
        // A streamed run keeps no rows, pattern or signature; everything goes to the sink.
        EXPECT_FALSE(streamed.rows.has_value());
        EXPECT_FALSE(streamed.pattern.has_value());
        EXPECT_FALSE(streamed.signature.has_value());

        // Begin comes exactly once when rows were decoded and never otherwise, so a sink never
        // hears of a run that refuses or decodes nothing.
        EXPECT_EQ(sink.beginCalls, kept.decoded ? 1 : 0);
        EXPECT_EQ(kept.decoded, c.rowCount != 0);
        if (!kept.decoded) continue;
        EXPECT_EQ(sink.atBegin.normalizedText, kept.normalizedText);
        EXPECT_EQ(sink.atBegin.targetFileVerdict, kept.targetFileVerdict);
        EXPECT_TRUE(sink.atBegin.decoded);
        EXPECT_EQ(sink.atBegin.decodedAsX64, kept.decodedAsX64);
        EXPECT_TRUE(SameRows(sink.rows, *kept.rows));
        EXPECT_EQ(sink.pattern, *kept.pattern);
        // The kept signature must be the engine's text format of the kept pattern, which ties the
        // sink's pattern to the signature.
        EXPECT_EQ(FormatEngineSignatureText(*kept.pattern), *kept.signature);
    }
}

// Without the normalised text a run checks and builds the same.
TEST_F(ConvertCommand, NormalizedTextCanBeLeftOut) {
    for (const Case& c : kOutcomeCases) {
        SCOPED_TRACE(c.name);
        ConvertRequest request = RequestOf(c);
        // Leaving out the normalised text changes only that field: refusals and rows stay as in
        // the table.
        request.keepNormalizedText = false;
        const ConvertResult result = RunConvert(request);
        EXPECT_FALSE(result.normalizedText.has_value());
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.rows.has_value(), c.rowCount != 0);
    }
}

TEST_F(ConvertCommand, SampleProducesItsListingAndSignature) {
    ConvertRequest request;
    request.instructionText = kSample;
    request.codeAddressText = L"00401000";
    request.options = kDefaultOptions;
    const ConvertResult result = RunConvert(request);
    ASSERT_TRUE(result.rows.has_value());
    EXPECT_EQ(result.rows->front().addressText, L"00401000");
    // The last sample instruction, 8B 84 24 6C 01 00 00, reads esp plus 0x16C, printed in hex
    // without a prefix.
    EXPECT_EQ(result.rows->back().assemblyText, L"mov eax, dword ptr [esp + 16C]");
    EXPECT_EQ(result.signature, kSampleSignature);
}

TEST_F(ConvertCommand, CodeAddressZeroStartsTheListingAtZero) {
    ConvertRequest request;
    request.instructionText = L"90 90";
    request.codeAddressText = L"0";
    const ConvertResult result = RunConvert(request);
    ASSERT_TRUE(result.rows.has_value());
    // The second of two one-byte nops sits at address 1, printed as eight hex digits.
    EXPECT_EQ(result.rows->at(1).addressText, L"00000001");
}

// The dialog cuts its text at 1535 characters when it reads the box; the
// command itself takes whatever it is given, as the command line needs.
TEST_F(ConvertCommand, TextLengthIsNotLimitedByTheCommand) {
    // 768 bytes make 1536 characters, one past the dialog's limit, and 5000 go well beyond; each
    // 90 decodes as its own row, so rows equal bytes.
    for (size_t byteCount : {768u, 5000u}) {
        SCOPED_TRACE(byteCount);
        ConvertRequest request;
        std::wstring text;
        for (size_t k = 0; k < byteCount; ++k) text += L"90";
        request.instructionText = text;
        request.codeAddressText = L"0";
        const ConvertResult result = RunConvert(request);
        ASSERT_TRUE(result.rows.has_value());
        EXPECT_EQ(result.rows->size(), byteCount);
    }
}

TEST_F(ConvertCommand, TargetFileVerdicts) {
    EXPECT_EQ(CheckTargetFile(L""), TargetFileVerdict::CannotOpen);
    EXPECT_EQ(CheckTargetFile(UniqueTempPath().wstring()), TargetFileVerdict::CannotOpen);
    // A directory cannot be opened as a file, so it gets the same verdict as a missing path.
    EXPECT_EQ(CheckTargetFile(std::filesystem::temp_directory_path().wstring()), TargetFileVerdict::CannotOpen);
    EXPECT_EQ(CheckTargetFile(notPe.Path()), TargetFileVerdict::NotPe);
    EXPECT_EQ(CheckTargetFile(pe32.Path()), TargetFileVerdict::Pe32);
    EXPECT_EQ(CheckTargetFile(pe64.Path()), TargetFileVerdict::Pe64);
    EXPECT_STREQ(TargetFileMessage(TargetFileVerdict::CannotOpen), L"文件不存在或加载失败");
    EXPECT_STREQ(TargetFileMessage(TargetFileVerdict::NotPe), L"这不是一个有效的PE文件");
    // A readable PE file has no message.
    EXPECT_EQ(TargetFileMessage(TargetFileVerdict::Pe32), nullptr);
}

// The check keeps nothing open: the file can be removed right afterwards,
// which Windows refuses while a handle or a view is held.
TEST_F(ConvertCommand, TargetFileCheckReleasesTheFile) {
    TempFile file(BuildPeBytes(PlainFixture(false)));
    EXPECT_EQ(CheckTargetFile(file.Path()), TargetFileVerdict::Pe32);
    std::error_code error;
    // remove returns true only if the file was there and is now gone; on failure the error text is
    // printed.
    EXPECT_TRUE(std::filesystem::remove(file.FsPath(), error)) << error.message();
}

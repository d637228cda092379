// The conversion writer, in-process: on real code its row-by-row output must
// be exactly what formatting the whole kept result gives, and a refused
// input must write nothing at all.

#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "cli/conversion_writer.h"
#include "cli/json_output.h"
#include "cli/listing_output.h"
#include "cli/refusal_message.h"
#include "cli/signature_output.h"
#include "input/utf8_text.h"
#include "tests/engine/real_code.h"

namespace {

// How many bytes of code each module gives the test; from this much code the first test expects
// the streamed JSON to arrive in more than ten pieces.
constexpr size_t kCodeSize = 128 * 1024;
// A 32-bit and a 64-bit module of real code; the test uses those installed.
const char* const kModules[] = {"/usr/lib/i386-linux-gnu/wine/i386-windows/shell32.dll",
                                "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shell32.dll"};

// Fails the test without stopping it when the arguments are refused, printing the parser's error,
// and still hands back whatever command line the parse produced.
CommandLine Parse(const std::vector<std::string>& arguments)
{
    const CommandLineParse parse = ParseCommandLine(arguments);
    EXPECT_TRUE(parse.accepted) << parse.error;
    return parse.commandLine;
}

// Two lowercase digits per byte; the separator check looks at the text's length after those
// digits, so for 0-based byte i that length is 3i+2, which hits 62 modulo 64 only when i is 20
// modulo 64: byte 20 ends the first line of 21 bytes, and every later line holds 64 bytes.
std::string HexText(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
        text += (text.size() % 64 == 62) ? '\n' : ' ';
    }
    return text;
}

// Uppercase hex with no prefix, e.g. 0x401000 gives "401000"; 24 wide characters leave room for
// the 16 digits of any 64-bit value.
std::wstring AddressText(uint64_t address)
{
    wchar_t text[24];
    std::swprintf(text, 24, L"%llX", static_cast<unsigned long long>(address));
    return text;
}

// The dialog's form of the same conversion, whose result is kept whole.
ConvertRequest KeptRequest(const CommandLine& commandLine, const std::string& instructionText)
{
    // Built from the same command line, so both paths start from the same options and addresses.
    ConvertInput input = BuildConvertInput(commandLine, instructionText);
    ConvertRequest request;
    Utf8ToWide(instructionText, request.instructionText);
    request.options = input.options;
    request.codeAddressText = AddressText(input.codeAddress);
    // Precise mode follows only from a module base being present.
    request.precise = input.moduleBase.has_value();
    if (input.moduleBase) request.moduleAddressText = AddressText(*input.moduleBase);
    request.targetFilePath = input.targetFilePath;
    return request;
}

// The plain twin: the whole result kept, then formatted at once.
std::string KeptOutput(const CommandLine& commandLine, const std::string& instructionText)
{
    // The whole conversion runs first; its result is formatted only afterwards.
    const ConvertResult result = RunConvert(KeptRequest(commandLine, instructionText));
    // Uses the same "refused: " form as StreamedOutput so the two strings compare directly.
    const std::string message = RefusalMessage(result, commandLine.modulePath);
    if (!message.empty()) return "refused: " + message;
    const SignaturePlace place{commandLine.address, commandLine.moduleBase.value_or(0)};
    const SignatureOutput extra =
        DescribeSignaturePattern(commandLine, place, *result.pattern, result.decodedAsX64);
    if (!extra.error.empty()) return "refused: " + extra.error;
    // JSON places the extra members inside the record, while the listing gets the extra text
    // appended after it.
    return commandLine.json ? FormatJsonOutput(result, FormatJsonMembers(extra.jsonMembers)) : FormatListingOutput(result) + extra.text;
}

// What the sink received: all text joined, the number of calls, and the length of the longest
// single call.
struct Written {
    std::string text;
    int pieces = 0;
    size_t largestPiece = 0;
};

// The sink always reports success, so the writer's only refusals are its own.
std::string StreamedOutput(const CommandLine& commandLine, const std::string& instructionText, Written& written)
{
    const std::string refusal =
        WriteConversion(commandLine, instructionText, [&written](std::string_view text) {
            written.text += text;
            ++written.pieces;
            written.largestPiece = std::max(written.largestPiece, text.size());
            return true;
        }).error;
    return refusal.empty() ? written.text : "refused: " + refusal;
}

}  // namespace

TEST(ConversionWriter, RealCodeMatchesTheKeptResultFormatted)
{
    // Stays false when neither module can be read, and the test is then skipped rather than
    // passed.
    bool ranAny = false;
    for (const char* module : kModules) {
        const RealCode code = ReadRealCode(module, kCodeSize);
        if (code.bytes.empty()) continue;
        ranAny = true;
        char address[24];
        std::snprintf(address, sizeof address, "%llX", static_cast<unsigned long long>(code.address));
        char moduleBase[24];
        std::snprintf(moduleBase, sizeof moduleBase, "%llX", static_cast<unsigned long long>(code.imageBase));
        const std::string text = HexText(code.bytes);
        const std::string mode = code.x64 ? "x64" : "x86";

        // Listing, JSON, several formats, a file scan in JSON, and precise mode with a module and
        // its base.
        const std::vector<std::vector<std::string>> optionSets = {
            {"-m", mode},
            {"-m", mode, "--json"},
            {"-m", mode, "-w", "all", "-f", "ida,mask"},
            {"-m", mode, "--json", "--scan", module, "-f", "x64dbg"},
            {"--module", module, "--module-base", moduleBase, "--scan", module},
        };
        for (std::vector<std::string> options : optionSets) {
            // Every set gets the code's address, so each conversion starts at the same place.
            options.insert(options.end(), {"-a", address});
            const CommandLine commandLine = Parse(options);
            SCOPED_TRACE(testing::Message() << module << (commandLine.json ? " json" : " listing")
                                            << (commandLine.scanPath ? " scan" : "") << " formats "
                                            << commandLine.formats.size());
            Written written;
            const std::string streamed = StreamedOutput(commandLine, text, written);
            const std::string kept = KeptOutput(commandLine, text);
            // The kept output must not begin with "refused"; two equal refusals would otherwise
            // prove nothing.
            ASSERT_NE(0u, kept.rfind("refused", 0)) << kept;
            // Compared with EXPECT_TRUE so a failure prints only the two sizes, not texts of
            // hundreds of kilobytes.
            EXPECT_TRUE(streamed == kept) << "streamed output differs; sizes " << streamed.size() << " and "
                                          << kept.size();
            // Rows of JSON go out as they come, gathered into pieces of some
            // kilobytes, unless a file search may still refuse; the texts of
            // the code, 64 KiB of bytes at a time.
            if (commandLine.json && !commandLine.scanPath) {
                EXPECT_GT(written.pieces, 10);
                // 64 KiB of bytes as hex text takes three characters per byte, 192 KiB, the bound
                // on any single piece.
                EXPECT_LE(written.largestPiece, 3u * 64 * 1024);
            }
        }
    }
    if (!ranAny) GTEST_SKIP() << "no module of real code is installed";
}

TEST(ConversionWriter, RefusedInputWritesNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
        std::string refusal;
    };
    const Case cases[] = {
        {{}, "FF", "no instruction decodes at the first byte"},
        {{"--json"}, "90 ZZ", "invalid instruction bytes"},
        {{"--module", "/no/such/file", "--module-base", "400000", "-a", "401000"}, "90 90",
         "cannot open the module '/no/such/file': no such file"},
        {{"--json", "--scan", "/no/such/file"}, "90 90", "cannot open '/no/such/file'"},
        {{"--scan", "/no/such/file"}, "90 90", "cannot open '/no/such/file'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Written written;
        const std::string refusal = WriteConversion(Parse(c.arguments), c.text, [&written](std::string_view text) {
            written.text += text;
            return true;
        }).error;
        // Only the start of the refusal is checked.
        EXPECT_EQ(0u, refusal.rfind(c.refusal, 0)) << refusal;
        EXPECT_EQ("", written.text);
    }
}

// The writer stops at the first piece that cannot be written.
TEST(ConversionWriter, WriteFailureIsReported)
{
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--json"}}) {
        SCOPED_TRACE(arguments.size());
        int calls = 0;
        // The sink fails at its very first call.
        const std::string refusal = WriteConversion(Parse(arguments), "90 90 C3", [&calls](std::string_view) {
            ++calls;
            return false;
        }).error;
        EXPECT_EQ("cannot write the output", refusal);
        // A single call shows the writer stopped at the first failed piece instead of going on.
        EXPECT_EQ(1, calls);
    }
}

// The longest assembly text the decoder can write, a whole mnemonic and
// whole operands, comes back whole from the spool.
TEST(ListingSpool, KeepsTheLongestAssemblyTextWhole)
{
    cs_detail detail{};
    cs_insn instruction{};
    instruction.detail = &detail;
    instruction.address = 0x401000;
    instruction.size = 1;
    instruction.bytes[0] = 0x90;
    // One less than each array's size, leaving room for the terminating zero.
    const std::string mnemonic(sizeof instruction.mnemonic - 1, 'm');
    const std::string operands(sizeof instruction.op_str - 1, 'o');
    std::copy(mnemonic.begin(), mnemonic.end(), instruction.mnemonic);
    std::copy(operands.begin(), operands.end(), instruction.op_str);
    ListingSpool spool(instruction.bytes, instruction.address, false);
    spool.Add(InstructionRow(instruction, EncodingFields{}, false));
    std::string written;
    EXPECT_TRUE(spool.WriteLines([&written](std::string_view text) {
        written += text;
        return true;
    }));
    // Address in eight digits, two spaces, the bytes, two spaces, then mnemonic and operands
    // joined by one space.
    EXPECT_EQ("00401000  90  " + mnemonic + " " + operands + "\n", written);
}

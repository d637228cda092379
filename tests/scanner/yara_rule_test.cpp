// Checks the written rules with the real rule compiler and scanner: they must
// compile and must match exactly where the signature lies.
#include "engine/signature_formats.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Copies each wide character into a char by truncation, so only ASCII text survives unchanged.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());  // rules are ASCII
}

// Gives each test a fresh temporary folder, removed in TearDown; the tests write the rule and the
// data there under fixed names, so each case overwrites the one before it.
class YaraRuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
        char folder[] = "/tmp/korvane-yara-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }

    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    void WriteFile(const std::string& name, const std::string& content)
    {
        std::ofstream file(folder_ + "/" + name, std::ios::binary);
        file << content;
    }

    // Runs the scanner with the rule over the data; gives its exit code and
    // what it printed.
    int RunYara(std::string& output)
    {
        // With -s the scanner prints each matched string as offset, identifier and bytes; 2>&1
        // pulls compile errors into the output that failed assertions print.
        std::string command = std::string(YARA_PROGRAM) + " -s '" + folder_ + "/rule.yar' '" +
                              folder_ + "/data.bin' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        int status = pclose(pipe);
        // Only a normal exit gives its code; a signal or a failed popen gives -1, which the
        // callers' check for 0 rejects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string folder_;
};

struct RuleCase {
    const wchar_t* signature;
    std::string data;
    // Null in the negative cases, whose loop never reads it.
    const char* expectedMatch;  // the line the scanner prints for the hit
};

TEST_F(YaraRuleTest, RulesCompileAndMatchWhereTheSignatureLies)
{
    // In the first case the 16 bytes of padding put the hit at offset 0x10, which is why its
    // expected line starts "0x10:".
    const RuleCase cases[] = {
        // The dialog's sample with the default options, behind 16 bytes of padding.
        {L"FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 C7 83 ?? ?? ?? ?? "
         L"02 00 00 00 8B 84 24 6C 01 00 00 ",
         std::string(16, '\x90') +
             std::string("\xFF\x15\x6C\x13\x57\x00\x83\xBB\x40\xCB\x01\x00\x00\x74\x2B\x83\xBB\x20\xCB"
                         "\x01\x00\x0A\x75\x22\xC7\x83\xE4\xCA\x01\x00\x02\x00\x00\x00\x8B\x84\x24\x6C"
                         "\x01\x00\x00", 41) +
             std::string(8, '\xCC'),
         "0x10:$signature: FF 15 6C 13 57 00 83 BB"},
        // Leading and trailing wildcards.
        {L"?? ?? 8B 45 ?? E8 ?? ",
         std::string("\x01\x02\x03\x8B\x45\x08\xE8\x7F\x04", 9),
         "0x1:$signature: 02 03 8B 45 08 E8 7F"},
        {L"48 8? ?C 24", std::string("\x90\x48\x8B\x4C\x24", 5), "0x1:$signature: 48 8B 4C 24"},
    };
    for (const RuleCase& ruleCase : cases) {
        PatternParseResult parsed = ParseSignaturePattern(ruleCase.signature);
        ASSERT_TRUE(parsed.Ok());
        YaraRuleInfo info{DefaultYaraRuleName(0x401000), 0x401000, false, 0};
        WriteFile("rule.yar", Narrow(FormatYaraRule(parsed.pattern, info)));
        WriteFile("data.bin", ruleCase.data);
        std::string output;
        // A run that finds nothing still exits with 0, so this check covers the rule compiling and
        // the scan running, not the match.
        ASSERT_EQ(RunYara(output), 0) << output;
        EXPECT_NE(output.find("signature_00401000 "), std::string::npos) << output;
        EXPECT_NE(output.find(ruleCase.expectedMatch), std::string::npos) << output;
    }
}

TEST_F(YaraRuleTest, RuleDoesNotMatchWhereAGivenDigitDiffers)
{
    // Each case differs in one given digit: E9 where E8 is fixed; then 9B against 8?, and 4D
    // against ?C.
    const RuleCase cases[] = {
        {L"?? 8B 45 ?? E8", std::string("\x01\x8B\x45\x08\xE9\x00", 6), nullptr},
        {L"48 8? ?C 24", std::string("\x48\x9B\x4C\x24\x48\x8B\x4D\x24", 8), nullptr},
    };
    for (const RuleCase& ruleCase : cases) {
        PatternParseResult parsed = ParseSignaturePattern(ruleCase.signature);
        ASSERT_TRUE(parsed.Ok());
        YaraRuleInfo info{L"call_after_load", 0x140001000, true, 0x140000000};
        WriteFile("rule.yar", Narrow(FormatYaraRule(parsed.pattern, info)));
        WriteFile("data.bin", ruleCase.data);
        std::string output;
        ASSERT_EQ(RunYara(output), 0) << output;
        // The rule name is missing from the output only if the rule matched nowhere in the data.
        EXPECT_EQ(output.find("call_after_load"), std::string::npos) << ruleCase.signature << output;
    }
}

}  // namespace

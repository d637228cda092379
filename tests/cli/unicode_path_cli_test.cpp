// Paths outside ASCII reach the file functions whole and come back whole in
// messages: a module, a scanned file and a missing file, all in a folder and
// under names in Chinese.

#include <gtest/gtest.h>

#include "child_process.h"
#include "pe_fixture.h"

namespace {

// Each test gets a fresh folder whose name ends in Chinese characters. It is made in SetUp and
// removed with all its contents in TearDown.
class UnicodePathCli : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(folder); }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload of remove_all reports a failed removal in ignored instead of
        // throwing during teardown.
        std::filesystem::remove_all(folder, ignored);
    }

    // Returns the path's UTF-8 bytes in a std::string, the form in which the arguments and the
    // expected messages are both spelled.
    static std::string Utf8(const std::filesystem::path& path) { return path.u8string(); }

    // The members are initialised before SetUp runs, so SetUp creates exactly this folder. Nothing
    // ever writes missingPath.
    std::filesystem::path folder = UniqueTempPath() += std::filesystem::u8path("_特征码测试");
    std::filesystem::path modulePath = folder / std::filesystem::u8path("目标模块.dll");
    std::filesystem::path rawPath = folder / std::filesystem::u8path("内存转储.bin");
    std::filesystem::path missingPath = folder / std::filesystem::u8path("不存在.dll");
};

TEST_F(UnicodePathCli, FilesAreFoundAndNamedBack)
{
    const TempFile module(BuildPeBytes(PlainFixture(false)), modulePath);
    const TempFile raw(std::vector<uint8_t>{0x90, 0xE8, 0x01, 0x02, 0x03, 0x04, 0xC3}, rawPath);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;
        std::string errors;
    };
    const Case cases[] = {
        // push 0x401000 lies inside the module, so precise mode wildcards it.
        {"module",
         {"--module", Utf8(modulePath), "--module-base", "400000", "-a", "401000", "68 00 10 40 00"},
         0,
         "00401000  68 00104000  push 401000\nSignature: 68 ?? ?? ?? ?? \n",
         ""},
        {"scan", {"--find", "E8 ?? ?? ?? ?? C3", "--scan", Utf8(rawPath)}, 0,
         "Pattern: E8 ?? ?? ?? ?? C3\nMatches: 1 (unique)\n  offset 00000001\n", ""},
        {"missing scan", {"--find", "90", "--scan", Utf8(missingPath)}, 1, "",
         "korvane: cannot open '" + Utf8(missingPath) + "' to search it: no such file\n"},
        {"missing module", {"--module", Utf8(missingPath), "--module-base", "400000", "-a", "401000", "90"}, 1, "",
         "korvane: cannot open the module '" + Utf8(missingPath) + "': no such file\n"},
    };
    // Every case expects either output or errors, never both, and a missing file gives exit status
    // 1.
    for (const Case& c : cases) {
        // Adds the case's name to any failure message raised inside this loop.
        SCOPED_TRACE(c.name);
        const ChildOutcome outcome = RunChild(KORVANE_PROGRAM, c.arguments, "");
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.standardOutput, c.output);
        EXPECT_EQ(outcome.standardError, c.errors);
    }
}

}  // namespace

// The command line's precise mode: the dialog's checks in the dialog's order,
// and the module's width choosing the mode unless --mode is given.

#include <gtest/gtest.h>

#include "child_process.h"
#include "pe_fixture.h"
#include "tests/elf/elf_fixture.h"

namespace {

struct PreciseCase {
    const char* name;
    std::vector<std::string> arguments;  // "{pe32}", "{pe64}", "{elf32}", "{elf64}", "{text}", "{missing}" stand for files
    int exitCode;
    std::string output;  // the start of stderr when refused, the JSON "mode" otherwise
};

class PreciseCli : public ::testing::Test {
protected:
    TempFile pe32{BuildPeBytes(PlainFixture(false))};
    TempFile pe64{BuildPeBytes(PlainFixture(true))};
    TempFile elf32{BuildElfFunctionModule(false, 0, {{"f", {0xC3}}}).file};
    TempFile elf64{BuildElfFunctionModule(true, 0, {{"f", {0xC3}}}).file};
    TempFile text{std::vector<uint8_t>(400, 'A')};
    std::string missing = UniqueTempPath().string();

    // Each placeholder, wherever it stands in an argument or a message.
    std::vector<std::string> Resolve(std::vector<std::string> arguments) const {
        const std::pair<std::string, std::string> files[] = {{"{pe32}", pe32.FsPath().string()},
                                                             {"{pe64}", pe64.FsPath().string()},
                                                             {"{elf32}", elf32.FsPath().string()},
                                                             {"{elf64}", elf64.FsPath().string()},
                                                             {"{text}", text.FsPath().string()},
                                                             {"{missing}", missing}};
        for (std::string& argument : arguments) {
            for (const auto& [placeholder, path] : files) {
                const size_t at = argument.find(placeholder);
                if (at != std::string::npos) argument.replace(at, placeholder.size(), path);
            }
        }
        return arguments;
    }
};

} // namespace

// The addresses are read with the options (usage errors, exit 2); the rest
// is checked in the dialog's order, and a file is named with what is wrong.
TEST_F(PreciseCli, ChecksRunInTheDialogsOrder) {
    const std::string order = "korvane: the code address must be greater than the module base";
    const PreciseCase cases[] = {
        {"base 0", {"--module", "{missing}", "--module-base", "0", "-a", "401000", "90"}, 2,
         "korvane: invalid address '0' for '--module-base' (a module is never loaded at 0)"},
        {"bad bytes before the order", {"--module", "{pe32}", "--module-base", "400000", "-a", "400000", "9"}, 1,
         "korvane: invalid instruction bytes"},
        {"equal addresses", {"--module", "{pe32}", "--module-base", "400000", "-a", "400000", "90"}, 1, order},
        {"order before the file", {"--module", "{missing}", "--module-base", "500000", "-a", "401000", "90"}, 1, order},
        {"missing file", {"--module", "{missing}", "--module-base", "400000", "-a", "401000", "90"}, 1,
         "korvane: cannot open the module '{missing}': no such file"},
        {"not a PE file", {"--module", "{text}", "--module-base", "400000", "-a", "401000", "90"}, 1,
         "korvane: the module '{text}' is not a PE or ELF file"},
        {"32-bit module decides", {"--json", "--module", "{pe32}", "--module-base", "400000", "-a", "401000", "90"}, 0,
         "x86"},
        {"64-bit module decides", {"--json", "--module", "{pe64}", "--module-base", "400000", "-a", "401000", "90"}, 0,
         "x64"},
        {"32-bit module wins over x64",
         {"--json", "-m", "x64", "--module", "{pe32}", "--module-base", "400000", "-a", "401000", "90"}, 0, "x86"},
        {"32-bit ELF module decides",
         {"--json", "-m", "x64", "--module", "{elf32}", "--module-base", "10000000", "-a", "10001000", "90"}, 0, "x86"},
        {"64-bit ELF module decides", {"--json", "--module", "{elf64}", "--module-base", "10000", "-a", "11000", "90"},
         0, "x64"},
        {"x86 chosen for a 64-bit module",
         {"--json", "-m", "x86", "--module", "{pe64}", "--module-base", "400000", "-a", "401000", "90"}, 0, "x86"},
    };
    for (const PreciseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildOutcome outcome = RunChild(KORVANE_PROGRAM, Resolve(c.arguments), "");
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.standardError;
        if (c.exitCode == 0) {
            EXPECT_EQ(outcome.standardOutput.rfind("{\"mode\": \"" + c.output + "\"", 0), 0u) << outcome.standardOutput;
        } else {
            EXPECT_EQ(outcome.standardOutput, "");
            EXPECT_EQ(outcome.standardError.rfind(Resolve({c.output}).front(), 0), 0u) << outcome.standardError;
        }
    }
}

TEST_F(PreciseCli, ModuleAndBaseBelongTogether) {
    for (const auto& arguments : {std::vector<std::string>{"--module", "{pe32}", "90"},
                                  std::vector<std::string>{"--module-base", "400000", "90"}}) {
        const ChildOutcome outcome = RunChild(KORVANE_PROGRAM, Resolve(arguments), "");
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_NE(outcome.standardError.find("needs"), std::string::npos) << outcome.standardError;
    }
}

TEST_F(PreciseCli, RelocatedImmediateBecomesWildcard) {
    // push 0x401000: the value lies inside the 32-bit module loaded at 0x400000.
    const ChildOutcome outcome = RunChild(
        KORVANE_PROGRAM, Resolve({"--module", "{pe32}", "--module-base", "400000", "-a", "401000", "68 00 10 40 00"}), "");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    EXPECT_NE(outcome.standardOutput.find("Signature: 68 ?? ?? ?? ?? \n"), std::string::npos) << outcome.standardOutput;
}

// An i386 shared object: push ebx; call the PC thunk; add ebx, GOT distance;
// mov eax, address relocated by the base. Both immediates change from build
// to build, which only the module tells.
TEST_F(PreciseCli, ElfRelocatedAndGotDistanceFieldsBecomeWildcards) {
    const std::vector<uint8_t> body = {0x53, 0xE8, 0xBA, 0xFF, 0xFF, 0xFF, 0x81, 0xC3, 0x34, 0x12,
                                       0x00, 0x00, 0xB8, 0x00, 0x10, 0x00, 0x00, 0x5B, 0xC3};
    const std::vector<ElfFunction> functions = {{"__x86.get_pc_thunk.bx", {0x8B, 0x1C, 0x24, 0xC3}}, {"f", body}};
    const ElfFunctionModule layout = BuildElfFunctionModule(false, 0, functions);
    ASSERT_EQ(layout.text, 0x1000u);  // the call's rel32 above leads from 0x1046 to 0x1000
    TempFile module(BuildElfFunctionModule(false, 0, functions, {{{0x104D, 8, 0}}, false}).file);
    const std::string code = "81 C3 34 12 00 00 B8 00 10 00 00";
    const ChildOutcome precise = RunChild(
        KORVANE_PROGRAM, {"--module", module.FsPath().string(), "--module-base", "10000000", "-a", "10001046", code}, "");
    EXPECT_EQ(precise.exitCode, 0) << precise.standardError;
    EXPECT_NE(precise.standardOutput.find("Signature: 81 C3 ?? ?? ?? ?? B8 ?? ?? ?? ?? \n"), std::string::npos)
        << precise.standardOutput;
    const ChildOutcome plain = RunChild(KORVANE_PROGRAM, {"-a", "10001046", code}, "");
    EXPECT_NE(plain.standardOutput.find("Signature: 81 C3 34 12 00 00 B8 00 10 00 00 \n"), std::string::npos)
        << plain.standardOutput;
}

// The command line's precise mode: the dialog's checks in the dialog's order,
// and the module's width choosing the mode unless --mode is given.

#include <gtest/gtest.h>

#include "child_process.h"
#include "pe_fixture.h"

namespace {

struct PreciseCase {
    const char* name;
    std::vector<std::string> arguments;  // "{pe32}", "{pe64}", "{text}", "{missing}" stand for files
    int exitCode;
    std::string output;  // the start of stderr when refused, the JSON "mode" otherwise
};

class PreciseCli : public ::testing::Test {
protected:
    TempFile pe32{BuildPeBytes(PlainFixture(false))};
    TempFile pe64{BuildPeBytes(PlainFixture(true))};
    TempFile text{std::vector<uint8_t>(400, 'A')};
    std::string missing = UniqueTempPath().string();

    // Each placeholder, wherever it stands in an argument or a message.
    std::vector<std::string> Resolve(std::vector<std::string> arguments) const {
        const std::pair<std::string, std::string> files[] = {{"{pe32}", pe32.FsPath().string()},
                                                             {"{pe64}", pe64.FsPath().string()},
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
         "korvane: the module '{text}' is not a PE file"},
        {"32-bit module decides", {"--json", "--module", "{pe32}", "--module-base", "400000", "-a", "401000", "90"}, 0,
         "x86"},
        {"64-bit module decides", {"--json", "--module", "{pe64}", "--module-base", "400000", "-a", "401000", "90"}, 0,
         "x64"},
        {"32-bit module wins over x64",
         {"--json", "-m", "x64", "--module", "{pe32}", "--module-base", "400000", "-a", "401000", "90"}, 0, "x86"},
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

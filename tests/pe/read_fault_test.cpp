// Read faults on a mapped file: reading through a ReadFaultGuard survives
// them, and the builds keep what they read before the fault.

#include <gtest/gtest.h>

#include <filesystem>

#include "pe/pe_image.h"
#include "pe/read_fault_guard.h"
#include "tests/pe/pe_fixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#ifndef _WIN32

// Linux unmaps the pages past the new end of a file that is cut short while
// mapped; touching them raises SIGBUS. The page size is at most 0x1000 here
// for the offsets below to lie on separate pages.
static constexpr uint32_t kPage = 0x1000;

TEST(ReadFault, RelocationWalkKeepsTheBlocksReadBeforeTheFileShrank) {
    // The first block fills the last 0x100 bytes of the second page (its
    // padding entries have type 0); the second block starts the third page.
    std::vector<uint8_t> table = RelocationBlock(0x1000, {0x3010}, 0x100);
    table.resize(0x100, 0);
    table = JoinBlocks({table, RelocationBlock(0x2000, {0x3020})});
    PeFixture fixture = PlainFixture(false);
    AddRelocationSection(fixture, table);
    fixture.sections.back().rawOffset = 2 * kPage - 0x100;
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);

    std::filesystem::resize_file(opened.file.FsPath(), 2 * kPage);
    EXPECT_EQ(opened.image.BuildRelocationSet(), 1);
    EXPECT_EQ(opened.image.Relocations(), (RelocationSet{0x1010}));
    EXPECT_TRUE(opened.image.File().ReadFaulted());
}

TEST(ReadFault, SectionMapKeepsTheEntriesReadBeforeTheFileShrank) {
    // The NT headers fill the first page up to its end; the section table
    // starts the second page.
    PeFixture fixture = PlainFixture(false);
    fixture.ntOffset = kPage - 248;
    fixture.sizeOfHeaders = 0x1200;
    fixture.sections[0].rawOffset = 0x1200;
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.IsPe(), 1);

    std::filesystem::resize_file(opened.file.FsPath(), kPage);
    EXPECT_EQ(opened.image.BuildSectionMap(), 1);
    ASSERT_EQ(opened.image.Sections().size(), 1u);
    EXPECT_EQ(opened.image.Sections()[0].name, L"PE Header");
    EXPECT_EQ(opened.image.SizeOfImage(), 0x4000u);
    // Once faulted, the view stays unreadable: later walks end at once.
    EXPECT_EQ(opened.image.BuildRelocationSet(), 0);
}

TEST(ReadFault, GuardedReadsAfterTheFaultFindZeros) {
    TempFile file(std::vector<uint8_t>(3 * kPage, 0x5A));
    FileView view;
    ASSERT_EQ(view.Map(file.Path()), 1);
    std::filesystem::resize_file(file.FsPath(), kPage);
    ReadFaultGuard guard(view);
    const volatile uint8_t* bytes = view.Data();
    EXPECT_EQ(bytes[kPage - 1], 0x5A);
    EXPECT_FALSE(guard.Faulted());
    EXPECT_EQ(bytes[2 * kPage], 0);
    EXPECT_TRUE(guard.Faulted());
    EXPECT_EQ(bytes[0], 0);
}

// A fault outside every guard is not ours to swallow: it still ends the
// process, as it would without the handler.
TEST(ReadFaultDeathTest, UnguardedFaultStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFile file(std::vector<uint8_t>(2 * kPage, 0x5A));
    FileView view;
    ASSERT_EQ(view.Map(file.Path()), 1);
    {
        ReadFaultGuard installsTheHandler(view);
    }
    std::filesystem::resize_file(file.FsPath(), kPage);
    const volatile uint8_t* bytes = view.Data();
    EXPECT_DEATH(static_cast<void>(bytes[kPage]), "");
}

#else

// Windows keeps a mapped file from being cut short, so the fault a failing
// medium would cause is raised here by hand, as the system raises it.
static void RaiseInPageError(const void* address) {
    const ULONG_PTR arguments[3] = {0, reinterpret_cast<ULONG_PTR>(address), 0xC000009C};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, arguments);
}

TEST(ReadFault, InPageErrorInsideAGuardLeavesZerosBehind) {
    TempFile file(std::vector<uint8_t>(0x3000, 0x5A));
    FileView view;
    ASSERT_EQ(view.Map(file.Path()), 1);
    {
        ReadFaultGuard guard(view);
        EXPECT_FALSE(guard.Faulted());
        RaiseInPageError(view.Data() + 0x2000);
        EXPECT_TRUE(guard.Faulted());
        EXPECT_EQ(view.Data()[0], 0);
        EXPECT_EQ(view.Data()[0x2FFF], 0);
    }
    view.Close();
    // The replaced memory was released and the file is free again.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove(file.FsPath(), error)) << error.message();
}

#endif

// Opening, mapping and the header probe.

#include <gtest/gtest.h>

#include <filesystem>

#include "pe/pe_image.h"
#include "tests/pe/pe_fixture.h"

TEST(PeImageOpen, RefusesPathsThatNameNoMappableFile) {
    PeImage missing;
    EXPECT_EQ(missing.Open(UniqueTempPath().wstring()), 0);
    EXPECT_TRUE(missing.Path().empty());

    PeImage directory;
    EXPECT_EQ(directory.Open(std::filesystem::temp_directory_path().wstring()), 0);

    TempFile empty({});
    PeImage emptyImage;
    EXPECT_EQ(emptyImage.Open(empty.Path()), 0);
    EXPECT_EQ(emptyImage.View(), nullptr);

    // The part before the NUL names a real file, which must not be opened.
    TempFile real(BuildPeBytes(PlainFixture(false)));
    PeImage truncatedName;
    EXPECT_EQ(truncatedName.Open(real.Path() + std::wstring(1, L'\0') + L"x"), 0);
}

// The size check must not look at the low 32 bits only: a file of 4 GiB and
// more would then pass as a small one. The files are sparse, so cheap.
TEST(PeImageOpen, RefusesFilesOf4GiBAndMore) {
    const std::vector<uint8_t> pe = BuildPeBytes(PlainFixture(false));
    for (uintmax_t size : {uintmax_t{1} << 32, (uintmax_t{1} << 32) + pe.size()}) {
        TempFile huge(pe);
        std::filesystem::resize_file(huge.FsPath(), size);
        PeImage image;
        EXPECT_EQ(image.Open(huge.Path()), 0) << size;
        EXPECT_EQ(image.IsPe(), 0);
    }
}

struct ProbeCase {
    const char* name;
    uint32_t ntOffset;
    size_t fileSize;  // the built file is cut or padded to this size
    std::optional<uint16_t> magic;
    std::optional<uint32_t> lfanew;  // written over e_lfanew after building
    int isPe;
    int is64;
};

class HeaderProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(HeaderProbe, AcceptsOnlyWholeSignedHeaders) {
    const ProbeCase& probe = GetParam();
    PeFixture fixture;
    fixture.ntOffset = probe.ntOffset;
    fixture.magic = probe.magic;
    std::vector<uint8_t> bytes = BuildPeBytes(fixture);
    bytes.resize(probe.fileSize, 0);
    if (probe.lfanew) {
        PutU32(bytes, 0x3C, *probe.lfanew);
    }
    OpenedFixture opened(bytes);
    EXPECT_EQ(opened.opened, 1);
    EXPECT_EQ(opened.image.IsPe(), probe.isPe);
    EXPECT_EQ(opened.image.Is64(), probe.is64);
    EXPECT_EQ(opened.image.FileSize(), probe.fileSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderProbe, ::testing::Values(
    ProbeCase{"DosHeaderOnly63Bytes", 0x80, 63, std::nullopt, std::nullopt, 0, 0},
    ProbeCase{"NtHeadersOneByteShort", 0x80, 0x80 + 248 - 1, std::nullopt, std::nullopt, 0, 0},
    ProbeCase{"NtHeadersWhole", 0x80, 0x80 + 248, std::nullopt, std::nullopt, 1, 0},
    // NT headers inside the DOS header: the file still needs 64 + 248 bytes.
    ProbeCase{"OverlappingHeadersShort", 0x20, 64 + 248 - 1, std::nullopt, std::nullopt, 0, 0},
    ProbeCase{"OverlappingHeadersWhole", 0x20, 64 + 248, std::nullopt, std::nullopt, 1, 0},
    // An offset near 4 GiB must not wrap the size check around.
    ProbeCase{"NtOffsetNear4GiB", 0x80, 0x200, std::nullopt, 0xFFFFFFF0u, 0, 0},
    ProbeCase{"NtOffsetPastFile", 0x80, 0x400, std::nullopt, 0x1000u, 0, 0},
    ProbeCase{"Pe32PlusMagic", 0x80, 0x200, uint16_t{0x20B}, std::nullopt, 1, 1},
    ProbeCase{"UnknownMagicIsPe32", 0x80, 0x200, uint16_t{0x107}, std::nullopt, 1, 0}),
    [](const ::testing::TestParamInfo<ProbeCase>& param) { return std::string(param.param.name); });

TEST(PeImageOpen, NeedsBothSignatures) {
    PeFixture fixture;
    std::vector<uint8_t> badDos = BuildPeBytes(fixture);
    badDos[1] = 'X';
    std::vector<uint8_t> badNt = BuildPeBytes(fixture);
    badNt[fixture.ntOffset + 1] = 'X';
    for (const std::vector<uint8_t>& bytes : {badDos, badNt}) {
        OpenedFixture opened(bytes);
        EXPECT_EQ(opened.opened, 1);
        EXPECT_EQ(opened.image.IsPe(), 0);
    }
}

TEST(PeImageOpen, ReadsPe32PlusWithItsLongerOptionalHeader) {
    OpenedFixture opened(BuildPeBytes(PlainFixture(true)));
    ASSERT_EQ(opened.image.IsPe(), 1);
    EXPECT_EQ(opened.image.Is64(), 1);
    EXPECT_EQ(opened.image.BuildSectionMap(), 1);
    EXPECT_EQ(opened.image.ImageBase64(), 0x140000000u);
    EXPECT_EQ(opened.image.ImageBase32(), 0u);
}

TEST(PeImageOpen, CloseReleasesTheViewButKeepsTheMaps) {
    PeFixture fixture = PlainFixture(false);
    AddRelocationSection(fixture, RelocationBlock(0x1000, {0x3010}));
    OpenedFixture opened(BuildPeBytes(fixture));
    PeImage& image = opened.image;
    ASSERT_EQ(image.BuildSectionMap(), 1);
    ASSERT_EQ(image.BuildRelocationSet(), 1);
    const std::wstring path = image.Path();

    image.Close();
    EXPECT_EQ(image.IsPe(), 0);
    EXPECT_EQ(image.Is64(), 0);
    EXPECT_EQ(image.View(), nullptr);
    EXPECT_EQ(image.FileSize(), 0u);
    EXPECT_EQ(image.Path(), path);
    EXPECT_EQ(image.Sections().size(), 3u);
    EXPECT_EQ(image.IsRelocatedRva(0x1010), 1);
    EXPECT_EQ(image.ImageBase32(), 0x400000u);
    // Without a view nothing is built or translated any more.
    EXPECT_EQ(image.BuildSectionMap(), 0);
    EXPECT_EQ(image.RvaToOffset(0x1010), 0u);
}

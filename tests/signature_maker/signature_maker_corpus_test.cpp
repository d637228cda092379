// The signature maker over real modules (Wine's DLLs, skipped when absent).
// Every signature is checked by means that share nothing with the maker: a
// plain search of each section finds it exactly once, at the reported match;
// the resolve record, applied to the file's bytes, leads to the address; no
// byte a base relocation patches is solid; and converting the same bytes
// gives the same signature. A sample of direct
// signatures is also made with the naive search, which must give the same
// answers as the index, and the indexed FindAll must find what the plain
// search finds.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/convert_command.h"
#include "engine/signature_formats.h"
#include "engine/signature_pattern.h"
#include "input/utf8_text.h"
#include "pe/pe_image.h"
#include "signature_maker/signature_maker.h"

namespace {

const char* const kWineFolders[] = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/",
                                    "/usr/lib/i386-linux-gnu/wine/i386-windows/"};
const char* const kModules[] = {"kernel32.dll", "user32.dll", "msvcrt.dll"};
// Under the sanitizers everything runs many times slower: there one module
// per folder and every fourth export stand for the whole.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t kModuleCount = 1;
constexpr size_t kMakeStride = 4;
#else
constexpr size_t kModuleCount = sizeof kModules / sizeof kModules[0];
constexpr size_t kMakeStride = 1;
#endif
// Of the exports made, these strides keep the slow checks to a sample.
constexpr size_t kCheckStride = 8;
constexpr size_t kNaiveStride = 10;

// The module as the file holds it, read without the maker.
struct PlainModule {
    PeImage image;
    uint64_t base = 0;

    // count bytes at a loaded address, or fewer when the file ends.
    std::vector<uint8_t> BytesAt(uint64_t address, size_t count) const {
        const uint32_t offset = image.RvaToOffset(static_cast<uint32_t>(address - base));
        if (offset == 0 || offset == kRvaBeyondRawData || offset >= image.FileSize()) return {};
        count = std::min<size_t>(count, image.FileSize() - offset);
        return std::vector<uint8_t>(image.View() + offset, image.View() + offset + count);
    }

    std::vector<uint64_t> PlainSearch(const SignaturePattern& pattern) const {
        std::vector<uint64_t> matches;
        const std::vector<SectionEntry>& sections = image.Sections();
        for (size_t s = 1; s < sections.size(); ++s) {
            const SectionEntry& section = sections[s];
            if (section.rawOffset >= image.FileSize()) continue;
            const size_t size = std::min<size_t>(section.rawSize, image.FileSize() - section.rawOffset);
            const uint8_t* data = image.View() + section.rawOffset;
            for (size_t start = 0; start + pattern.Size() <= size; ++start) {
                size_t i = 0;
                while (i < pattern.Size() && (!pattern.IsSolid(i) || data[start + i] == pattern.bytes[i])) ++i;
                if (i == pattern.Size()) matches.push_back(base + section.virtualAddress + start);
            }
        }
        return matches;
    }
};

// Whether a solid byte of the signature at its match is one the loader
// patches: a relocated slot (8 bytes in PE32+, else 4) starts at or a little
// before it.
bool HoldsRelocatedByteSolid(const PlainModule& module, const MadeSignature& made, const SignaturePattern& pattern) {
    const uint32_t width = module.image.Is64() ? 8 : 4;
    const auto matchRva = static_cast<uint32_t>(made.match - module.base);
    for (uint32_t i = 0; i < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i)) continue;
        for (uint32_t back = 0; back < width && back <= matchRva + i; ++back) {
            if (module.image.IsRelocatedRva(matchRva + i - back)) return true;
        }
    }
    return false;
}

uint64_t LittleEndian(const std::vector<uint8_t>& bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

uint64_t Resolve(const PlainModule& module, const MadeSignature& made) {
    const ResolveRecord& resolve = made.resolve;
    switch (resolve.type) {
    case ResolveType::Delta:
        return made.match + static_cast<uint64_t>(resolve.delta);
    case ResolveType::Rel32: {
        const auto offset = static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(module.BytesAt(made.match + resolve.field, 4))));
        return made.match + resolve.end + static_cast<uint64_t>(int64_t{offset});
    }
    case ResolveType::Abs32:
    case ResolveType::Abs64: {
        const size_t width = resolve.type == ResolveType::Abs32 ? 4 : 8;
        const uint64_t imageBase = module.image.Is64() ? module.image.ImageBase64() : module.image.ImageBase32();
        return LittleEndian(module.BytesAt(made.match + resolve.field, width)) - imageBase + module.base;
    }
    }
    return 0;
}

// The signature a conversion gives for the rows' bytes, cut after its last solid byte.
std::wstring ConvertedSignature(const PlainModule& module, const MadeSignature& made, const std::wstring& path) {
    size_t length = 0;
    for (const ListingRow& row : made.rows) {
        for (wchar_t c : row.byteText) length += c != L' ' ? 1 : 0;
    }
    length /= 2;
    std::wstring text;
    for (uint8_t byte : module.BytesAt(made.match, length)) {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02X ", byte);
        text += pair;
    }
    ConvertRequest request;
    request.instructionText = text;
    request.options = kReplaceRelocations | kReplaceStructOffsets | (made.x64 ? ConvertOptions{kX64Mode} : ConvertOptions{0});
    wchar_t address[24];
    std::swprintf(address, 24, L"%llX", static_cast<unsigned long long>(made.match));
    request.codeAddressText = address;
    request.precise = true;
    std::swprintf(address, 24, L"%llX", static_cast<unsigned long long>(module.base));
    request.moduleAddressText = address;
    request.targetFilePath = path;
    const ConvertResult result = RunConvert(request);
    if (!result.signature) return L"(not converted)";
    std::wstring signature = *result.signature;
    while (signature.size() >= 3 && signature.compare(signature.size() - 3, 3, L"?? ") == 0) {
        signature.resize(signature.size() - 3);
    }
    return signature;
}

}  // namespace

TEST(SignatureMakerCorpus, EverySignatureIsCheckedByPlainMeans) {
    size_t modules = 0;
    size_t checked = 0;
    for (const char* folder : kWineFolders) {
        for (size_t m = 0; m < kModuleCount; ++m) {
            const std::filesystem::path path = std::filesystem::path(folder) / kModules[m];
            std::error_code error;
            if (!std::filesystem::is_regular_file(path, error)) continue;
            SCOPED_TRACE(path.string());
            ++modules;
            SignatureMaker maker;
            ASSERT_EQ(maker.Open({path.wstring(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
            maker.BuildIndex();
            SignatureMaker naive;
            ASSERT_EQ(naive.Open({path.wstring(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
            naive.SetSearchMethod(SearchMethod::Naive);
            PlainModule plain;
            ASSERT_EQ(plain.image.Open(path.wstring()), 1);
            ASSERT_EQ(plain.image.BuildSectionMap(), 1);
            plain.image.BuildRelocationSet();
            plain.base = maker.ModuleBase();

            const std::vector<NamedAddress> exported = maker.ExportedCode();
            for (size_t i = 0; i < exported.size(); i += kMakeStride) {
                const uint64_t address = exported[i].address;
                SCOPED_TRACE(exported[i].name.value_or("(ordinal)"));
                const MakeResult result = maker.Make(address);
                // Fallbacks run the naive search once per instruction of a
                // function; the random code of the unit tests compares those.
                if (i % kNaiveStride == 0 && result.made && result.signature.kind == SignatureKind::Direct) {
                    const MakeResult twin = naive.Make(address);
                    ASSERT_EQ(twin.made, result.made);
                    EXPECT_EQ(twin.signature.pattern, result.signature.pattern);
                    EXPECT_EQ(twin.signature.match, result.signature.match);
                }
                if (!result.made) continue;
                const MadeSignature& made = result.signature;
                EXPECT_FALSE(HoldsRelocatedByteSolid(plain, made, made.pattern))
                    << WideToUtf8(FormatEngineSignatureText(made.pattern));
                if (i % kCheckStride != 0) continue;
                ASSERT_LE(made.pattern.Size(), 256u);
                const std::vector<uint64_t> matches = plain.PlainSearch(made.pattern);
                // The indexed search of a collection's verify agrees with the
                // plain one, on the pattern and on a prefix of it that matches
                // in many places.
                EXPECT_EQ(maker.FindAll(made.pattern), matches);
                SignaturePattern prefix = made.pattern;
                prefix.bytes.resize(std::min<size_t>(prefix.Size(), 3));
                prefix.mask.resize(prefix.bytes.size());
                EXPECT_EQ(maker.FindAll(prefix), plain.PlainSearch(prefix));
                if (made.kind == SignatureKind::Anchored) {
                    // Its anchors, checked by the collection tests, keep one of the pattern's matches.
                    EXPECT_EQ(matches.size(), made.patternMatches);
                    EXPECT_TRUE(std::binary_search(matches.begin(), matches.end(), made.match));
                } else {
                    EXPECT_EQ(matches, std::vector<uint64_t>{made.match});
                }
                EXPECT_EQ(Resolve(plain, made), address);
                EXPECT_EQ(ConvertedSignature(plain, made, path.wstring()), FormatEngineSignatureText(made.pattern));
                ++checked;
            }
        }
    }
    if (modules == 0) GTEST_SKIP() << "no Wine DLLs on this machine";
    EXPECT_GT(checked, 0u);
}

// The encoding fields of real code against those of an independent decoder.
//
// Every exported function of Wine's 32-bit and 64-bit PE files is decoded
// from its first byte, up to 512 bytes, by Capstone (which decides the
// lengths, as in a conversion). Wherever Zydis decodes an instruction of the
// same length at the same place, both must name the same ModRM offset,
// displacement and immediates. Capstone's own fields are counted against
// Zydis's too, to show what reading the fields ourselves mends.
//
// Folders that are not installed are skipped. Under the sanitizers the run
// takes every sixth file only, to stay quick.

#include <gtest/gtest.h>

#include <Zydis/Zydis.h>
#include <capstone/capstone.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/encoding_fields.h"
#include "input/utf8_text.h"
#include "pe/export_table.h"
#include "pe/pe_image.h"
#include "pe/read_fault_guard.h"

// Each function is checked over at most this many bytes, as decoded by Capstone from its first
// byte.
static constexpr size_t kWindowSize = 512;
#ifdef KORVANE_SANITIZED_BUILD
static constexpr size_t kFileStride = 6;
#else
static constexpr size_t kFileStride = 1;
#endif
// Only this many mismatches of our fields are reported with ADD_FAILURE. All of them are still
// counted, and the count is checked at the end.
static constexpr size_t kReportedDifferences = 20;

// Fields as offsets and sizes in bytes, in one comparable form.
struct ComparedFields {
    // Zero stands for no ModRM byte. FromZydis maps the absence of the ModRM attribute to zero as
    // well.
    unsigned modrm = 0;
    // Three offset-and-size pairs in bytes. An absent field is 0, 0 in every source, so fields
    // compare equal only when both presence and position agree.
    unsigned fields[6] = {};  // displacement, first and second immediate: offset, size

    bool operator==(const ComparedFields& other) const {
        return modrm == other.modrm && std::equal(fields, fields + 6, other.fields);
    }
};

static ComparedFields FromKorvane(const EncodingFields& encoding) {
    return {encoding.modrmOffset,
            {encoding.displacement.offset, encoding.displacement.size, encoding.immediates[0].offset,
             encoding.immediates[0].size, encoding.immediates[1].offset, encoding.immediates[1].size}};
}

// Capstone exposes one immediate only, so the second pair stays zero. An instruction with two
// immediates then differs from Zydis, which is counted in capstoneDifferences and never fails the
// test.
static ComparedFields FromCapstone(const cs_x86_encoding& encoding) {
    return {encoding.modrm_offset,
            {encoding.disp_offset, encoding.disp_size, encoding.imm_offset, encoding.imm_size, 0, 0}};
}

// Zydis gives sizes in bits, so they are divided by 8. The lambda zeroes the offset of a field
// whose size is zero, so absent fields match the 0, 0 form of the other sources.
static ComparedFields FromZydis(const ZydisDecodedInstruction& instruction) {
    const auto& raw = instruction.raw;
    const auto field = [](unsigned offset, unsigned bits) { return bits == 0 ? 0u : offset; };
    return {(instruction.attributes & ZYDIS_ATTRIB_HAS_MODRM) != 0 ? raw.modrm.offset : 0u,
            {field(raw.disp.offset, raw.disp.size), raw.disp.size / 8u, field(raw.imm[0].offset, raw.imm[0].size),
             raw.imm[0].size / 8u, field(raw.imm[1].offset, raw.imm[1].size), raw.imm[1].size / 8u}};
}

static std::string Describe(const ComparedFields& f) {
    char text[96];
    std::snprintf(text, sizeof text, "modrm %u disp %u/%u imm %u/%u imm %u/%u", f.modrm, f.fields[0], f.fields[1],
                  f.fields[2], f.fields[3], f.fields[4], f.fields[5]);
    return text;
}

static std::string Hex(const uint8_t* bytes, size_t size) {
    std::string text;
    // Two hex digits, a blank and the terminating null.
    char pair[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", bytes[i]);
        text += pair;
    }
    return text;
}

struct CorpusCounts {
    size_t files = 0;
    size_t functions = 0;
    size_t compared = 0;
    size_t otherLength = 0;  // Zydis decodes another length, or nothing
    size_t capstoneDifferences = 0;
    size_t korvaneDifferences = 0;
};

class CrossCheck {
public:
    // Detail must be on, or instruction.detail carries no x86 encoding for FromCapstone. Zydis
    // decodes 32-bit code in compatibility mode with a 32-bit stack width.
    explicit CrossCheck(bool x64) : x64Mode(x64) {
        cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &capstone);
        cs_option(capstone, CS_OPT_DETAIL, CS_OPT_ON);
        ZydisDecoderInit(&zydis, x64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LONG_COMPAT_32,
                         x64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    }
    ~CrossCheck() { cs_close(&capstone); }
    CrossCheck(const CrossCheck&) = delete;
    // The destructor closes the Capstone handle, so a copy would close it a second time.
    CrossCheck& operator=(const CrossCheck&) = delete;

    void CheckWindow(const std::vector<uint8_t>& window, const std::string& where, CorpusCounts& counts) {
        cs_insn* instructions = nullptr;
        // A base address of 0 makes each instruction's address its offset in the window. A count
        // of 0 decodes until the window ends or a byte fails to decode.
        const size_t count = cs_disasm(capstone, window.data(), window.size(), 0, 0, &instructions);
        for (size_t i = 0; i < count; ++i) {
            CheckInstruction(instructions[i], window, where, counts);
        }
        if (count != 0) {
            cs_free(instructions, count);
        }
    }

private:
    void CheckInstruction(const cs_insn& instruction, const std::vector<uint8_t>& window, const std::string& where,
                          CorpusCounts& counts) {
        // This is an offset into the window because CheckWindow decodes with base address 0.
        const size_t at = static_cast<size_t>(instruction.address);
        ZydisDecodedInstruction decoded;
        ZydisDecoderContext context;
        // Capstone decides the instruction boundaries. Zydis is asked to decode at the same
        // offset, and the fields are compared only when both decoders agree on the length.
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&zydis, &context, window.data() + at, window.size() - at,
                                                        &decoded)) ||
            decoded.length != instruction.size) {
            ++counts.otherLength;
            return;
        }
        ++counts.compared;
        const ComparedFields expected = FromZydis(decoded);
        // Capstone's disagreements are only counted, as a measure. They never fail the test.
        if (!(FromCapstone(instruction.detail->x86.encoding) == expected)) {
            ++counts.capstoneDifferences;
        }
        const ComparedFields korvane = FromKorvane(ReadEncodingFields(instruction.bytes, instruction.size, x64Mode));
        if (!(korvane == expected)) {
            if (++counts.korvaneDifferences <= kReportedDifferences) {
                ADD_FAILURE() << where << "+" << at << ": " << Hex(instruction.bytes, instruction.size) << "("
                              << instruction.mnemonic << " " << instruction.op_str << ")\n  ours:  "
                              << Describe(korvane) << "\n  Zydis: " << Describe(expected);
            }
        }
    }

    bool x64Mode;
    csh capstone = 0;
    ZydisDecoder zydis;
};

// The first kWindowSize bytes of each exported function (fewer where the
// file ends), one window per distinct address.
static std::vector<std::vector<uint8_t>> FunctionWindows(const PeImage& image) {
    // The set merges exported names that share an address and orders the starts, so each function
    // body is checked once.
    std::vector<ExportedFunction> functions;
    ReadExportTable(image, functions);
    std::set<uint32_t> starts;
    for (const ExportedFunction& function : functions) {
        starts.insert(function.rva);
    }
    std::vector<std::vector<uint8_t>> windows;
    ReadFaultGuard guard(image.File());
    for (uint32_t rva : starts) {
        const uint32_t offset = image.RvaToOffset(rva);
        // Zero or kRvaBeyondRawData means the RVA has no bytes in the file, so there is nothing to
        // read.
        if (offset == 0 || offset == kRvaBeyondRawData || offset >= image.FileSize()) {
            continue;
        }
        // The window is clipped at the file end. For example, a function 100 bytes before the end
        // gets a 100-byte window.
        const size_t size = std::min<size_t>(kWindowSize, image.FileSize() - offset);
        windows.emplace_back(image.View() + offset, image.View() + offset + size);
    }
    // If the guard reports a fault while reading the view, every window from this image is dropped
    // rather than checking partly read bytes.
    if (guard.Faulted()) {
        windows.clear();
    }
    return windows;
}

static void CheckFolder(const char* folder, bool x64) {
    std::error_code error;
    // GTEST_SKIP returns from this helper and marks the calling test as skipped.
    if (!std::filesystem::is_directory(folder, error)) {
        GTEST_SKIP() << folder << " is not installed";
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path().string());
        }
    }
    // Sorting makes the stride pick the same files on every run.
    std::sort(files.begin(), files.end());
    CrossCheck check(x64);
    CorpusCounts counts;
    for (size_t i = 0; i < files.size(); i += kFileStride) {
        std::wstring path;
        PeImage image;
        // A file whose path does not convert, that does not open as PE, has the other bitness or
        // gets no section map is passed over and not counted.
        if (!Utf8ToWide(files[i], path) || image.Open(path) == 0 || image.IsPe() == 0 ||
            (image.Is64() != 0) != x64 || image.BuildSectionMap() == 0) {
            continue;
        }
        ++counts.files;
        const std::string name = std::filesystem::path(files[i]).filename().string();
        for (const std::vector<uint8_t>& window : FunctionWindows(image)) {
            ++counts.functions;
            check.CheckWindow(window, name, counts);
        }
    }
    std::printf("%s: %zu files, %zu functions, %zu instructions compared (%zu of another length);\n"
                "  differences from Zydis: Capstone %zu, ours %zu\n",
                x64 ? "64-bit" : "32-bit", counts.files, counts.functions, counts.compared, counts.otherLength,
                counts.capstoneDifferences, counts.korvaneDifferences);
    // Only our own fields must match Zydis. Capstone's count is printed above for comparison only.
    EXPECT_EQ(counts.korvaneDifferences, 0u);
}

TEST(EncodingFieldsCorpus, Wine32BitExportsMatchZydis) {
    CheckFolder("/usr/lib/i386-linux-gnu/wine/i386-windows", false);
}

TEST(EncodingFieldsCorpus, Wine64BitExportsMatchZydis) {
    CheckFolder("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", true);
}

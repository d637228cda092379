#include "engine/pattern_builder.h"

#include "engine/decoder_memory.h"
#include "engine/signature_formats.h"
#include "engine/wildcard_rules.h"

// Owns the decoder handle of one build, so that every way out of Build
// closes it.
class DecoderHandle {
public:
    explicit DecoderHandle(bool x64) {
        opened = cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle) == CS_ERR_OK;
    }
    ~DecoderHandle() {
        if (opened) {
            cs_close(&handle);
        }
    }
    DecoderHandle(const DecoderHandle&) = delete;
    DecoderHandle& operator=(const DecoderHandle&) = delete;

    bool IsOpen() const { return opened; }
    csh Get() const { return handle; }

private:
    csh handle = 0;
    bool opened = false;
};

PatternBuilder::PatternBuilder() { InstallDecoderMemoryFunctions(); }

// One instruction record with its detail, reused for every instruction of a
// build: decoding the buffer one instruction at a time keeps the decoder's
// memory constant (a record and its detail take some 2 KB) however long the
// buffer is, where one call over the whole buffer holds them all at once.
class InstructionRecord {
public:
    explicit InstructionRecord(const DecoderHandle& decoder) : record(cs_malloc(decoder.Get())) {}
    ~InstructionRecord() {
        if (record != nullptr) {
            cs_free(record, 1);
        }
    }
    InstructionRecord(const InstructionRecord&) = delete;
    InstructionRecord& operator=(const InstructionRecord&) = delete;

    cs_insn* Get() const { return record; }

private:
    cs_insn* record;
};

int PatternBuilder::Build(const uint8_t* code, uint32_t length, ConvertOptions options,
                          uint64_t address) {
    return Decode(code, length, options, address, nullptr);
}

int PatternBuilder::Build(const uint8_t* code, uint32_t length, ConvertOptions options,
                          uint64_t address, RowSink& sink) {
    return Decode(code, length, options, address, &sink);
}

int PatternBuilder::Decode(const uint8_t* code, uint32_t length, ConvertOptions options,
                           uint64_t address, RowSink* sink) {
    Reset();
    if (attached) {
        options = PreparePreciseMode(options);
    }
    x64Mode = static_cast<int32_t>(options & kX64Mode);

    DecoderHandle decoder(x64Mode != 0);
    if (!decoder.IsOpen()) {
        return 0;
    }
    cs_option(decoder.Get(), CS_OPT_DETAIL, CS_OPT_ON);
    const InstructionRecord instruction(decoder);
    if (instruction.Get() == nullptr) {
        return 0;
    }

    // Stops, like one call over the whole buffer would, at the end or at the
    // first byte that starts no valid instruction.
    const uint8_t* next = code;
    size_t remaining = length;
    uint64_t nextAddress = address;
    bool decoded = false;
    while (cs_disasm_iter(decoder.Get(), &next, &remaining, &nextAddress, instruction.Get())) {
        if (sink == nullptr) {
            if (!decoded) {
                pattern.bytes.reserve(length);
                pattern.mask.reserve(length);
            }
            ProcessInstruction(*instruction.Get(), options);
        } else {
            if (!decoded) {
                sink->Begin(x64Mode != 0);
            }
            sink->Add(MakeRow(*instruction.Get(), options), share);
        }
        decoded = true;
    }
    return decoded ? 1 : 0;
}

int PatternBuilder::AttachModule(const std::wstring& path, uint64_t base) {
    attached = true;
    moduleBase = base;
    relocationsRead = false;
    const int opened = peImage.Open(path);
    elfAttached = opened != 0 && !peImage.IsPe() && elfImage.Open(path).empty();
    return opened;
}

// Reads the module's relocations once. A 32-bit module, or a file that is
// neither a PE nor an ELF module, forces 32-bit decoding: the relocation
// verdicts only speak of 32-bit code.
ConvertOptions PatternBuilder::PreparePreciseMode(ConvertOptions options) {
    if (!relocationsRead) {
        if (elfAttached) {
            relocations = RelocationFacts::Of(elfImage);
        } else {
            peImage.BuildSectionMap();
            peImage.BuildRelocationSet();
            relocations = RelocationFacts::Of(peImage);
        }
        relocationsRead = true;
    }
    if (elfAttached ? !elfImage.Is64() : !peImage.Is64()) {
        options &= ~static_cast<ConvertOptions>(kX64Mode);
    }
    return options;
}

void PatternBuilder::Reset() {
    rows.clear();
    pattern = SignaturePattern();
}

std::wstring PatternBuilder::Signature() const { return FormatEngineSignatureText(pattern); }

void PatternBuilder::ProcessInstruction(const cs_insn& instruction, ConvertOptions options) {
    // The row is filled where it will stay rather than built aside and copied.
    MakeRow(instruction, options).AssignTo(rows.emplace_back());
    share.AppendTo(pattern);
}

InstructionRow PatternBuilder::MakeRow(const cs_insn& instruction, ConvertOptions options) {
    const EncodingFields fields = ReadEncodingFields(instruction.bytes, instruction.size, x64Mode != 0);
    ApplyWildcardRules(instruction, fields, options, moduleBase, attached ? &relocations : nullptr, share);
    return InstructionRow(instruction, fields, x64Mode != 0);
}

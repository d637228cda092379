#include "signature_maker/signature_maker.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "engine/encoding_fields.h"
#include "engine/little_endian.h"
#include "engine/hex_text.h"
#include "engine/operand_tests.h"
#include "input/utf8_text.h"
#include "pe/export_table.h"
#include "pe/function_table.h"
#include "pe/open_problem.h"
#include "pe/pe_image.h"
#include "signature_maker/byte_pair_index.h"
#include "signature_maker/code_decoder.h"
#include "signature_maker/instruction_run.h"
#include "signature_maker/near_match_search.h"
#include "signature_maker/reference_index.h"
#include "signature_maker/search_space.h"
#include "signature_maker/unique_prefix_search.h"

namespace {

// Enough to reach a referring instruction's start from its address field:
// prefixes, REX, a three-byte opcode, ModRM and SIB.
constexpr size_t kMaxFieldOffset = 14;
// A data address used all over the module has many referring instructions;
// a few dozen are plenty to find a short signature among them.
constexpr size_t kMaxReferrers = 64;
// A referring instruction is often common with what follows it (call, add
// esp, ret); a few instructions of the same function before it give the
// context. Further back than this the decode of the bytes grows doubtful.
constexpr size_t kMaxLeadBytes = 32;

// A signature must differ from every other place of the module in at least
// two solid bytes. Measured on two consecutive releases of a large DLL, this
// left 3 instead of 35 signatures ambiguous in the newer one and none instead
// of one matching the wrong function, at the cost of a few that could not get
// the margin inside their function; allowing two mismatches did no better,
// and a floor on the count of solid bytes added nothing on top of it.
constexpr size_t kNearMismatches = 1;

std::string AddressName(uint64_t address, bool x64) {
    return WideToUtf8(FormatAddressText(address, x64 || address > 0xFFFFFFFFu));
}

std::wstring SignatureText(const SignaturePattern& pattern) {
    std::wstring text;
    std::wstring byteText;
    text.reserve(3 * pattern.Size());
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (pattern.IsSolid(i)) {
            FormatByteText(&pattern.bytes[i], 1, byteText);
            text += byteText;
        } else {
            text += L"?? ";
        }
    }
    return text;
}

// Where a reference signature starts: at an instruction that refers to the
// address, or a few instructions before it in the same function.
struct Referrer {
    size_t start = 0;
    ResolveRecord resolve;
    size_t leadInstructions = 0;  // instructions before the referring one, which the signature must cover
};

}  // namespace

struct SignatureMaker::Module {
    PeImage image;
    SearchSpace space;
    BytePairIndex index;
    ReferenceIndex references;
    std::vector<FunctionRange> functions;
    std::vector<size_t> functionStarts;  // positions of .pdata ranges and exports, sorted
    uint64_t moduleBase = 0;
    bool x64 = false;
    std::unique_ptr<CodeDecoder> decoder;

    void CollectFunctionStarts();

    // The end of the .pdata range that holds position, else the next known
    // function start after it.
    FunctionBound BoundOf(size_t position) const {
        const uint64_t rva = space.AddressOf(position) - moduleBase;
        const FunctionRange* function =
            rva <= 0xFFFFFFFFu ? FindFunction(functions, static_cast<uint32_t>(rva)) : nullptr;
        if (function != nullptr) return {position + (function->end - static_cast<uint32_t>(rva)), true};
        auto next = std::upper_bound(functionStarts.begin(), functionStarts.end(), position);
        if (next == functionStarts.end()) return {};
        return {*next, false};
    }

    InstructionRun RunFrom(size_t position, bool crossFunctions) const {
        return InstructionRun(*decoder, space, position, BoundOf(position), crossFunctions);
    }

    std::optional<size_t> InstructionStartAt(size_t position) const;
    // The instruction starts of the .pdata function that holds position,
    // when there is one.
    const std::vector<size_t>* FunctionInstructionStarts(size_t position) const;
    // The instruction starts before position, nearest first, no further back
    // than kMaxLeadBytes, that lead to position in the same function.
    std::vector<size_t> LeadStarts(size_t position) const;
    // The instruction starts of the .pdata functions decoded so far, by the
    // function's first position: many referring instructions may lie in one.
    mutable std::unordered_map<size_t, std::vector<size_t>> functionBoundaries;
    std::vector<Referrer> ReferrersAt(const ReferenceSite& site, uint64_t address) const;
    MadeSignature Describe(InstructionRun& run, size_t first, const UniquePrefix& prefix) const;
    UniquePrefix StandApart(InstructionRun& run, size_t first, const UniquePrefix& unique, size_t maxLength,
                            SearchMethod method) const;
};

// Grows a unique prefix, within its run and the limit, until no other place
// comes near it; not found when the run or the limit ends first.
UniquePrefix SignatureMaker::Module::StandApart(InstructionRun& run, size_t first, const UniquePrefix& unique,
                                                size_t maxLength, SearchMethod method) const {
    const size_t own = run.Position() + run.Start(first);
    for (size_t count = unique.instructionCount;; ++count) {
        if (!run.Reach(first + count)) return {};
        const SignaturePattern pattern = PrefixPattern(run, first, count);
        if (pattern.Size() > maxLength) return {false, 0, 0, true};
        const bool near = method == SearchMethod::Naive
                              ? HasNearMatchPlain(space, pattern, own, kNearMismatches)
                              : HasNearMatch(space, method == SearchMethod::Narrowing ? &index : nullptr, pattern,
                                             own, kNearMismatches);
        if (!near) return {true, count, pattern.Size()};
    }
}

void SignatureMaker::Module::CollectFunctionStarts() {
    auto add = [&](uint64_t address) {
        const std::optional<size_t> position = space.PositionOf(address);
        if (position) functionStarts.push_back(*position);
    };
    for (const FunctionRange& function : functions) add(moduleBase + function.begin);
    std::vector<ExportedFunction> exported;
    ReadExportTable(image, exported);
    for (const ExportedFunction& function : exported) add(moduleBase + function.rva);
    std::sort(functionStarts.begin(), functionStarts.end());
}

const std::vector<size_t>* SignatureMaker::Module::FunctionInstructionStarts(size_t position) const {
    const uint64_t rva = space.AddressOf(position) - moduleBase;
    const FunctionRange* function =
        rva <= 0xFFFFFFFFu ? FindFunction(functions, static_cast<uint32_t>(rva)) : nullptr;
    if (function == nullptr) return nullptr;
    const size_t begin = position - (static_cast<uint32_t>(rva) - function->begin);
    if (begin < space.RangeOf(position).start) return nullptr;
    auto cached = functionBoundaries.find(begin);
    if (cached == functionBoundaries.end()) {
        std::vector<size_t> starts;
        const size_t end = std::min(space.RangeEnd(position), begin + (function->end - function->begin));
        for (size_t start = begin; start < end;) {
            const cs_insn* decoded = decoder->Decode(space.Bytes() + start, end - start, space.AddressOf(start));
            if (decoded == nullptr) break;
            starts.push_back(start);
            start += decoded->size;
        }
        cached = functionBoundaries.emplace(begin, std::move(starts)).first;
    }
    return &cached->second;
}

// Where the instruction that holds position starts, when a .pdata range
// tells where its function starts: decoded from there, the boundaries are the
// code's own.
std::optional<size_t> SignatureMaker::Module::InstructionStartAt(size_t position) const {
    const std::vector<size_t>* starts = FunctionInstructionStarts(position);
    if (starts == nullptr) return std::nullopt;
    auto after = std::upper_bound(starts->begin(), starts->end(), position);
    if (after == starts->begin()) return std::nullopt;
    return *(after - 1);
}

std::vector<size_t> SignatureMaker::Module::LeadStarts(size_t position) const {
    std::vector<size_t> leads;
    const size_t furthest = position - std::min(kMaxLeadBytes, position - space.RangeOf(position).start);
    if (const std::vector<size_t>* starts = FunctionInstructionStarts(position)) {
        for (auto it = std::lower_bound(starts->begin(), starts->end(), position); it != starts->begin();) {
            if (*--it < furthest) break;
            leads.push_back(*it);
        }
    } else {
        // Without .pdata, decode from every byte within reach: each decode
        // that lands on position is a chain of starts. A start is trusted
        // only when every chain that begins at or before it passes through
        // it, since x86 decodes from the wrong byte fall into step with the
        // code's own within an instruction or two.
        std::vector<std::vector<size_t>> chains;  // furthest first
        for (size_t from = furthest; from < position; ++from) {
            std::vector<size_t> chain;
            size_t at = from;
            while (at < position) {
                const cs_insn* decoded = decoder->Decode(space.Bytes() + at, position - at, space.AddressOf(at));
                if (decoded == nullptr) break;
                chain.push_back(at);
                at += decoded->size;
            }
            if (at == position) chains.push_back(std::move(chain));
        }
        if (chains.empty()) return leads;
        std::vector<size_t> candidates;
        for (const std::vector<size_t>& chain : chains) candidates.insert(candidates.end(), chain.begin(), chain.end());
        std::sort(candidates.begin(), candidates.end(), std::greater<>());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (size_t start : candidates) {
            const bool agreed = std::all_of(chains.begin(), chains.end(), [&](const std::vector<size_t>& chain) {
                return chain.front() > start || std::binary_search(chain.begin(), chain.end(), start);
            });
            if (agreed) leads.push_back(start);
        }
    }
    // Only starts whose run reaches position without leaving the function.
    std::vector<size_t> reaching;
    for (size_t lead : leads) {
        InstructionRun run = RunFrom(lead, false);
        size_t count = 0;
        while (run.Reach(count + 1) && run.Position() + run.Start(count) < position) ++count;
        if (run.Count() > count && run.Position() + run.Start(count) == position) reaching.push_back(lead);
        else break;
    }
    return reaching;
}

std::vector<Referrer> SignatureMaker::Module::ReferrersAt(const ReferenceSite& site, uint64_t address) const {
    std::vector<Referrer> referrers;
    const size_t rangeStart = space.RangeOf(site.position).start;
    const size_t rangeEnd = space.RangeEnd(site.position);
    auto decodeAt = [&](size_t start) {
        return decoder->Decode(space.Bytes() + start, rangeEnd - start, space.AddressOf(start));
    };
    const std::optional<size_t> knownStart = InstructionStartAt(site.position);
    if (site.kind == ReferenceKind::Relative) {
        if (knownStart && *knownStart != site.position) return referrers;
        const cs_insn* decoded = decodeAt(site.position);
        if (decoded == nullptr) return referrers;
        const EncodingFields fields = ReadEncodingFields(decoded->bytes, decoded->size, x64);
        if ((IsCallRel32(*decoded, fields) || IsJumpRel32(*decoded, fields)) &&
            static_cast<uint64_t>(decoded->detail->x86.operands[0].imm) == address) {
            referrers.push_back({site.position, {ResolveType::Rel32, 0, fields.immediates[0].offset, decoded->size}});
        }
        return referrers;
    }
    // Without a known boundary the field may sit in several valid decodes (a
    // REX byte or a prefix left off, or bytes of the instruction before taken
    // in): each is a candidate, furthest back first, so that among equally
    // short signatures the longest decode wins.
    const size_t width = site.kind == ReferenceKind::Absolute && x64 ? 8 : 4;
    for (size_t back = std::min(kMaxFieldOffset, site.position - rangeStart); back >= 1; --back) {
        const size_t start = site.position - back;
        if (knownStart && *knownStart != start) continue;
        const cs_insn* decoded = decodeAt(start);
        if (decoded == nullptr || decoded->size < back + width) continue;
        const EncodingFields fields = ReadEncodingFields(decoded->bytes, decoded->size, x64);
        if (site.kind == ReferenceKind::RipRelative) {
            // The site is the ModRM byte of [rip + disp32]; the displacement follows it.
            const bool field = fields.modrmOffset == back && fields.displacement.offset == back + 1 &&
                               fields.displacement.size == 4;
            const uint64_t end = space.AddressOf(start) + decoded->size;
            if (field && end + static_cast<uint64_t>(int64_t{ReadSignedLittleEndian32(decoded->bytes + back + 1)}) == address) {
                referrers.push_back({start, {ResolveType::Rel32, 0, fields.displacement.offset, decoded->size}});
            }
            continue;
        }
        const bool displacement = fields.displacement.offset == back && fields.displacement.size == width;
        const bool immediate = fields.immediates[0].offset == back && fields.immediates[0].size == width;
        if (displacement || immediate) {
            referrers.push_back(
                {start, {width == 8 ? ResolveType::Abs64 : ResolveType::Abs32, 0, static_cast<uint32_t>(back), 0}});
        }
    }
    return referrers;
}

MadeSignature SignatureMaker::Module::Describe(InstructionRun& run, size_t first, const UniquePrefix& prefix) const {
    MadeSignature made;
    made.x64 = x64;
    const size_t start = run.Position() + run.Start(first);
    made.match = space.AddressOf(start);
    for (size_t i = first; i < first + prefix.instructionCount; ++i) {
        const size_t position = run.Position() + run.Start(i);
        ListingRow& row = made.rows.emplace_back();
        std::wstring share;
        decoder->DescribeInstruction(space.Bytes() + position, space.RangeEnd(position) - position,
                                     space.AddressOf(position), row, share);
    }
    made.signature = SignatureText(PrefixPattern(run, first, prefix.instructionCount));
    return made;
}

SignatureMaker::SignatureMaker() = default;
SignatureMaker::~SignatureMaker() = default;

std::string SignatureMaker::Open(const MakerModuleOptions& options) {
    module.reset();
    auto opened = std::make_unique<Module>();
    PeImage& image = opened->image;
    if (image.Open(options.path) == 0) {
        return "cannot open the module '" + WideToUtf8(options.path) + "': " + DescribeOpenProblem(options.path);
    }
    if (image.IsPe() == 0 || image.BuildSectionMap() == 0) return "the module file is not a PE file";
    image.BuildRelocationSet();
    opened->x64 = image.Is64() != 0;
    const uint64_t imageBase = opened->x64 ? image.ImageBase64() : image.ImageBase32();
    opened->moduleBase = options.moduleBase != 0 ? options.moduleBase : imageBase;
    if (opened->moduleBase == 0) return "the module's image base is 0: give the base it is loaded at";
    if (opened->x64) ReadFunctionTable(image, opened->functions);
    if (!opened->space.Load(image, opened->moduleBase)) return "the module file could not be read";
    opened->CollectFunctionStarts();
    opened->decoder = std::make_unique<CodeDecoder>(opened->x64, options.wildcards, opened->moduleBase, image);
    if (!opened->decoder->IsOpen()) return "the decoder cannot be opened";
    module = std::move(opened);
    return {};
}

bool SignatureMaker::IsX64() const { return module && module->x64; }

uint64_t SignatureMaker::ModuleBase() const { return module ? module->moduleBase : 0; }

void SignatureMaker::BuildIndex() {
    if (module && !module->index.Built()) module->index.Build(module->space);
}

void SignatureMaker::SetSearchMethod(SearchMethod method) { searchMethod = method; }

uint64_t SignatureMaker::DecodedInstructions() const { return module ? module->decoder->DecodedCount() : 0; }

MakeResult SignatureMaker::Make(uint64_t address, const MakeOptions& options) {
    MakeResult result;
    if (!module) {
        result.error = "no module is open";
        return result;
    }
    Module& m = *module;
    const std::optional<size_t> position = m.space.PositionOf(address);
    if (!position) {
        result.error = "address " + AddressName(address, m.x64) + " lies outside every section's raw data";
        return result;
    }
    auto made = [&](MadeSignature signature, SignatureKind kind, ResolveRecord resolve) {
        signature.kind = kind;
        signature.address = address;
        signature.resolve = resolve;
        result.made = true;
        result.signature = std::move(signature);
        return result;
    };
    // The first signature found that is merely unique: used when none stands
    // apart from its near twins, since a fragile signature still beats none.
    struct Found {
        SignatureKind kind;
        size_t position;
        size_t first;
        UniquePrefix prefix;
        ResolveRecord resolve;
    };
    std::optional<Found> merelyUnique;
    auto standApart = [&](InstructionRun& run, size_t first, const UniquePrefix& unique, size_t limit,
                          SignatureKind kind, ResolveRecord resolve) {
        if (!merelyUnique) merelyUnique = Found{kind, run.Position(), first, unique, resolve};
        return m.StandApart(run, first, unique, limit, searchMethod);
    };
    const bool code = m.space.RangeOf(*position).executable;
    // A later start can only do better when the direct search stopped at
    // the limit: a run whose whole signature matches more than once, or comes
    // near another place, has only suffixes that do too.
    bool innerPossible = false;
    if (code) {
        UniquePrefixSearch search(m.space, &m.index, searchMethod);
        InstructionRun run = m.RunFrom(*position, options.crossFunctions);
        UniquePrefix direct = search.Find(run, 0, options.maxLength);
        if (direct.found) direct = standApart(run, 0, direct, options.maxLength, SignatureKind::Direct, {});
        if (direct.found) return made(m.Describe(run, 0, direct), SignatureKind::Direct, {});
        innerPossible = direct.overLimit;
    }
    // The fallbacks search once per later instruction or referrer: the index
    // pays for itself at once.
    if (searchMethod == SearchMethod::Narrowing) BuildIndex();
    const UniquePrefixSearch search(m.space, &m.index, searchMethod);
    if (innerPossible) {
        InstructionRun run = m.RunFrom(*position, options.crossFunctions);
        size_t bestFirst = 0;
        UniquePrefix best;
        // Only strictly shorter signatures replace the best, so among equals
        // the one nearest to the address wins.
        for (size_t first = 1; run.InFunction(first) && (!best.found || best.length > 1); ++first) {
            const size_t limit = best.found ? best.length - 1 : options.maxLength;
            UniquePrefix inner = search.Find(run, first, limit);
            if (inner.found) {
                const ResolveRecord resolve{ResolveType::Delta, -static_cast<int64_t>(run.Start(first)), 0, 0};
                inner = standApart(run, first, inner, limit, SignatureKind::Inner, resolve);
            }
            if (inner.found) {
                best = inner;
                bestFirst = first;
            } else if (!inner.overLimit) {
                break;  // this start's whole run is not unique enough, and neither is any later one
            }
        }
        if (best.found) {
            const int64_t delta = -static_cast<int64_t>(run.Start(bestFirst));
            return made(m.Describe(run, bestFirst, best), SignatureKind::Inner, {ResolveType::Delta, delta, 0, 0});
        }
    }
    if (!m.references.Built()) m.references.Build(m.space, m.image, m.moduleBase, m.x64);
    std::set<size_t> tried;
    std::optional<Referrer> bestReferrer;
    UniquePrefix best;
    auto tryReferrer = [&](const Referrer& referrer) {
        InstructionRun run = m.RunFrom(referrer.start, options.crossFunctions);
        const size_t limit = best.found ? best.length - 1 : options.maxLength;
        UniquePrefix found = search.Find(run, 0, limit);
        // A signature that ends before the referring instruction does not lead to the address.
        const size_t cover = referrer.leadInstructions + 1;
        if (found.found && found.instructionCount < cover) {
            // The search may have stopped decoding before the referring instruction.
            found.found = run.Reach(cover);
            if (found.found) {
                found.instructionCount = cover;
                found.length = PrefixPattern(run, 0, cover).Size();
                found.found = found.length <= limit;
            }
        }
        if (found.found) found = standApart(run, 0, found, limit, SignatureKind::Reference, referrer.resolve);
        if (found.found) {
            best = found;
            bestReferrer = referrer;
        }
    };
    std::vector<Referrer> referrers;
    for (const ReferenceSite& site : m.references.To(address)) {
        for (const Referrer& referrer : m.ReferrersAt(site, address)) {
            if (tried.size() >= kMaxReferrers || !tried.insert(referrer.start).second) continue;
            referrers.push_back(referrer);
            tryReferrer(referrer);
        }
    }
    // Earlier starts cost a search each: tried only when no referring
    // instruction gives a signature on its own.
    const bool ownStart = bestReferrer.has_value();
    for (size_t r = 0; r < referrers.size() && !ownStart; ++r) {
        const Referrer& referrer = referrers[r];
        const std::vector<size_t> leads = m.LeadStarts(referrer.start);
        for (size_t k = 0; k < leads.size(); ++k) {
            const auto back = static_cast<uint32_t>(referrer.start - leads[k]);
            ResolveRecord resolve = referrer.resolve;
            resolve.field += back;
            if (resolve.type == ResolveType::Rel32) resolve.end += back;
            tryReferrer({leads[k], resolve, k + 1});
        }
    }
    if (bestReferrer) {
        InstructionRun run = m.RunFrom(bestReferrer->start, options.crossFunctions);
        run.Reach(best.instructionCount);
        return made(m.Describe(run, 0, best), SignatureKind::Reference, bestReferrer->resolve);
    }
    if (merelyUnique) {
        InstructionRun run = m.RunFrom(merelyUnique->position, options.crossFunctions);
        run.Reach(merelyUnique->first + merelyUnique->prefix.instructionCount);
        return made(m.Describe(run, merelyUnique->first, merelyUnique->prefix), merelyUnique->kind,
                    merelyUnique->resolve);
    }
    result.error = "no signature of at most " + std::to_string(options.maxLength) + " bytes leads to " +
                   AddressName(address, m.x64);
    return result;
}

std::vector<NamedAddress> SignatureMaker::ExportedCode() const {
    std::vector<NamedAddress> exported;
    if (!module) return exported;
    std::vector<ExportedFunction> functions;
    ReadExportTable(module->image, functions);
    for (const ExportedFunction& function : functions) {
        const uint64_t address = module->moduleBase + function.rva;
        const std::optional<size_t> position = module->space.PositionOf(address);
        if (!position || !module->space.RangeOf(*position).executable) continue;
        NamedAddress entry{address, std::nullopt};
        if (!function.name.empty()) entry.name = function.name;
        exported.push_back(std::move(entry));
    }
    return exported;
}

std::vector<uint64_t> SignatureMaker::FindAll(const SignaturePattern& pattern) const {
    std::vector<uint64_t> addresses;
    if (!module) return addresses;
    for (size_t position : module->space.Find(pattern)) addresses.push_back(module->space.AddressOf(position));
    return addresses;
}

DecodedCode SignatureMaker::DecodeAt(uint64_t address, size_t maxBytes, bool crossFunctions) const {
    DecodedCode code;
    if (!module) return code;
    code.x64 = module->x64;
    const std::optional<size_t> position = module->space.PositionOf(address);
    if (!position) return code;
    InstructionRun run = module->RunFrom(*position, crossFunctions);
    size_t count = 0;
    while (run.Reach(count + 1) && run.End(count) <= maxBytes) ++count;
    if (count == 0) return code;
    UniquePrefix all{true, count, run.End(count - 1)};
    MadeSignature described = module->Describe(run, 0, all);
    code.rows = std::move(described.rows);
    code.pattern.bytes.assign(run.Pattern().bytes.begin(), run.Pattern().bytes.begin() + static_cast<std::ptrdiff_t>(run.End(count - 1)));
    code.pattern.mask.assign(run.Pattern().mask.begin(), run.Pattern().mask.begin() + static_cast<std::ptrdiff_t>(run.End(count - 1)));
    code.signature = SignatureText(code.pattern);
    return code;
}

const char* SignatureKindName(SignatureKind kind) {
    switch (kind) {
    case SignatureKind::Direct: return "direct";
    case SignatureKind::Inner: return "inner";
    case SignatureKind::Reference: return "reference";
    }
    return "";
}

const char* ResolveTypeName(ResolveType type) {
    switch (type) {
    case ResolveType::Delta: return "delta";
    case ResolveType::Rel32: return "rel32";
    case ResolveType::Abs32: return "abs32";
    case ResolveType::Abs64: return "abs64";
    }
    return "";
}

#include "signature_maker/signature_maker.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "engine/encoding_fields.h"
#include "engine/field_target.h"
#include "engine/hex_text.h"
#include "engine/operand_tests.h"
#include "input/utf8_text.h"
#include "module_view/module_functions.h"
#include "module_view/relocation_facts.h"
#include "signature_maker/anchored_search.h"
#include "signature_maker/byte_pair_index.h"
#include "signature_maker/code_boundaries.h"
#include "signature_maker/code_decoder.h"
#include "signature_maker/entry_boilerplate.h"
#include "signature_maker/instruction_run.h"
#include "signature_maker/near_match_search.h"
#include "signature_maker/reference_index.h"
#include "signature_maker/search_space.h"
#include "signature_maker/signature_candidate.h"
#include "signature_maker/unique_prefix_search.h"

namespace {

// Enough to reach a referring instruction's start from its address field:
// prefixes, REX, a three-byte opcode, ModRM and SIB.
constexpr size_t kMaxFieldOffset = 14;
// A data address used all over the module has many referring instructions;
// a few dozen are plenty to find a short signature among them.
constexpr size_t kMaxReferrers = 64;
// Each later start costs a search up to the limit and, once unique, the
// margin search: tried for every instruction of a long function (or of
// padding that runs on, which matches nearly everywhere), they made one
// address cost seconds. Measured on the exports of two large DLLs, no inner
// signature started further in than this.
constexpr size_t kMaxInnerStarts = 64;
// An inner signature leads back to the address by a fixed offset: the
// further in it starts, the more code in between the next build may grow or
// shrink, and it then leads into the middle of its own function or another.
constexpr size_t kMaxInnerOffset = 64;
// A reference signature's anchor on its target's code holds its first
// instructions up to this many solid bytes (displacements off the stack left
// out), within the target's function: enough to tell one function from a
// sibling entry that the next build may call from the same place.
constexpr size_t kTargetAnchorSolidBytes = 16;
// Fewer (a one-jump stub's opcode) tell nothing of the target, and a stub
// often becomes a function of its own in the next build: no anchor then.
constexpr size_t kMinTargetAnchorSolidBytes = 4;
// A referring instruction is often common with what follows it (call, add
// esp, ret); a few instructions of the same function before it give the
// context. Further back than this the decode of the bytes grows doubtful.
constexpr size_t kMaxLeadBytes = 32;
// The other places a refusal counts: in a section of one repeated byte,
// counting all of them cost each address a pass over hundreds of thousands.
constexpr size_t kMaxCountedPlaces = 1000;
// A compiler's entry pushes up to eight registers, saves a few more in
// stack slots and lowers the stack pointer: more is no entry boilerplate.
constexpr size_t kMaxEntryInstructions = 16;
// A function's own signature holds at least this many solid bytes past its
// entry boilerplate: the entry alone is shared by every function with the
// same saved registers, and only its frame numbers told them apart.
constexpr size_t kMinSolidPastEntry = 4;
// The padding compilers put between functions.
constexpr uint8_t kInt3 = 0xCC;
// Earlier starts over all referrers together: up to 32 per referrer, they
// would otherwise allow some two thousand searches for one address.
constexpr size_t kMaxLeadStarts = 256;

std::string AddressName(uint64_t address, bool x64) {
    return WideToUtf8(FormatAddressText(address, x64 || address > 0xFFFFFFFFu));
}

// Where a reference signature starts: at an instruction that refers to the
// address, or a few instructions before it in the same function.
struct Referrer {
    size_t start = 0;
    ResolveRecord resolve;
    size_t leadInstructions = 0;  // instructions before the referring one, which the signature must cover
};

// What the kinds tried learned that a refusal tells the user.
struct Attempts {
    // The direct search stopped at the limit: only then can a later start do
    // better, since a run whose whole signature matches more than once, or
    // comes near another place, has only suffixes that do too.
    bool directOverLimit = false;
    bool referred = false;  // an instruction of the module refers to the address
};

}  // namespace

struct SignatureMaker::Module {
    explicit Module(std::shared_ptr<const ModuleView> moduleView)
        : view(std::move(moduleView)), relocations(view->Relocations()), functions(ReadModuleFunctions(*view)) {}

    // The build, read once; anchors read it as the collections do.
    std::shared_ptr<const ModuleView> view;
    const RelocationFacts& relocations;
    SearchSpace space;
    BytePairIndex index;
    ReferenceIndex references;  // built when first asked for (References)
    ModuleFunctions functions;
    std::vector<size_t> functionStarts;  // positions of function ranges and exports, sorted
    uint64_t moduleBase = 0;
    bool x64 = false;
    std::unique_ptr<CodeDecoder> decoder;
    // Only starts that the decode from a function's start agrees on begin a
    // signature or stand in a listing.
    std::unique_ptr<CodeBoundaries> boundaries;
    // The callees' own signatures, by address, for the anchors that name them.
    std::unordered_map<uint64_t, std::optional<SignaturePattern>> calleePatterns;
    AnchoredSearchMemory anchoredSearches;

    void CollectFunctionStarts();

    // The end of the function range that holds position, else the next known
    // function start after it.
    FunctionBound BoundOf(size_t position) const {
        const uint64_t rva = space.AddressOf(position) - moduleBase;
        const FunctionRange* function =
            rva <= 0xFFFFFFFFu ? FindFunction(functions.ranges, static_cast<uint32_t>(rva)) : nullptr;
        if (function != nullptr) return {position + (function->end - static_cast<uint32_t>(rva)), true};
        auto next = std::upper_bound(functionStarts.begin(), functionStarts.end(), position);
        if (next == functionStarts.end()) return {};
        return {*next, false};
    }

    InstructionRun RunFrom(size_t position, bool crossFunctions) const {
        return InstructionRun(*decoder, space, position, BoundOf(position), crossFunctions);
    }

    // The instruction starts before position, nearest first, no further back
    // than kMaxLeadBytes, that lead to position in the same function.
    std::vector<size_t> LeadStarts(size_t position) const;
    // The instruction that the site belongs to, when it refers to address.
    std::optional<Referrer> ReferrerAt(const ReferenceSite& site, uint64_t address) const;
    MadeSignature Describe(const SignatureCandidate& candidate) const;
    // What identifies the address a reference signature leads to: its own
    // code, or its string. None when it is neither.
    std::optional<Anchor> TargetAnchor(size_t position, const ResolveRecord& resolve);
    // Where the one-jump stub at position leads in the module's code; none
    // when that is a stub too, which an anchor does not follow (one jump
    // only), and whose bytes are the next build's layout of stubs.
    std::optional<size_t> StubBody(size_t position) const {
        const std::optional<uint64_t> jump = StubJumpTarget(space.AddressOf(position), *view);
        const std::optional<size_t> body = jump ? space.PositionOf(*jump) : std::nullopt;
        if (!body || !space.RangeOf(*body).executable || StubJumpTarget(*jump, *view)) return std::nullopt;
        return body;
    }
    NoSignatureReason WhyNoSignature(size_t position, const MakeOptions& options, const Attempts& attempts) const;
    UniquePrefix StandApart(InstructionRun& run, size_t first, const UniquePrefix& unique, size_t maxLength,
                            SearchMethod method, const EntryBoilerplate& entry = {},
                            size_t minSolidPastEntry = 0) const;
    // The frame set-up at the entry of the function that starts at the run's position.
    EntryBoilerplate EntryOf(InstructionRun& run) const {
        return FindEntryBoilerplate(run, *decoder, space, kMaxEntryInstructions);
    }
    // Whether a field that holds an address of the module starts at address.
    bool IsRelocated(uint64_t address) const {
        return address >= moduleBase && relocations.AddressStartsAt(address - moduleBase);
    }
    bool PatchesAny(uint64_t first, uint64_t end) const {
        // A field patched there may start up to its width less one before first.
        const uint64_t width = x64 ? 8 : 4;
        for (uint64_t field = first >= width - 1 ? first - (width - 1) : 0; field < end; ++field) {
            if (field >= moduleBase && relocations.StartsAt(field - moduleBase)) return true;
        }
        return false;
    }
    std::optional<SignaturePattern> CalleePattern(uint64_t address, size_t maxLength, SearchMethod method);
    // The searches after the direct one run once per later start or
    // referrer: the index pays for itself at once.
    void IndexForFallbacks(SearchMethod method) {
        if (method == SearchMethod::Narrowing && !index.Built()) index.Build(space);
    }

    // Each kind's candidate for the address at position, none when the kind
    // finds no unique signature (or does not apply).
    using KindSearch = std::optional<SignatureCandidate> (Module::*)(size_t position, const MakeOptions& options,
                                                                     SearchMethod method, Attempts& attempts);
    std::optional<SignatureCandidate> DirectCandidate(size_t position, const MakeOptions& options,
                                                      SearchMethod method, Attempts& attempts);
    // When no kind finds one.
    std::optional<SignatureCandidate> RunningOnCandidate(size_t position, const MakeOptions& options,
                                                         SearchMethod method);
    std::optional<SignatureCandidate> InnerCandidate(size_t position, const MakeOptions& options,
                                                     SearchMethod method, Attempts& attempts);
    std::optional<SignatureCandidate> ReferenceCandidate(size_t position, const MakeOptions& options,
                                                         SearchMethod method, Attempts& attempts);
    std::optional<SignatureCandidate> AnchoredCandidate(size_t position, const MakeOptions& options,
                                                        SearchMethod method, Attempts& attempts);
    // Whether a resolve can search the anchored prefix found, from one side
    // or the other (kMostPlaces).
    bool Searchable(const AnchoredPrefix& found, const UniquePrefixSearch& search);
    const ReferenceIndex& References() {
        if (!references.Built()) references.Build(space, relocations, view->ImageBase(), moduleBase, x64);
        return references;
    }
    // How many places of the module's code may lead to one of the targets.
    size_t ReferrersTo(const std::vector<uint64_t>& targets);
    // The one-jump stubs in the module's code that lead to target.
    std::vector<uint64_t> StubsLeadingTo(uint64_t target);
    StubsTo StubFinder() {
        return [this](uint64_t target) { return StubsLeadingTo(target); };
    }
    // One referrer's signature that stands apart within limit; the first
    // merely unique one goes to merelyUnique while it is empty.
    std::optional<SignatureCandidate> ReferrerCandidate(const Referrer& referrer, size_t limit,
                                                        const MakeOptions& options, SearchMethod method,
                                                        std::optional<SignatureCandidate>& merelyUnique);
};

// A function's own direct signature, standing apart: what a callee anchor
// checks at the end of a call. Only where the module's own decode puts an
// instruction, as for every other signature: a call that leads into the
// middle of one is no function's start.
std::optional<SignaturePattern> SignatureMaker::Module::CalleePattern(uint64_t address, size_t maxLength,
                                                                      SearchMethod method) {
    const auto cached = calleePatterns.find(address);
    if (cached != calleePatterns.end()) return cached->second;
    std::optional<SignaturePattern> pattern;
    const std::optional<size_t> position = space.PositionOf(address);
    if (position && space.RangeOf(*position).executable && boundaries->InstructionStartAt(*position) == position) {
        InstructionRun run = RunFrom(*position, false);
        UniquePrefix direct = UniquePrefixSearch(space, &index, method).Find(run, 0, maxLength);
        if (direct.found) direct = StandApart(run, 0, direct, maxLength, method, EntryOf(run), kMinSolidPastEntry);
        if (direct.found) pattern = PrefixPattern(run, 0, direct.instructionCount);
    }
    calleePatterns.emplace(address, pattern);
    return pattern;
}

// After direct and inner: a plain pattern works in every tool, an anchored
// one only here. Before references only when anchored on the function's own
// string (see CandidateRanking).
std::optional<SignatureCandidate> SignatureMaker::Module::AnchoredCandidate(size_t position,
                                                                          const MakeOptions& options,
                                                                          SearchMethod method, Attempts&) {
    IndexForFallbacks(method);
    if (!space.RangeOf(position).executable) return std::nullopt;
    const AnchorSources sources{
        *view,
        [&](uint64_t address) { return IsRelocated(address); },
        [&](uint64_t first, uint64_t end) { return PatchesAny(first, end); },
        [&](uint64_t address) { return CalleePattern(address, options.maxLength, method); }};
    InstructionRun run = RunFrom(position, options.crossFunctions);
    const std::vector<AnchorSite> sites = FindAnchorSites(run, space, options.maxLength, sources);
    if (sites.empty()) return std::nullopt;
    const UniquePrefixSearch search(space, &index, method);
    AnchoredPrefix found =
        FindAnchoredPrefix(run, sites, options.maxLength, space, search,
                           method == SearchMethod::Narrowing ? &index : nullptr, method == SearchMethod::Naive,
                           *view, StubFinder(), anchoredSearches);
    if (!found.found || !Searchable(found, search)) return std::nullopt;
    SignatureCandidate candidate =
        CandidateFrom(run, 0, found.instructionCount, SignatureKind::Anchored, {}, found.standsApart);
    candidate.anchors = std::move(found.anchors);
    candidate.patternMatches = found.patternMatches;
    return candidate;
}

bool SignatureMaker::Module::Searchable(const AnchoredPrefix& found, const UniquePrefixSearch& search) {
    if (found.patternMatches <= kMostPlaces) return true;
    return std::any_of(found.anchors.begin(), found.anchors.end(), [&](const Anchor& anchor) {
        std::vector<uint64_t> targets;
        if (const std::optional<SignaturePattern> wanted = AnchorTargetPattern(anchor)) {
            for (size_t place : search.FindAll(*wanted)) targets.push_back(space.AddressOf(place));
            // The stubs to a function are found as its targets are, and then what leads to them.
            if (anchor.target == AnchorTarget::Signature) AddStubsLeadingTo(targets, StubFinder());
        } else {
            targets = view->ImportSlotsOf(anchor.text);
        }
        return targets.size() <= kMostPlaces && ReferrersTo(targets) <= kMostPlaces;
    });
}

// The reference index lists every call, jump, relocated field and
// rip-relative operand by where it leads: a resolve's walk from the targets
// finds no more fields than these, but for byte runs that lead there by
// chance.
size_t SignatureMaker::Module::ReferrersTo(const std::vector<uint64_t>& targets) {
    size_t count = 0;
    for (uint64_t target : targets) count += References().To(target).size();
    return count;
}

std::vector<uint64_t> SignatureMaker::Module::StubsLeadingTo(uint64_t target) {
    std::vector<uint64_t> stubs;
    for (const ReferenceSite& site : References().To(target)) {
        const uint64_t address = space.AddressOf(site.position);
        if (site.kind == ReferenceKind::Relative && StubJumpTarget(address, *view) == target) stubs.push_back(address);
    }
    return stubs;
}

// Grows a unique prefix, within its run and the limit, until no other place
// comes near it; not found when the run or the limit ends first.
// Frame bytes of the entry do not count toward the margin, and the
// signature grows until it holds minSolidPastEntry solid bytes past the entry.
UniquePrefix SignatureMaker::Module::StandApart(InstructionRun& run, size_t first, const UniquePrefix& unique,
                                                size_t maxLength, SearchMethod method, const EntryBoilerplate& entry,
                                                size_t minSolidPastEntry) const {
    const size_t own = run.Position() + run.Start(first);
    // The margins of one run grow by appending: each holds the one before.
    GrowingNearSearch near(space, method == SearchMethod::Narrowing ? &index : nullptr,
                           method == SearchMethod::Naive, own, kNearMismatches);
    for (size_t count = unique.instructionCount;; ++count) {
        if (!run.Reach(first + count)) return {};
        const SignaturePattern pattern = PrefixPattern(run, first, count);
        if (pattern.Size() > maxLength) return {false, 0, 0, true};
        if (SolidBytesPastEntry(pattern, run, entry, run.Start(first)) < minSolidPastEntry) continue;
        if (!near.HasNearMatch(WithoutFrameBytes(pattern, entry.frameBytes, run.Start(first)))) {
            return {true, count, pattern.Size()};
        }
    }
}

void SignatureMaker::Module::CollectFunctionStarts() {
    auto add = [&](uint64_t address) {
        const std::optional<size_t> position = space.PositionOf(address);
        if (position) functionStarts.push_back(*position);
    };
    for (const FunctionRange& function : functions.ranges) add(moduleBase + function.begin);
    for (const ModuleExport& function : functions.exports) add(moduleBase + function.rva);
    std::sort(functionStarts.begin(), functionStarts.end());
}

std::vector<size_t> SignatureMaker::Module::LeadStarts(size_t position) const {
    const size_t furthest = position - std::min(kMaxLeadBytes, position - space.RangeOf(position).start);
    std::vector<size_t> leads = boundaries->StartsBefore(position, furthest);
    std::reverse(leads.begin(), leads.end());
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

std::optional<Referrer> SignatureMaker::Module::ReferrerAt(const ReferenceSite& site, uint64_t address) const {
    // The site is a field inside the instruction (or, relative, its opcode)
    // that the decode from the function's start finds there; a decode from
    // any other byte is not the module's code.
    const std::optional<size_t> start = boundaries->InstructionStartAt(site.position);
    if (!start) return std::nullopt;
    const size_t back = site.position - *start;
    const bool relative = site.kind == ReferenceKind::Relative;
    if (relative ? back != 0 : back == 0 || back > kMaxFieldOffset) return std::nullopt;
    const cs_insn* decoded =
        decoder->Decode(space.Bytes() + *start, space.RangeEnd(*start) - *start, space.AddressOf(*start));
    if (decoded == nullptr) return std::nullopt;
    const EncodingFields fields = ReadEncodingFields(decoded->bytes, decoded->size, x64);
    if (relative) {
        if ((IsCallRel32(*decoded) || IsJumpRel32(*decoded, fields)) &&
            static_cast<uint64_t>(decoded->detail->x86.operands[0].imm) == address) {
            return Referrer{*start, {ResolveType::Rel32, 0, fields.immediates[0].offset, decoded->size}};
        }
        return std::nullopt;
    }
    const size_t width = site.kind == ReferenceKind::Absolute && x64 ? 8 : 4;
    if (decoded->size < back + width) return std::nullopt;
    if (site.kind == ReferenceKind::RipRelative) {
        // The site is the ModRM byte of [rip + disp32]; the displacement follows it.
        const bool field =
            fields.modrmOffset == back && fields.displacement.offset == back + 1 && fields.displacement.size == 4;
        const uint64_t end = space.AddressOf(*start) + decoded->size;
        if (field && Rel32Target(end, decoded->bytes + back + 1, x64) == address) {
            return Referrer{*start, {ResolveType::Rel32, 0, fields.displacement.offset, decoded->size}};
        }
        return std::nullopt;
    }
    const bool displacement = fields.displacement.offset == back && fields.displacement.size == width;
    const bool immediate = fields.immediates[0].offset == back && fields.immediates[0].size == width;
    if (!displacement && !immediate) return std::nullopt;
    return Referrer{*start, {width == 8 ? ResolveType::Abs64 : ResolveType::Abs32, 0, static_cast<uint32_t>(back), 0}};
}

MadeSignature SignatureMaker::Module::Describe(const SignatureCandidate& candidate) const {
    MadeSignature made;
    made.kind = candidate.kind;
    made.resolve = candidate.resolve;
    made.x64 = x64;
    // A signature never leaves its section: one lookup places all of it.
    const size_t start = candidate.instructions.front();
    const size_t rangeEnd = space.RangeEnd(start);
    made.match = space.AddressOf(start);
    made.rows.reserve(candidate.instructions.size());
    for (size_t position : candidate.instructions) {
        decoder->DescribeInstruction(space.Bytes() + position, rangeEnd - position, made.match + (position - start),
                                     made.rows.emplace_back());
    }
    made.bytes.assign(space.Bytes() + start, space.Bytes() + candidate.end);
    made.pattern = candidate.pattern;
    made.anchors = candidate.anchors;
    made.patternMatches = candidate.patternMatches;
    return made;
}

// The referring field leads to the target; the anchor holds where it leads
// to the same code or text. A call from the same place in the next build to
// another entry into the same body, or to a sibling, then finds nothing
// rather than the wrong function. A one-jump stub is anchored by the code
// it jumps to, which the anchor also finds through a stub or without one.
std::optional<Anchor> SignatureMaker::Module::TargetAnchor(size_t position, const ResolveRecord& resolve) {
    Anchor anchor;
    anchor.field = resolve;
    if (const std::optional<size_t> body = StubBody(position)) position = *body;
    if (!space.RangeOf(position).executable) {
        std::optional<FoundText> text = TextAt(space.Bytes() + position, space.RangeEnd(position) - position,
                                               space.AddressOf(position),
                                               [&](uint64_t first, uint64_t end) { return PatchesAny(first, end); });
        if (!text) return std::nullopt;
        anchor.target = text->target;
        anchor.text = std::move(text->text);
        return anchor;
    }
    InstructionRun run = RunFrom(position, false);
    const std::vector<size_t> frameSizes = EntryOf(run).frameBytes;
    SignaturePattern code;
    size_t solid = 0;
    for (size_t count = 1; solid < kTargetAnchorSolidBytes && run.Reach(count); ++count) {
        std::vector<size_t> frameBytes = StackDisplacements(run, *decoder, space, count);
        frameBytes.insert(frameBytes.end(), frameSizes.begin(), frameSizes.end());
        code = WithoutFrameBytes(PrefixPattern(run, 0, count), frameBytes, 0);
        solid = static_cast<size_t>(std::count(code.mask.begin(), code.mask.end(), uint8_t{0xFF}));
    }
    if (solid < kMinTargetAnchorSolidBytes) return std::nullopt;
    anchor.target = AnchorTarget::Signature;
    anchor.pattern = std::move(code);
    return anchor;
}

// What stood in the way, so that the user knows what would help: a longer
// limit only when the limit stopped the search; when the code is the same as
// elsewhere up to its function's end, where that is, and that a signature may
// run on into the next function.
NoSignatureReason SignatureMaker::Module::WhyNoSignature(size_t position, const MakeOptions& options,
                                                         const Attempts& attempts) const {
    NoSignatureReason why;
    why.maxLength = options.maxLength;
    why.crossFunctions = options.crossFunctions;
    if (attempts.directOverLimit) {
        why.obstacle = SignatureObstacle::LengthLimit;
        return why;
    }
    if (!space.RangeOf(position).executable) {
        why.obstacle = attempts.referred ? SignatureObstacle::ReferrersAlike : SignatureObstacle::NoReferrer;
        return why;
    }
    InstructionRun run = RunFrom(position, options.crossFunctions);
    if (!run.Reach(1)) {
        why.obstacle = SignatureObstacle::NoInstruction;
        return why;
    }
    run.Reach(std::numeric_limits<size_t>::max());  // the whole run, to its end
    // Its own place and one more than are counted tell whether all were.
    // Beyond the count the place named need not be the first.
    std::vector<size_t> others =
        FindFirstMatches(space, &index, PrefixPattern(run, 0, run.Count()), kMaxCountedPlaces + 2);
    const bool counted = others.size() < kMaxCountedPlaces + 2;
    others.erase(std::remove(others.begin(), others.end(), position), others.end());
    why.obstacle = SignatureObstacle::SameCode;
    why.samePlaces = others.size();
    why.allPlacesCounted = counted;
    if (!others.empty()) why.sameAs = space.AddressOf(others.front());
    return why;
}

std::string DescribeNoSignature(uint64_t address, bool x64, const NoSignatureReason& why) {
    const std::string name = AddressName(address, x64);
    const std::string limit = std::to_string(why.maxLength);
    switch (why.obstacle) {
    case SignatureObstacle::LengthLimit:
        return "no signature of at most " + limit + " bytes leads to " + name;
    case SignatureObstacle::NoReferrer:
        return "no signature leads to " + name + ": no instruction of the module refers to it";
    case SignatureObstacle::ReferrersAlike:
        return "no signature leads to " + name + ": no instruction that refers to it can be told apart within " +
               limit + " bytes";
    case SignatureObstacle::NoInstruction:
        return "no signature leads to " + name + ": no instruction starts there";
    case SignatureObstacle::SameCode:
        break;
    }
    std::string message = "no signature leads to " + name + ": ";
    message += why.crossFunctions ? "as far as it decodes" : "up to the end of its function";
    message += " its code is the same as at ";
    message += why.samePlaces == 0 ? "another place" : AddressName(why.sameAs, x64);
    if (why.samePlaces > 1) {
        message += std::string(why.allPlacesCounted ? " and " : " and at least ") + std::to_string(why.samePlaces - 1) +
                   (why.samePlaces == 2 ? " other place" : " other places");
    }
    if (!why.crossFunctions) message += " (--cross-functions lets a signature run on past its end)";
    return message;
}

std::string DescribeAnchoredFormatRefusal(const MadeSignature& made) {
    return "the signature of " + AddressName(made.address, made.x64) + " is anchored: its pattern alone matches " +
           std::to_string(made.patternMatches) + " places, so no format can carry it";
}

SignatureMaker::SignatureMaker() = default;
SignatureMaker::~SignatureMaker() = default;

std::string SignatureMaker::Open(const MakerModuleOptions& options) {
    module.reset();
    auto view = std::make_shared<ModuleView>();
    const std::string error = view->OpenFile(options.path, options.moduleBase);
    if (!error.empty()) return error;
    return Open(std::move(view), options.wildcards);
}

std::string SignatureMaker::Open(std::shared_ptr<const ModuleView> view, ConvertOptions wildcards) {
    module.reset();
    if (!view->IsModule()) return "the module file is not a PE or ELF file";
    // An ELF shared object is linked to lie at 0; a PE module never is.
    if (view->IsPe() && view->ModuleBase() == 0) return "the module's image base is 0: give the base it is loaded at";
    auto opened = std::make_unique<Module>(std::move(view));
    opened->x64 = opened->view->Is64();
    opened->moduleBase = opened->view->ModuleBase();
    opened->space.Load(*opened->view);
    opened->CollectFunctionStarts();
    opened->decoder = std::make_unique<CodeDecoder>(opened->x64, wildcards, opened->moduleBase, opened->relocations);
    if (!opened->decoder->IsOpen()) return "the decoder cannot be opened";
    opened->boundaries = std::make_unique<CodeBoundaries>(opened->x64, opened->space, opened->functionStarts);
    module = std::move(opened);
    return {};
}

bool SignatureMaker::IsX64() const { return module && module->x64; }

uint64_t SignatureMaker::ModuleBase() const { return module ? module->moduleBase : 0; }

void SignatureMaker::BuildIndex() {
    if (module && !module->index.Built()) module->index.Build(module->space);
}

void SignatureMaker::SetSearchMethod(SearchMethod method) { searchMethod = method; }

bool SignatureMaker::IsRelocated(uint64_t address) const { return module && module->IsRelocated(address); }

bool SignatureMaker::PatchesAny(uint64_t first, uint64_t end) const {
    return module && module->PatchesAny(first, end);
}

uint64_t SignatureMaker::DecodedInstructions() const { return module ? module->decoder->DecodedCount() : 0; }

std::optional<SignatureCandidate> SignatureMaker::Module::DirectCandidate(size_t position, const MakeOptions& options,
                                                                        SearchMethod method, Attempts& attempts) {
    if (!space.RangeOf(position).executable) return std::nullopt;
    InstructionRun run = RunFrom(position, options.crossFunctions);
    const UniquePrefix unique = UniquePrefixSearch(space, &index, method).Find(run, 0, options.maxLength);
    if (!unique.found) {
        attempts.directOverLimit = unique.overLimit;
        return std::nullopt;
    }
    const UniquePrefix apart = StandApart(run, 0, unique, options.maxLength, method, EntryOf(run), kMinSolidPastEntry);
    attempts.directOverLimit = apart.overLimit;
    const UniquePrefix& chosen = apart.found ? apart : unique;
    return CandidateFrom(run, 0, chosen.instructionCount, SignatureKind::Direct, {}, apart.found);
}

// Code that is the same as elsewhere up to its function's end (a getter or
// a wrapper generated many times) is told apart by the code that follows
// it: a direct signature that runs on into the next function, taken only
// when it stands apart and holds a few solid bytes past the next function's
// entry boilerplate (the int3 padding before it counts as neither): a
// neighbour's frame set-up says no more about it than its own does. Not
// from a lone jump or return into another one: stubs laid out in a row
// followed by some entry are found mid-function in the next build.
std::optional<SignatureCandidate> SignatureMaker::Module::RunningOnCandidate(size_t position,
                                                                           const MakeOptions& options,
                                                                           SearchMethod method) {
    InstructionRun own = RunFrom(position, false);
    own.Reach(std::numeric_limits<size_t>::max());
    InstructionRun run = RunFrom(position, true);
    size_t next = own.Count();
    while (run.Reach(next + 1) && space.Bytes()[position + run.Start(next)] == kInt3) ++next;
    if (next == 0 || !run.Reach(next + 1)) return std::nullopt;
    if (own.Count() == 1 && own.EndsFlow(0) && run.EndsFlow(next)) return std::nullopt;

    InstructionRun nextRun = RunFrom(position + run.Start(next), false);
    const EntryBoilerplate nextEntry = EntryOf(nextRun);
    EntryBoilerplate skipped = EntryOf(own);
    skipped.instructions = next + nextEntry.instructions;
    for (size_t offset : nextEntry.frameBytes) skipped.frameBytes.push_back(run.Start(next) + offset);

    const UniquePrefix unique = UniquePrefixSearch(space, &index, method).Find(run, 0, options.maxLength);
    const UniquePrefix apart =
        unique.found ? StandApart(run, 0, unique, options.maxLength, method, skipped, kMinSolidPastEntry) : unique;
    if (apart.found) return CandidateFrom(run, 0, apart.instructionCount, SignatureKind::Direct, {}, true);
    // What tells it apart may be what the next function refers to: a
    // _get_type function's registering callee pushes the type's name.
    MakeOptions onward = options;
    onward.crossFunctions = true;
    Attempts ignored;
    std::optional<SignatureCandidate> anchored = AnchoredCandidate(position, onward, method, ignored);
    if (!anchored || !anchored->standsApart) return std::nullopt;
    return anchored;
}

// Later instructions of the same function as starts, each limited to one
// byte less than the best so far: among equals the one nearest to the
// address wins.
std::optional<SignatureCandidate> SignatureMaker::Module::InnerCandidate(size_t position, const MakeOptions& options,
                                                                       SearchMethod method, Attempts& attempts) {
    IndexForFallbacks(method);
    if (!attempts.directOverLimit) return std::nullopt;
    const UniquePrefixSearch search(space, &index, method);
    InstructionRun run = RunFrom(position, options.crossFunctions);
    auto resolveFrom = [&](size_t first) {
        return ResolveRecord{ResolveType::Delta, -static_cast<int64_t>(run.Start(first)), 0, 0};
    };
    const EntryBoilerplate entry = EntryOf(run);
    std::optional<SignatureCandidate> merelyUnique;
    size_t bestFirst = 0;
    UniquePrefix best;
    for (size_t first = 1; first <= kMaxInnerStarts && run.InFunction(first) && run.Start(first) <= kMaxInnerOffset &&
                           (!best.found || best.length > 1);
         ++first) {
        const size_t limit = best.found ? best.length - 1 : options.maxLength;
        const UniquePrefix unique = search.Find(run, first, limit);
        UniquePrefix apart = unique;
        if (unique.found) {
            if (!merelyUnique) {
                merelyUnique = CandidateFrom(run, first, unique.instructionCount, SignatureKind::Inner,
                                             resolveFrom(first), false);
            }
            apart = StandApart(run, first, unique, limit, method, entry);
        }
        if (apart.found) {
            best = apart;
            bestFirst = first;
        } else if (!apart.overLimit) {
            break;  // this start's whole run is not unique enough, and neither is any later one
        }
    }
    if (!best.found) return merelyUnique;
    return CandidateFrom(run, bestFirst, best.instructionCount, SignatureKind::Inner, resolveFrom(bestFirst), true);
}

namespace {

// The bytes of a reference signature's run up to the end of the referring
// instruction's block: the first instruction from it on after which nothing
// falls through. Code after that (the next case of a switch, the next
// block a jump leads to) is no part of the call's context, and a new case
// inserted before it in the next build takes the signature along.
size_t BlockLength(InstructionRun& run, size_t referring) {
    for (size_t i = referring; run.Reach(i + 1); ++i) {
        if (run.EndsFlow(i)) return run.End(i);
    }
    return std::numeric_limits<size_t>::max();
}

}  // namespace

std::optional<SignatureCandidate> SignatureMaker::Module::ReferrerCandidate(
    const Referrer& referrer, size_t limit, const MakeOptions& options, SearchMethod method,
    std::optional<SignatureCandidate>& merelyUnique) {
    InstructionRun run = RunFrom(referrer.start, options.crossFunctions);
    limit = std::min(limit, BlockLength(run, referrer.leadInstructions));
    UniquePrefix found = UniquePrefixSearch(space, &index, method).Find(run, 0, limit);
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
    if (!found.found) return std::nullopt;
    if (!merelyUnique) {
        merelyUnique =
            CandidateFrom(run, 0, found.instructionCount, SignatureKind::Reference, referrer.resolve, false);
    }
    const UniquePrefix apart = StandApart(run, 0, found, limit, method);
    if (!apart.found) return std::nullopt;
    return CandidateFrom(run, 0, apart.instructionCount, SignatureKind::Reference, referrer.resolve, true);
}

// The instructions that refer to the address, each limited to one byte less
// than the best so far; earlier starts before them cost a search each, so
// they are tried only when no referring instruction gives a signature on
// its own.
std::optional<SignatureCandidate> SignatureMaker::Module::ReferenceCandidate(size_t position,
                                                                           const MakeOptions& options,
                                                                           SearchMethod method, Attempts& attempts) {
    IndexForFallbacks(method);
    // Referring instructions hold the address itself.
    const uint64_t address = space.AddressOf(position);
    std::set<size_t> tried;
    std::vector<Referrer> referrers;
    for (const ReferenceSite& site : References().To(address)) {
        // Confirming a site decodes its stretch of code: none past the bound.
        if (tried.size() >= kMaxReferrers) break;
        const std::optional<Referrer> referrer = ReferrerAt(site, address);
        if (!referrer || !tried.insert(referrer->start).second) continue;
        referrers.push_back(*referrer);
    }
    attempts.referred = !referrers.empty();
    std::optional<SignatureCandidate> best;
    std::optional<SignatureCandidate> merelyUnique;
    auto consider = [&](const Referrer& referrer) {
        const size_t limit = best ? best->pattern.Size() - 1 : options.maxLength;
        if (auto apart = ReferrerCandidate(referrer, limit, options, method, merelyUnique)) best = std::move(apart);
    };
    for (const Referrer& referrer : referrers) consider(referrer);
    if (best) return best;
    size_t leadStartsTried = 0;
    for (const Referrer& referrer : referrers) {
        const std::vector<size_t> leads = LeadStarts(referrer.start);
        for (size_t k = 0; k < leads.size() && leadStartsTried < kMaxLeadStarts; ++k, ++leadStartsTried) {
            const auto back = static_cast<uint32_t>(referrer.start - leads[k]);
            ResolveRecord resolve = referrer.resolve;
            resolve.field += back;
            if (resolve.type == ResolveType::Rel32) resolve.end += back;
            consider({leads[k], resolve, k + 1});
        }
    }
    return best ? best : merelyUnique;
}

MakeResult SignatureMaker::Make(uint64_t address, const MakeOptions& options) {
    MakeResult result;
    if (!module) {
        result.failure = MakeFailure::NoModule;
        result.error = "no module is open";
        return result;
    }
    Module& m = *module;
    const std::optional<size_t> position = m.space.PositionOf(address);
    if (!position) {
        result.failure = MakeFailure::OutsideModule;
        result.error = "address " + AddressName(address, m.x64) + " lies outside every section's raw data";
        return result;
    }
    // The kinds as the ranking settles them: each is searched only while
    // none before it stands apart above a reference (an anchored one only
    // when anchored on the function's own string).
    static constexpr Module::KindSearch kKindsInRankOrder[] = {
        &Module::DirectCandidate, &Module::InnerCandidate, &Module::AnchoredCandidate,
        &Module::ReferenceCandidate};
    CandidateRanking ranking;
    Attempts attempts;
    for (Module::KindSearch kind : kKindsInRankOrder) {
        if (ranking.Settled()) break;
        ranking.Offer((m.*kind)(*position, options, searchMethod, attempts));
    }
    if (!ranking.Best() && !options.crossFunctions) {
        ranking.Offer(m.RunningOnCandidate(*position, options, searchMethod));
    }
    if (ranking.Best()) {
        result.made = true;
        result.signature = m.Describe(*ranking.Best());
        if (result.signature.kind == SignatureKind::Reference) {
            if (std::optional<Anchor> anchor = m.TargetAnchor(*position, result.signature.resolve)) {
                result.signature.anchors.push_back(std::move(*anchor));
            }
        }
        result.signature.address = address;
        return result;
    }
    result.failure = MakeFailure::NoSignature;
    result.why = m.WhyNoSignature(*position, options, attempts);
    result.error = DescribeNoSignature(address, m.x64, result.why);
    return result;
}

std::string SignatureMaker::ExportTableProblem() const { return module ? module->functions.exportProblem : std::string(); }

std::vector<NamedAddress> SignatureMaker::ExportedCode() const {
    std::vector<NamedAddress> exported;
    if (!module) return exported;
    for (const ModuleExport& function : module->functions.exports) {
        const uint64_t address = module->moduleBase + function.rva;
        const std::optional<size_t> position = module->space.PositionOf(address);
        if (!position || !module->space.RangeOf(*position).executable) continue;
        exported.push_back({address, function.name});
    }
    return exported;
}

namespace {

// The pattern's rarest pair of adjacent solid bytes names every place it can
// start; only those are read in full. None when the pattern has no such pair.
std::optional<std::vector<size_t>> FindByRarestPair(const SearchSpace& space, const BytePairIndex& index,
                                                    const SignaturePattern& pattern) {
    std::optional<PositionSpan> rarest;
    size_t offset = 0;
    for (size_t i = 0; i + 1 < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i) || !pattern.IsSolid(i + 1)) continue;
        const PositionSpan span = index.Pair(pattern.bytes[i], pattern.bytes[i + 1]);
        if (!rarest || span.Size() < rarest->Size()) {
            rarest = span;
            offset = i;
        }
    }
    if (!rarest) return std::nullopt;
    std::vector<size_t> positions;
    for (const uint32_t* at = rarest->begin; at != rarest->end; ++at) {
        // The match must lie wholly in the range that holds the pair.
        const SearchRange& range = space.RangeOf(*at);
        if (*at - range.start < offset) continue;
        const size_t start = *at - offset;
        if (pattern.MatchesAt(space.Bytes() + start, range.start + range.size - start)) positions.push_back(start);
    }
    return positions;
}

}  // namespace

std::vector<uint64_t> SignatureMaker::FindAll(const SignaturePattern& pattern) const {
    std::vector<uint64_t> addresses;
    if (!module) return addresses;
    std::optional<std::vector<size_t>> positions;
    if (searchMethod == SearchMethod::Narrowing && module->index.Built()) {
        positions = FindByRarestPair(module->space, module->index, pattern);
    }
    if (!positions) positions = module->space.Find(pattern);
    for (size_t position : *positions) addresses.push_back(module->space.AddressOf(position));
    return addresses;
}

bool SignatureMaker::StandsApart(const SignaturePattern& pattern, uint64_t match) const {
    if (!module) return false;
    const std::optional<size_t> position = module->space.PositionOf(match);
    if (!position) return false;
    if (searchMethod == SearchMethod::Naive) {
        return !HasNearMatchPlain(module->space, pattern, *position, kNearMismatches);
    }
    const bool indexed = searchMethod == SearchMethod::Narrowing && module->index.Built();
    return !HasNearMatch(module->space, indexed ? &module->index : nullptr, pattern, *position, kNearMismatches);
}

DecodedCode SignatureMaker::DecodeAt(uint64_t address, size_t maxBytes, bool crossFunctions,
                                     size_t listedBytes) const {
    DecodedCode code;
    if (!module) return code;
    code.x64 = module->x64;
    const std::optional<size_t> position = module->space.PositionOf(address);
    if (!position) return code;
    InstructionRun run = module->RunFrom(*position, crossFunctions);
    // Texts only of instructions that end within both limits: the one decoded
    // past maxBytes to find the end gets none.
    run.ListWithin(std::min(maxBytes, listedBytes));
    size_t count = 0;
    while (run.Reach(count + 1) && run.End(count) <= maxBytes) ++count;
    if (count == 0) return code;
    code.assembly = run.TakeAssembly();
    for (size_t i = 0; i < count; ++i) code.instructionEnds.push_back(run.End(i));
    code.pattern.bytes.assign(run.Pattern().bytes.begin(), run.Pattern().bytes.begin() + static_cast<std::ptrdiff_t>(run.End(count - 1)));
    code.pattern.mask.assign(run.Pattern().mask.begin(), run.Pattern().mask.begin() + static_cast<std::ptrdiff_t>(run.End(count - 1)));
    return code;
}

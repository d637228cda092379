#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert_options.h"
#include "engine/listing_row.h"
#include "engine/signature_pattern.h"
#include "signature_maker/assembly_texts.h"
#include "module_view/module_view.h"
#include "signature_model/anchor.h"
#include "signature_model/resolve_record.h"
#include "signature_model/signature_kind.h"

// From an address in a PE or ELF module to the shortest signature that
// matches there and nowhere else in the module, searched as the command
// line's --scan searches a module: each section's raw data on its own, hits as loaded
// addresses. When the code at the address cannot be made unique, a signature
// at a later instruction of the same function (inner) or around an
// instruction that refers to the address (reference) leads to it instead;
// when no plain pattern can, a pattern that matches in several places and
// anchors (fields that must lead to a string, an import or a function) that
// hold at only one of them (anchored).
//
// Each kind yields at most one candidate, and one rule ranks them: a
// signature that stands apart (no other place of the module within one solid
// byte of it) outranks one that is merely unique; among equals the kinds go
// direct, inner, reference, anchored. So a fragile signature is given only
// when no kind gets the margin, and an anchored one, which only this tool can
// check, only when no plain one does as well.
//
// A maker serves one module: Open, maybe BuildIndex, then Make as often as
// needed. Signatures are built from the module's bytes with the engine's
// wildcard rules in precise mode, so a signature equals the conversion of the
// same bytes at the same address with the same module and base. A maker is
// used by one thread at a time; makers of different threads share nothing
// and may run at the same time.

struct MakerModuleOptions {
    std::wstring path;
    uint64_t moduleBase = 0;  // where the module is loaded; 0 takes the file's own ImageBase (ELF: link-time base)
    // The rules that choose wildcards; the mode bit is ignored, since the
    // module's own width decides how its code decodes.
    ConvertOptions wildcards = kReplaceRelocations | kReplaceStructOffsets;
};

struct MakeOptions {
    size_t maxLength = 256;       // bytes of a signature, up to and including its last solid byte
    bool crossFunctions = false;  // let a signature run on past the end of its function
};

struct MadeSignature {
    SignatureKind kind = SignatureKind::Direct;
    uint64_t address = 0;  // the address asked for
    uint64_t match = 0;    // the signature's only match in the module
    ResolveRecord resolve;
    bool x64 = false;               // the mode the rows were decoded in
    std::vector<ListingRow> rows;   // the signature's instructions, as a conversion lists them
    std::vector<uint8_t> bytes;     // the module's bytes under rows, from the match on
    SignaturePattern pattern;       // ending at the last solid byte
    std::vector<Anchor> anchors;    // Anchored only: what must hold at the match besides the pattern
    size_t patternMatches = 1;      // places the pattern alone matches; more than one only when anchored
};

// Why Make gave no signature, for front ends that word the refusal themselves.
enum class MakeFailure { None, NoModule, OutsideModule, NoSignature };

// What stood in the way when every kind of signature was tried
// (MakeFailure::NoSignature), so that each front end can say what would help.
enum class SignatureObstacle {
    LengthLimit,     // a signature would need more than maxLength bytes
    NoInstruction,   // in code, but no instruction starts at the address
    SameCode,        // the code is the same as elsewhere up to its end (its function's, or all it decodes)
    NoReferrer,      // data that no instruction of the module refers to
    ReferrersAlike,  // data whose referring instructions are not told apart within maxLength bytes
};

struct NoSignatureReason {
    SignatureObstacle obstacle = SignatureObstacle::LengthLimit;
    size_t maxLength = 0;         // the limit the search ran under
    bool crossFunctions = false;  // whether the signature could run on past its function's end
    // SameCode: where the same code is found, and how many such places there are (0 when the
    // matches could not be listed); the count stops early in code repeated very often, and then
    // there are at least that many
    uint64_t sameAs = 0;
    size_t samePlaces = 0;
    bool allPlacesCounted = true;
};

struct MakeResult {
    bool made = false;
    MadeSignature signature;  // valid when made
    MakeFailure failure = MakeFailure::None;  // set when not made
    NoSignatureReason why;    // valid when failure is NoSignature
    std::string error;        // UTF-8, when not made: names the address (and the limit, where one applied)
};

// The English wording of why no signature leads to address, as the command
// line and collections show it.
std::string DescribeNoSignature(uint64_t address, bool x64, const NoSignatureReason& why);

// Why no signature format can carry an anchored signature: the formats carry
// its pattern only, which alone matches several places.
std::string DescribeAnchoredFormatRefusal(const MadeSignature& made);

// How the candidates of a growing signature are found. All give the same
// answers; they differ only in cost.
enum class SearchMethod {
    Narrowing,  // candidates of the first instruction, narrowed as instructions are added; from the
                // byte-pair index once BuildIndex has run (Make builds it when a fallback needs it),
                // else from one scan of the module
    Scan,       // the same narrowing, but each search scans the module once and never uses an
                // index: what one address costs on its own
    Naive,      // a full scan of the module for every candidate length: the plain twin to compare with
};

// The instructions from an address on, as the maker decodes them.
struct DecodedCode {
    bool x64 = false;
    AssemblyTexts assembly;               // of the first instructions (see DecodeAt)
    std::vector<size_t> instructionEnds;  // per instruction, the offset just past it
    SignaturePattern pattern;             // every decoded byte, wildcards included as far as listed
};

// An address to make a signature for, with the name it goes by, if any.
struct NamedAddress {
    uint64_t address = 0;
    std::optional<std::string> name;  // UTF-8 as far as the source holds it
};

class SignatureMaker {
public:
    SignatureMaker();
    ~SignatureMaker();
    SignatureMaker(const SignatureMaker&) = delete;
    SignatureMaker& operator=(const SignatureMaker&) = delete;

    // Reads the module: its sections, relocations, function bounds and exports. Returns
    // an empty text on success, else why the module cannot be used (UTF-8).
    std::string Open(const MakerModuleOptions& options);
    // The same for a PE or ELF module's view, which the maker shares with
    // whoever else reads the build; its base is the view's (0 only for an ELF
    // module linked to lie there).
    std::string Open(std::shared_ptr<const ModuleView> view, ConvertOptions wildcards);

    bool IsX64() const;          // the module is PE32+ or ELF64 and its code decodes as 64-bit code
    uint64_t ModuleBase() const; // the base actually used, ImageBase when none was given

    // Builds the module's byte-pair index once; every later Make answers from
    // it. Worth it for more than a few addresses; Make works without it.
    void BuildIndex();

    void SetSearchMethod(SearchMethod method);

    // Whether a relocation of the module patches the field that starts at a
    // loaded address and that holds an address of the module
    // (module_view/relocation_facts.h).
    bool IsRelocated(uint64_t address) const;
    // Whether a relocation (or an ELF GOT distance) patches any byte from first up to end.
    bool PatchesAny(uint64_t first, uint64_t end) const;

    // How many instructions this maker has decoded so far, for measuring it
    // against a bare decode.
    uint64_t DecodedInstructions() const;

    // The shortest unique signature for address of the kind the ranking puts
    // first (see above). Refuses an address outside every section's raw data.
    MakeResult Make(uint64_t address, const MakeOptions& options = {});

    // The exported functions that lie in a code section, at the module base,
    // in export-table order (an ELF module's by address); a function exported
    // by ordinal only has no name.
    std::vector<NamedAddress> ExportedCode() const;
    // Why the module names an export table that gives no function, or an ELF
    // symbol table that could not be read whole (UTF-8); empty when the table
    // was read or the module names none.
    std::string ExportTableProblem() const;

    // Every place the pattern matches in the module, searched as --scan
    // searches it, in section order and then by address. Once BuildIndex has
    // run, only the places that hold the pattern's rarest solid byte pair are
    // read (unless the search method is Scan or Naive).
    std::vector<uint64_t> FindAll(const SignaturePattern& pattern) const;

    // Whether the pattern, matching at match, stands apart there: no other
    // place of the module comes within one solid byte of it, as the maker
    // asks of its own signatures wherever the code allows. False for a match
    // outside the module. Uses the index once BuildIndex has run.
    bool StandsApart(const SignaturePattern& pattern, uint64_t match) const;

    // The instructions from address on, up to maxBytes and, unless
    // crossFunctions, not past the end of the function; nothing when the
    // address lies in no section's raw data or starts no instruction. Assembly
    // texts and wildcards are written only for the instructions that end
    // within listedBytes (the pattern holds the others' bytes as they are):
    // listing text and wildcards cost more than the lengths, and a caller
    // that reads a function's calls far on may compare only its beginning.
    DecodedCode DecodeAt(uint64_t address, size_t maxBytes, bool crossFunctions,
                         size_t listedBytes = SIZE_MAX) const;

private:
    struct Module;
    std::unique_ptr<Module> module;
    SearchMethod searchMethod = SearchMethod::Narrowing;
};

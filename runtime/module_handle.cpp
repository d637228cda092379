// A module of the C interface, opened once for every job.

#include "runtime/module_handle.h"

#include "convert/convert_command.h"
#include "input/utf8_text.h"
#include "pe/file_bytes.h"
#include "pe/open_problem.h"
#include "runtime/c_boundary.h"

namespace {

// Any rule bit outside this set makes KnownRules fail. For example, a value with one further bit
// set leaves that bit after masking with the complement, and the result is non-zero.
constexpr uint32_t kKnownRules = KORVANE_RULE_RELOCATIONS | KORVANE_RULE_STRUCT_OFFSETS |
                                 KORVANE_RULE_STACK_OFFSETS | KORVANE_RULE_IMMEDIATES | KORVANE_RULE_JUMP_OFFSETS |
                                 KORVANE_RULE_X64;

// The whole file, read as a module is read for --verify.
korvane_status ReadModuleFile(const std::wstring& path, ByteBuffer& bytes, korvane_error* error)
{
    const std::string named = "the module '" + WideToUtf8(path) + "'";
    FileBytes file;
    // Each read problem gets its own message naming the module; only None goes on.
    switch (ReadFileBytes(path, file)) {
    case FileReadProblem::None: break;
    case FileReadProblem::CannotOpen:
        return Report(error, KORVANE_CANNOT_READ, "cannot open " + named + ": " + DescribeOpenProblem(path));
    case FileReadProblem::CutShort: return Report(error, KORVANE_CANNOT_READ, named + " could not be read to its end");
    }
    bytes = std::move(file.bytes);
    return KORVANE_OK;
}

}  // namespace

bool KnownRules(uint32_t rules)
{
    return (rules & ~kKnownRules) == 0;
}

korvane_status OpenModule(std::optional<std::wstring> path, ByteBuffer bytes, ImageLayout layout,
                          uint64_t base, uint32_t rules, korvane_module** module, korvane_error* error)
{
    // Unknown rules are refused before any file is read.
    if (!KnownRules(rules)) return Report(error, KORVANE_INVALID_ARGUMENT, "unknown wildcard rules");
    auto opened = std::make_unique<korvane_module>();
    if (path) {
        // When a path is given, the file's bytes replace the buffer passed in.
        const korvane_status read = ReadModuleFile(*path, bytes, error);
        if (read != KORVANE_OK) return read;
    }
    opened->path = std::move(path);
    opened->requestedBase = base;
    opened->rules = rules;
    // The view reads the buffer the module owns, so the bytes are moved in before OpenBytes and
    // live as long as the module.
    opened->bytes = std::move(bytes);
    const std::string refused = opened->view->OpenBytes(opened->bytes.data(), opened->bytes.size(), layout, base);
    if (!refused.empty()) {
        // The path is named in the message only when the module came from a file.
        const std::string named = opened->path ? "the module '" + WideToUtf8(*opened->path) + "': " : "";
        return Report(error, KORVANE_BAD_IMAGE, named + refused);
    }
    *module = opened.release();
    return Report(error, KORVANE_OK, "");
}

MakerModuleOptions MakerOptions(const korvane_module& module)
{
    MakerModuleOptions options;
    // A module opened from bytes passes an empty path.
    options.path = module.path.value_or(std::wstring());
    options.moduleBase = module.requestedBase;
    options.wildcards = module.rules;
    return options;
}

korvane_status OpenedMaker(korvane_module& module, SignatureMaker*& maker, korvane_error* error)
{
    // The maker is created on first use and kept. If Open fails, module.maker stays empty and a
    // later call tries again.
    if (!module.maker) {
        auto opened = std::make_unique<SignatureMaker>();
        const std::string refused = opened->Open(module.view, module.rules);
        if (!refused.empty()) return Report(error, KORVANE_BAD_IMAGE, refused);
        module.maker = std::move(opened);
    }
    maker = module.maker.get();
    return KORVANE_OK;
}

MakeOptions MakeOptionsFrom(const korvane_make_options* options)
{
    MakeOptions make;
    if (options == nullptr) return make;
    // A max_length of 0 keeps the default. Any non-zero cross_functions counts as true.
    if (options->max_length != 0) make.maxLength = options->max_length;
    make.crossFunctions = options->cross_functions != 0;
    return make;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The stubs through which code calls an imported function (the entries of
// .plt, .plt.sec and .plt.got): each ends its work with an indirect jump
// through the function's GOT slot. Found by their bytes, with no decoder:
//
//   x86-64  [endbr64] [bnd] jmp [rip+disp32]      f3 0f 1e fa  f2  ff 25 disp32
//   i386    [endbr32] [bnd] jmp [ebx+disp32]      f3 0f 1e fb  f2  ff a3 disp32   (position-independent)
//   i386    [endbr32] [bnd] jmp [abs32]           f3 0f 1e fb  f2  ff 25 abs32
//
// A call to the stub (call plt_entry) enters at its first byte: the endbr
// when there is one, else the jump.

struct PltStub {
    uint64_t entry = 0;  // link-time address of the stub's first byte
    uint64_t slot = 0;   // the GOT slot its jump reads
};

// The stubs in bytes that lie at address. gotBase is where ebx points in
// i386 position-independent code (the module's DT_PLTGOT); without it
// ebx-relative jumps are not read. Any jump through memory that fits a form
// above is listed: the caller keeps those whose slot it knows.
std::vector<PltStub> FindPltStubs(const uint8_t* bytes, size_t size, uint64_t address, bool is64,
                                  std::optional<uint64_t> gotBase);

#pragma once

#include <cstdint>
#include <string>

#include "elf/elf_image.h"
#include "module_view/module_view.h"

// The facts of an opened ELF module (elf/elf_image.h) as the module view
// gives them (module_view.h), with the module lying at moduleBase (0 takes
// its link-time base): every link-time address A of the reader is given as
// A - LinkBase() + moduleBase.
//
// - imageBase: the link-time base in the file layout; in the loaded layout
//   moduleBase, as the loader has already relocated the bytes to it.
// - sections: the searched ones of elf/elf_sections.h.
// - imports: the GOT slots of elf/elf_imports.h, and the PLT stubs that jump
//   through them, keyed "name@VERSION" or "name" (never with the "dll!" of a
//   PE import, so the two never clash).
// - exportNames: the defined functions of elf/elf_exports.h.
//
// Returns an empty text, or why the module cannot lie at moduleBase, naming
// holder ("the module file" or "the image"): an executable that is not
// position-independent lies only at its link-time base, and no module may
// run past the top of the address space of its width.
std::string ReadElfModuleFacts(const ElfImage& image, uint64_t moduleBase, const std::string& holder,
                               ModuleFacts& facts);

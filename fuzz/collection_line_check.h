#pragma once

#include <cstdint>

#include "module_view/module_view.h"
#include "signature_collection/collection_entry.h"
#include "signature_maker/signature_maker.h"

// A made signature as a collection keeps it: one line, read back and
// resolved against the module as --verify resolves it, finds address once.
// Returns the entry read back.
CollectionEntry RequireLineFindsOnce(const MadeSignature& made, const ModuleView& build, uint64_t address);

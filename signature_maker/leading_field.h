#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "signature_model/resolve_record.h"

// The field of an instruction at address that leads somewhere, as offsets
// from the instruction: a rel32 branch (E8, E9, 0F 80-8F), a rip-relative
// operand, or an absolute address that a base relocation patches (isRelocated
// tells of a field's first byte). None for any other instruction: structure
// offsets and immediates are no addresses, whatever their wildcards.
std::optional<ResolveRecord> LeadingField(const uint8_t* code, size_t size, uint64_t address, bool x64,
                                          const std::function<bool(uint64_t address)>& isRelocated);

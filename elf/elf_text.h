#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "elf/elf_image.h"

// Texts of an ELF module's string tables, and the wording the readers share.

// Why a reader stopped when the view's bytes stopped being the file's.
inline constexpr const char* kReadFaultProblem = "the file could not be read to its end: it changed or its medium failed";

// The zero-terminated text at position at of a string table that the view
// holds at table, or an empty text when it does not end inside the table
// within maxLength bytes.
std::string ReadText(const ViewReader& reader, const ElfSpan& table, uint64_t at, size_t maxLength);

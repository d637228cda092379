/*
 * Lists the byte ranges of a module that a search reads. It prefers the allocated sections from
 * the section headers and falls back to the loadable segments when there are no headers or none of
 * them yields bytes. Both paths take each range's view offset and length from ElfImage (SpanOf for
 * a section, SpanAt for a segment), so every range is already cut at the end of the view, and a
 * range with no bytes is dropped.
 */
#include "elf/elf_sections.h"

#include "elf/elf_format.h"

static std::vector<ElfSearchedSection> FromSectionHeaders(const ElfImage& image) {
    std::vector<ElfSearchedSection> sections;
    for (const ElfSectionHeader& header : image.SectionHeaders()) {
        // Sections that are not loaded, and SHT_NOBITS sections such as .bss that take memory but
        // no file bytes, have nothing in the view to search.
        if ((header.flags & elf::kSectionAlloc) == 0 || header.type == elf::kSectionNoBits) continue;
        const ElfSpan span = image.SpanOf(header);
        // A zero span means the header's bytes lie wholly outside the view; skipping it keeps the
        // promise that every size is at least 1.
        if (span.size == 0) continue;
        sections.push_back({header.name, header.address, span.offset, span.size,
                            (header.flags & elf::kSectionExecutable) != 0});
    }
    return sections;
}

static std::vector<ElfSearchedSection> FromSegments(const ElfImage& image) {
    std::vector<ElfSearchedSection> sections;
    const std::vector<ElfSegment>& segments = image.LoadSegments();
    for (size_t i = 0; i < segments.size(); ++i) {
        const ElfSpan span = image.SpanAt(segments[i].address);
        if (span.size == 0) continue;
        // The index counts every PT_LOAD, skipped ones included, so the names can have gaps: with
        // segment 0 outside the view, the list starts at "LOAD#1".
        sections.push_back({"LOAD#" + std::to_string(i), segments[i].address, span.offset, span.size,
                            segments[i].executable});
    }
    return sections;
}

std::vector<ElfSearchedSection> ReadElfSearchedSections(const ElfImage& image) {
    if (!image.SectionHeaders().empty()) {
        std::vector<ElfSearchedSection> sections = FromSectionHeaders(image);
        // Headers can exist yet give no range (all unallocated, NOBITS or outside the view); the
        // segments are then used so that a search still has bytes to read.
        if (!sections.empty()) return sections;
    }
    return FromSegments(image);
}

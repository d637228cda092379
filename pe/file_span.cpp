/*
 * Turns an RVA into file bytes through the image's section map. SpanAt finds the first section
 * that covers the RVA and limits the span to that section's raw data and to the file. The other
 * two functions build on that span: ElementsInSpan counts whole elements in it, and
 * ReadZeroTerminated looks in it for a terminator.
 */
#include "pe/file_span.h"

#include <algorithm>
#include <cstring>

FileSpan SpanAt(const PeImage& image, uint32_t rva) {
    for (const SectionEntry& entry : image.Sections()) {
        // Written as a subtraction so that virtualAddress plus alignedVirtualSize cannot overflow.
        // For example, a section at 0x1000 of size 0x2000 with rva 0x2800 gives distance 0x1800.
        if (entry.virtualAddress <= rva && rva - entry.virtualAddress < entry.alignedVirtualSize) {
            const uint32_t distance = rva - entry.virtualAddress;
            // Past rawSize the section has no file bytes, so an empty span is returned.
            if (distance >= entry.rawSize) {
                return {};
            }
            const uint64_t offset = uint64_t{entry.rawOffset} + distance;
            if (offset >= image.FileSize()) {
                return {};
            }
            return {offset, std::min<uint64_t>(entry.rawSize - distance, image.FileSize() - offset)};
        }
    }
    return {};
}

uint32_t ElementsInSpan(const FileSpan& span, uint32_t count, uint32_t width) {
    return static_cast<uint32_t>(std::min<uint64_t>(count, span.size / width));
}

std::string ReadZeroTerminated(const PeImage& image, uint32_t rva, size_t maxLength) {
    const FileSpan span = SpanAt(image, rva);
    // Searching maxLength plus one bytes lets a text of exactly maxLength characters still find
    // its terminator.
    const size_t searched = static_cast<size_t>(std::min<uint64_t>(span.size, maxLength + 1));
    if (searched == 0) {
        return {};
    }
    const char* start = reinterpret_cast<const char*>(image.View() + span.offset);
    const void* terminator = std::memchr(start, 0, searched);
    if (terminator == nullptr) {
        return {};
    }
    return std::string(start, static_cast<const char*>(terminator));
}

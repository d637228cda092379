#pragma once

#include <cstdint>
#include <string>

#include "pe/pe_image.h"

// The one check every reader of a module makes before it searches one: the
// maker, --scan of a PE file, the collections and the run-time library all
// refuse the same images for the same reason, so that none of them calls a
// signature unique in bytes another one would not search.
//
// Refused:
// - an image cut short: an entry of the section map claims bytes past the end
//   of the view (a copy that stopped early, or a section count that runs the
//   table into the code and reads garbage as sections). What is missing
//   cannot be told from code that is not there.
// - a base that puts the module past the top of the address space of its
//   width (2^32 for PE32, 2^64 for PE32+): its addresses would wrap and
//   every comparison of them would be wrong.

// Why an opened image with a section map cannot be searched as a module
// lying at moduleBase (0 takes its ImageBase); empty when it can. Names what
// holds it: "the module file" for a mapped file, "the image" for bytes lent
// by a caller.
std::string WhyUnsearchable(const PeImage& image, uint64_t moduleBase);

#pragma once

#include <string>

// Texts that differ only in their numbers, as a version in a message or in
// a source path does ('vips-8.15' and 'vips-8.16.1'): each number, dots
// between its digits included, reads as one. Such a text changed with the
// build, not with the code that refers to it.
bool AlikeButNumbers(const std::string& first, const std::string& second);

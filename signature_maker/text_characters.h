#pragma once

#include <cstdint>

// Whether a code point may stand in a text that an anchor names or that the
// update compares: a letter, mark, number, punctuation or symbol assigned in
// Unicode 15.0, the ordinary space, tab, CR or LF. Everything else (other
// controls, format characters, other separators, private use, surrogates,
// noncharacters, unassigned code points) is far more often other data read
// as text, and U+2028/U+2029 would also end a line for many readers.
bool IsTextCharacter(char32_t code);

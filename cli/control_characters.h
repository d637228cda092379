#pragma once

#include <string>
#include <string_view>

// Text from a module or a file (export names, names and addresses in address
// files, collection entries) as the command line shows it to a person: a
// name must not end a line, move the cursor or start a terminal command.
// Tab, line feed and carriage return become \t, \n and \r; the other C0
// controls, DEL and every byte that is part of no valid UTF-8 sequence become
// \xHH (a lone 0x9B is a command to an 8-bit terminal); the C1 controls, the
// line and paragraph separators U+2028/U+2029 and the bidirectional
// overrides and isolates (which reorder the rest of the line) become \uHHHH.
// Everything else, backslashes included, stays as it is: the JSON output
// carries names exactly.
std::string EscapeControlCharacters(std::string_view text);

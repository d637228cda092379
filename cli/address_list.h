#pragma once

#include <string>
#include <vector>

#include "signature_maker/signature_maker.h"

// The file that --addresses names: one address per line, hexadecimal with an
// optional 0x, then optionally white space and a name that runs to the end of
// the line. Blank lines and lines whose first non-blank character is '#' are
// skipped; a line may end in CR LF.

struct AddressList {
    std::vector<NamedAddress> addresses;  // in file order
    std::string error;                    // set when refused: names the file and the line
};

AddressList ReadAddressList(const std::string& path);

// The same from text already read; source names it in messages.
AddressList ParseAddressList(const std::string& text, const std::string& source);

/*
 * Turns the text of an address file into named addresses. Each line is trimmed of spaces, tabs and
 * CR, and skipped when it is blank or a '#' comment. Otherwise it is split into an address token
 * and an optional name. ReadAddressList loads the file and passes its text to ParseAddressList, so
 * a read failure and a bad line both come back as an AddressList whose error is set.
 */
#include "cli/address_list.h"

#include <sstream>

#include "input/address_text.h"
#include "input/text_file.h"
#include "input/utf8_text.h"

namespace {

// CR counts as blank, so the CR of a CRLF line is trimmed from the name, or ends the address token
// when there is no name.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

AddressList ParseAddressList(const std::string& text, const std::string& source) {
    AddressList list;
    std::istringstream lines(text);
    std::string line;
    // number starts at 1 and also counts skipped lines, so a message names the line as an editor
    // shows it.
    for (size_t number = 1; std::getline(lines, line); ++number) {
        size_t begin = 0;
        while (begin < line.size() && IsBlank(line[begin])) ++begin;
        if (begin == line.size() || line[begin] == '#') continue;
        size_t end = begin;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        const std::string addressText = line.substr(begin, end - begin);
        std::wstring wide;
        uint64_t address = 0;
        if (!Utf8ToWide(addressText, wide) || !ParseAddressText(wide, address)) {
            list.addresses.clear();
            list.error = source + ":" + std::to_string(number) + ": invalid address '" + addressText + "'";
            return list;
        }
        size_t nameBegin = end;
        while (nameBegin < line.size() && IsBlank(line[nameBegin])) ++nameBegin;
        size_t nameEnd = line.size();
        while (nameEnd > nameBegin && IsBlank(line[nameEnd - 1])) --nameEnd;
        // The name stays nullopt when nothing follows the address.
        NamedAddress entry{address, std::nullopt};
        if (nameEnd > nameBegin) entry.name = line.substr(nameBegin, nameEnd - nameBegin);
        list.addresses.push_back(std::move(entry));
    }
    return list;
}

AddressList ReadAddressList(const std::string& path) {
    const TextFile file = ReadTextFile(path);
    if (file.error != TextFileError::None) {
        AddressList list;
        list.error = "the address file '" + path + "' " + DescribeTextFileError(file.error);
        return list;
    }
    return ParseAddressList(file.text, path);
}

// Feeds arbitrary text to the address file's reader. Beyond the sanitizers it
// checks that a file is read whole or refused whole with its line, and that
// the list read, written out again one "ADDRESS NAME" line each, reads back
// the same.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/address_list.h"
#include "fuzz/fuzz_require.h"

namespace {

std::string WriteList(const std::vector<NamedAddress>& addresses)
{
    std::string text;
    for (const NamedAddress& entry : addresses) {
        char address[24];
        std::snprintf(address, sizeof address, "%" PRIX64, entry.address);
        text += address;
        if (entry.name) text += " " + *entry.name;
        text += "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const AddressList list = ParseAddressList(text, "list");
    if (!list.error.empty()) {
        Require(list.addresses.empty(), "a refused file gives no addresses");
        Require(list.error.rfind("list:", 0) == 0, "a refusal names the file and its line");
        return 0;
    }
    const AddressList again = ParseAddressList(WriteList(list.addresses), "again");
    Require(again.error.empty() && again.addresses.size() == list.addresses.size(), "the list reads back whole");
    for (size_t i = 0; i < list.addresses.size(); ++i) {
        Require(again.addresses[i].address == list.addresses[i].address, "each address reads back");
        Require(again.addresses[i].name == list.addresses[i].name, "each name reads back");
    }
    return 0;
}

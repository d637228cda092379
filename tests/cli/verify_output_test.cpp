// --verify's JSON line for an updated entry, in-process: the fresh
// signature's keys follow the verdict's without repeating "address", which
// stays the entry's address in the old build.

#include <gtest/gtest.h>

#include "cli/verify_output.h"

TEST(VerifyOutput, UpdatedLineKeepsTheEntrysAddress)
{
    CollectionEntry entry;
    entry.name = "moved";
    entry.address = 0x10002000;
    EntryVerdict verdict;
    verdict.status = EntryStatus::Updated;
    verdict.matchCount = 2;
    verdict.matches = {0x10003000, 0x10004000};
    verdict.resolved = 0x10003000;
    MadeSignature fresh;
    fresh.address = 0x10003000;
    fresh.match = 0x10003000;
    fresh.pattern.Append(0xC3, true);
    verdict.fresh = fresh;
    EXPECT_EQ(FormatVerifyLines({entry}, {verdict}, false),
              "{\"name\": \"moved\", \"address\": \"10002000\", \"status\": \"updated\", \"matchCount\": 2, "
              "\"matches\": [\"10003000\", \"10004000\"], \"resolved\": \"10003000\", \"export\": null, "
              "\"mode\": \"x86\", \"rows\": [], \"signature\": \"C3 \", \"match\": \"10003000\", \"kind\": \"direct\", "
              "\"resolve\": {\"delta\": 0}}\n");
}

// A line without a signature names no mode; against a 32-bit build its
// address is still printed whole when it needs more than 32 bits.
TEST(VerifyOutput, AnAddressIsNeverCutToTheBuildsWidth)
{
    CollectionEntry entry;
    entry.address = 0x100402000;
    entry.error = "no signature";
    EntryVerdict verdict;
    verdict.status = EntryStatus::Unsigned;
    verdict.note = "no signature";
    EXPECT_EQ(FormatVerifyTable({entry}, {verdict}, false),
              "name  address       status    matches  resolved  export  signature\n"
              "-     000100402000  unsigned        0  -         -       no signature\n"
              "unique 0, ambiguous 0, missing 0, unsigned 1, updated 0, located 0\n");
}

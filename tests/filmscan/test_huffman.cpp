// Huffman tables: parsing the table sector, and the code lookups built with
// the tables.
#include "format.h"
#include "input.h"
#include "reporter.h"
#include "settings.h"
#include "state.h"
#include "streams.h"
#include "planetest.h"
#include "statefixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Entry {
    int length;          // 1..16, or more to build a damaged table
    std::uint16_t code;  // left-aligned
    int value;           // -128..127
};
using Table = std::vector<Entry>;

// The bytes of a table sector: per table a count byte, then 4 bytes per entry.
std::vector<unsigned char> tablebytes(const std::vector<Table>& tables)
{
    std::vector<unsigned char> bytes;
    for (const Table& table : tables) {
        bytes.push_back(static_cast<unsigned char>(table.size() - 1));
        for (const Entry& entry : table) {
            bytes.push_back(static_cast<unsigned char>(entry.length - 1));
            bytes.push_back(static_cast<unsigned char>(entry.code >> 8));
            bytes.push_back(static_cast<unsigned char>(entry.code & 0xFF));
            bytes.push_back(static_cast<unsigned char>(entry.value & 0xFF));
        }
    }
    return bytes;
}

// The tables of a table sector that starts with `bytes`.
HuffmanTables tablesof(const std::vector<unsigned char>& bytes, int tables,
                       int validbytes = sectorsize)
{
    std::vector<unsigned char> sector(sectorsize, 0);
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), sectorsize), sector.begin());
    return readhqtx(tables, sector.data(), validbytes);
}

// What a slot of the lookup holds for an entry.
std::uint16_t packed(int length, int value)
{
    return static_cast<std::uint16_t>(length << 8 | (value & 0xFF));
}

int filledslots(const HuffmanTables& tables, int channel)
{
    int filled = 0;
    for (std::uint16_t slot : tables.lookups->codes[channel].slots)
        filled += slot != 0;
    return filled;
}

class HuffmanTest : public ConverterTest {};

TEST_F(HuffmanTest, CountByte255GivesTheFull256Entries)
{
    Table table;
    for (int index = 0; index < 256; ++index)
        table.push_back({16, static_cast<std::uint16_t>(index * 3), index - 128});
    const HuffmanTables tables = tablesof(tablebytes({table}), 1);

    ASSERT_EQ(tables.tables[0].count, 256);
    const HuffmanEntry& last = tables.tables[0].entries[255];
    EXPECT_EQ(last.code, 765);
    EXPECT_EQ(last.length, 16);
    EXPECT_EQ(last.value, 127);

    EXPECT_EQ(filledslots(tables, 0), 256);
    const std::uint16_t* slots = tables.lookups->codes[0].slots;
    EXPECT_EQ(slots[765], packed(16, 127));
    EXPECT_EQ(slots[0], packed(16, -128));
    EXPECT_EQ(slots[766], 0);
}

TEST_F(HuffmanTest, LookupSlotsFollowTheCodeLength)
{
    // Length 1 covers half of all slots, length 16 exactly one; codes not
    // in the table stay empty.
    const HuffmanTables tables =
        tablesof(tablebytes({{{1, 0x8000, -3}, {16, 0x1234, 7}, {3, 0x2000, 0}}}), 1);
    const std::uint16_t* slots = tables.lookups->codes[0].slots;

    EXPECT_EQ(filledslots(tables, 0), 32768 + 1 + 8192);
    EXPECT_EQ(slots[0x8000], packed(1, -3));
    EXPECT_EQ(slots[0xFFFF], packed(1, -3));
    EXPECT_EQ(slots[0x1234], packed(16, 7));
    EXPECT_EQ(slots[0x1235], 0);
    EXPECT_EQ(slots[0x2000], packed(3, 0));
    EXPECT_EQ(slots[0x3FFF], packed(3, 0));
    EXPECT_EQ(slots[0x4000], 0);
}

TEST_F(HuffmanTest, OverlappingEntriesTheLaterOneWins)
{
    // Short code first: the longer one later overwrites its part.
    const HuffmanTables shortfirst = tablesof(tablebytes({{{2, 0x4000, 1}, {4, 0x4000, 2}}}), 1);
    const std::uint16_t* slots = shortfirst.lookups->codes[0].slots;
    EXPECT_EQ(slots[0x4000], packed(4, 2));
    EXPECT_EQ(slots[0x4FFF], packed(4, 2));
    EXPECT_EQ(slots[0x5000], packed(2, 1));
    EXPECT_EQ(slots[0x7FFF], packed(2, 1));

    // Long code first: the short one later covers all of it.
    const HuffmanTables longfirst = tablesof(tablebytes({{{4, 0x4000, 2}, {2, 0x4000, 1}}}), 1);
    EXPECT_EQ(longfirst.lookups->codes[0].slots[0x4000], packed(2, 1));
    EXPECT_EQ(filledslots(longfirst, 0), 0x4000);
}

// The several-code lookup must say exactly what the 16-bit lookup says code
// by code, for whatever bits follow the 14 it is indexed by: the same values
// and lengths, no code whose 16 bits from its start are all 1 (a possible
// sync mark), no empty slot. Tables: a prefix code as real packs have, one
// with codes of all 1 bits but the last, and random sets of overlapping codes
// of every length.
TEST_F(HuffmanTest, SeveralCodeLookupAgreesWithTheCodeByCodeLookup)
{
    std::uint64_t state = 12345;
    auto random = [&state]() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 11;
    };
    std::vector<Table> tables;
    Table prefix{{2, 0x0000, 0}};  // 00, then 010, 011, 1000, 1001, ...
    for (int magnitude = 1, length = 3, code = 2; magnitude <= 8;
         ++magnitude, ++length, code = 2 * code + 2) {
        prefix.push_back({length, static_cast<std::uint16_t>(code << (16 - length)), magnitude});
        prefix.push_back(
            {length, static_cast<std::uint16_t>((code + 1) << (16 - length)), -magnitude});
    }
    tables.push_back(prefix);
    tables.push_back(
        {{1, 0x0000, 5}, {4, 0xE000, -1}, {8, 0xFE00, 2}, {12, 0xFFE0, 9}, {16, 0xFFFE, -7}});
    for (int set = 0; set < 20; ++set) {
        Table table;
        for (int n = 1 + int(random() % 40); n > 0; --n) {
            const int length = 1 + int(random() % 16);
            const auto code = static_cast<std::uint16_t>(random() & (0xFFFFu << (16 - length)));
            table.push_back({length, code, int(random() % 256) - 128});
        }
        tables.push_back(table);
    }

    for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(t);
        const HuffmanTables read = tablesof(tablebytes({tables[t]}), 1);
        const std::uint16_t* slots = read.lookups->codes[0].slots;
        int mismatches = 0;
        for (std::uint32_t bits = 0; bits < (1u << FastLookup::bits); ++bits) {
            const std::uint64_t entry = read.lookups->several[0].entries[bits];
            const int count = int(FastLookup::count(entry));
            ASSERT_LE(count, FastLookup::codes);
            if (count == 0) {
                ASSERT_EQ(entry, 0u);
                continue;
            }
            for (int trial = 0; trial < 8; ++trial) {
                const std::uint64_t stream =
                    std::uint64_t{bits} << (64 - FastLookup::bits) | random() >> FastLookup::bits;
                int position = 0;
                bool agrees = true;
                for (int code = 0; code < count; ++code) {
                    const auto index = static_cast<std::uint32_t>((stream << position) >> 48);
                    const std::uint16_t slot = slots[index];
                    agrees = agrees && index != 0xFFFF && slot != 0 &&
                             (slot & 0xFF) == (FastLookup::residual(entry, code) ^ 0x80);
                    position += slot >> 8;
                }
                for (int code = count; code < FastLookup::codes; ++code)
                    agrees = agrees && FastLookup::residual(entry, code) == 0x80;
                agrees = agrees && position == int(FastLookup::length(entry)) &&
                         position <= FastLookup::bits;
                mismatches += !agrees;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // The prefix code: fourteen 0 bits are seven codes 00, of which an entry
    // takes four. An 8-byte store of the entry writes their residuals first,
    // then their length and number.
    const std::uint64_t zeros = tablesof(tablebytes({prefix}), 1).lookups->several[0].entries[0];
    unsigned char stored[8];
    std::memcpy(stored, &zeros, sizeof stored);
    EXPECT_EQ(std::vector<unsigned char>(stored, stored + 8),
              (std::vector<unsigned char>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 8, 4}));
    // 010 00 010 00, then 1000, a fifth code left to the next entry:
    // residuals 1, 0, 1, 0 in 10 bits.
    const std::uint64_t mixed =
        tablesof(tablebytes({prefix}), 1).lookups->several[0].entries[0b01000010001000];
    std::memcpy(stored, &mixed, sizeof stored);
    EXPECT_EQ(std::vector<unsigned char>(stored, stored + 8),
              (std::vector<unsigned char>{0x81, 0x80, 0x81, 0x80, 0x80, 0x80, 10, 4}));
}

// Every read makes tables of its own: a later read leaves an earlier one as
// it was, and the channels a read does not cover have empty tables and
// lookups in which no code matches.
TEST_F(HuffmanTest, EachReadMakesItsOwnTables)
{
    const HuffmanTables three =
        tablesof(tablebytes({{{1, 0x0000, 1}}, {{2, 0x4000, 2}}, {{3, 0x6000, 3}}}), 3);
    const HuffmanTables one = tablesof(tablebytes({{{1, 0x8000, -1}, {1, 0x0000, -2}}}), 1);

    EXPECT_EQ(one.tables[0].count, 2);
    EXPECT_EQ(one.tables[0].entries[1].value, -2);
    for (int channel : {1, 2}) {
        EXPECT_EQ(one.tables[channel].count, 0);
        EXPECT_EQ(filledslots(one, channel), 0);
        const std::uint64_t* several = one.lookups->several[channel].entries;
        EXPECT_TRUE(std::all_of(several, several + (1 << FastLookup::bits),
                                [](std::uint64_t entry) { return entry == 0; }));
    }
    EXPECT_EQ(three.tables[0].count, 1);
    EXPECT_EQ(three.tables[0].entries[0].value, 1);
    EXPECT_EQ(filledslots(three, 1), 0x4000);
    EXPECT_EQ(three.lookups->codes[1].slots[0x4000], packed(2, 2));
    EXPECT_EQ(filledslots(three, 2), 0x2000);
    EXPECT_EQ(three.lookups->codes[2].slots[0x6000], packed(3, 3));
}

TEST_F(HuffmanTest, DamagedTableSetsAreRejected)
{
    const Table good = {{1, 0x0000, 1}, {2, 0x8000, 2}};
    const Table toolong = {{1, 0x0000, 1}, {17, 0x8000, 2}};
    Table full(256, Entry{16, 0, 0});
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int tables;
        int validbytes;
    };
    const Case cases[] = {
        {"length 17 in luma", tablebytes({toolong}), 1, sectorsize},
        {"length 17 in chroma2 after two good tables", tablebytes({good, good, toolong}), 3,
         sectorsize},
        {"three full tables exceed the sector", tablebytes({full, full, full}), 3, sectorsize},
        {"two full tables exceed the sector by two bytes", tablebytes({full, full}), 2, sectorsize},
        {"luma entries past the loaded bytes", tablebytes({good}), 1, 8},
        {"chroma count byte past the loaded bytes", tablebytes({{{1, 0, 1}}, good}), 3, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = capture([&] { tablesof(c.bytes, c.tables, c.validbytes); });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.err, "Error in Huffman-Code-Table\n");
    }
}

TEST_F(HuffmanTest, TablesThatExactlyFillTheBytesAreAccepted)
{
    const Table good = {{1, 0x0000, 1}, {2, 0x8000, 2}};
    HuffmanTables tables;
    const Outcome outcome = capture([&] { tables = tablesof(tablebytes({good}), 1, 9); });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(tables.tables[0].count, 2);
}

TEST_F(HuffmanTest, ReadhqtReadsOneSectorFromTheInput)
{
    std::vector<unsigned char> input(sectorsize + 100, 0xAA);
    const std::vector<unsigned char> bytes =
        tablebytes({{{2, 0x4000, 9}}, {{1, 0x8000, -9}}, {{3, 0x2000, 4}}});
    std::copy(bytes.begin(), bytes.end(), input.begin());
    setinput(input);
    settings.trace = 1;

    HuffmanTables tables;
    Outcome outcome = capture([&] { tables = readhqt(runinput, 3); });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.err, "readhqt\n");
    EXPECT_EQ(runinput.position, sectorsize);
    EXPECT_EQ(tables.tables[0].entries[0].value, 9);
    EXPECT_EQ(tables.tables[1].entries[0].value, -9);
    EXPECT_EQ(tables.tables[2].entries[0].code, 0x2000);
    EXPECT_EQ(tables.lookups->codes[1].slots[0x8000], packed(1, -9));

    // Only 100 bytes are left: a short sector is a read error.
    settings.trace = 0;
    outcome = capture([] { readhqt(runinput, 1); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.err, "Error while reading.\n");
}

}  // namespace

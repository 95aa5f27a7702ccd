// The sector check against sectors made by the test writer, whose parity is
// computed another way: good sectors pass, the EDC is the CRC its
// polynomial defines, and damaged sectors are mended back to the very bytes
// written or reported beyond repair.
#include "sectors.h"

#include "fastpaths.h"
#include "pcddisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace filmarchive;

std::vector<std::uint8_t> userbytes(unsigned seed)
{
    std::vector<std::uint8_t> user(sectorusersize);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : user) {
        state = state * 1103515245u + 12345u;
        // Each byte is bits 16 to 23 of the state, because the low bits of such a multiply-and-add
        // state repeat with short periods.
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return user;
}

// The CRC by its definition: the message, bit by bit from the least
// significant one, divided by x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1.
std::uint32_t edcbydefinition(const std::vector<std::uint8_t>& bytes)
{
    // Kept in 64 bits so that the x^32 term is visible as bit 32 before it is reduced away.
    std::uint64_t remainder = 0;
    // Bits 32, 31, 16, 15, 4, 3, 1 and 0 are set, one for each term of the polynomial above.
    const std::uint64_t polynomial = 0x18001801Bull;
    // One step of long division modulo 2: shift the next bit in, and subtract (xor) the divisor
    // whenever the degree reaches 32, so the remainder stays below 2^32.
    const auto feed = [&](int bit) {
        remainder = remainder << 1 | static_cast<unsigned>(bit);
        if (remainder >> 32)
            remainder ^= polynomial;
    };
    // Bits go in least significant first, as a reflected CRC reads them.
    for (std::uint8_t byte : bytes)
        for (int bit = 0; bit < 8; ++bit)
            feed(byte >> bit & 1);
    // Thirty-two zero bits multiply the message by x^32, so what is left is the CRC with a zero
    // start value and no final xor.
    for (int bit = 0; bit < 32; ++bit)
        feed(0);
    // The remainder is reversed end to end, bit 0 becoming bit 31, to match the
    // least-significant-first order of the input.
    std::uint32_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        reflected |= static_cast<std::uint32_t>(remainder >> bit & 1) << (31 - bit);
    return reflected;
}

TEST(Sectors, EdcIsTheCrcOfItsPolynomialOnEveryPath)
{
    for (const FastPaths& paths : fastpathlevels()) {
        const FastPathLevel level(paths.level);
        // The odd sizes 1, 7 and 15 exercise the tail after any wide step; 2332 is the span
        // checked in the Form 2 test at the end of this file.
        for (const std::size_t size : {1u, 7u, 8u, 15u, 2056u, 2064u, 2332u}) {
            std::vector<std::uint8_t> bytes = userbytes(unsigned(size));
            // The seeded bytes are cut short or zero-extended to the size under test.
            bytes.resize(size);
            EXPECT_EQ(sectoredc(bytes.data(), bytes.size()), edcbydefinition(bytes))
                << paths.name << " " << size;
        }
    }
}

TEST(Sectors, WrittenSectorsPassTheirCheck)
{
    // Both modes at several addresses, including 0 and one far into the disc, so the header's
    // address encoding is covered too.
    for (const bool mode1 : {false, true})
        for (const unsigned address : {0u, 16u, 4499u, 333000u}) {
            const std::vector<std::uint8_t> user = userbytes(address);
            std::vector<std::uint8_t> sector = pcdwriter::makerawsector(user.data(), address, mode1);
            const SectorMode mode = mode1 ? SectorMode::Mode1 : SectorMode::Mode2;
            EXPECT_TRUE(sectorparityholds(sector.data(), mode)) << address;
            const SectorCheck check = checksector(sector.data(), address, mode);
            EXPECT_EQ(check.state, SectorState::Good) << address << ": " << check.problem;
            // Passing the check must leave the user data at useroffset(mode) exactly as written.
            EXPECT_EQ(0, std::memcmp(sector.data() + useroffset(mode), user.data(),
                                     sectorusersize));
        }
}

struct DamageCase {
    const char* what;
    bool mode1;
    // Each pair is an offset into the raw sector and a mask xored into that byte, so the same case
    // damages the same bits every time.
    std::vector<std::pair<std::size_t, std::uint8_t>> changes;  // byte, value xored in
    SectorState state;
    const char* problem;
};

TEST(Sectors, DamageIsMendedOrReported)
{
    const DamageCase cases[] = {
        {"a byte of user data (Mode 2)", false, {{500, 0x40}}, SectorState::Repaired,
         "EDC mismatch"},
        {"a byte of user data (Mode 1)", true, {{500, 0x01}}, SectorState::Repaired,
         "EDC mismatch"},
        {"the EDC itself", false, {{2073, 0xFF}}, SectorState::Repaired, "EDC mismatch"},
        {"the subheader", false, {{18, 0x20}}, SectorState::Repaired, "EDC mismatch"},
        {"a sync byte", false, {{3, 0x10}}, SectorState::Repaired, "sync damaged"},
        {"a header byte (Mode 2, outside the parity)", false, {{14, 0x01}},
         SectorState::Repaired, "header damaged"},
        {"a header byte (Mode 1, under the EDC)", true, {{13, 0x02}}, SectorState::Repaired,
         "EDC mismatch"},
        {"a byte of parity only: the data is intact", false, {{2200, 0x33}}, SectorState::Good,
         ""},
        // One byte in each of 40 P codewords, each Q codeword holding one
        // of them at most: P mends them all in one round.
        {"a row of 40 bytes", false, [] {
             std::vector<std::pair<std::size_t, std::uint8_t>> row;
             for (std::size_t i = 0; i < 40; ++i)
                 row.push_back({1000 + i, 0x5A});
             return row;
         }(),
         SectorState::Repaired, "EDC mismatch"},
        // Two bytes in one P codeword, mended by Q, then P finishes.
        {"two bytes of one column", false, {{100, 0x11}, {186, 0x22}}, SectorState::Repaired,
         "EDC mismatch"},
        {"a run of 300 bytes", false, [] {
             std::vector<std::pair<std::size_t, std::uint8_t>> run;
             for (std::size_t i = 0; i < 300; ++i)
                 run.push_back({200 + i, 0x5A});
             return run;
         }(),
         SectorState::Unreadable, "EDC mismatch, beyond repair"},
    };
    // Every case starts from the same sector, written for address 1234 from seed 7, and a copy is
    // kept after damage so that an unreadable sector can be shown to be left untouched.
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned address = 1234;
        const std::vector<std::uint8_t> user = userbytes(7);
        const std::vector<std::uint8_t> written =
            pcdwriter::makerawsector(user.data(), address, c.mode1);
        std::vector<std::uint8_t> sector = written;
        for (const auto& [at, value] : c.changes)
            sector[at] ^= value;
        const std::vector<std::uint8_t> damaged = sector;
        const SectorMode mode = c.mode1 ? SectorMode::Mode1 : SectorMode::Mode2;
        const SectorCheck check = checksector(sector.data(), address, mode);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.problem, c.problem);
        // A Good result is not compared: in the parity-only case the damaged parity byte stays as
        // it is, and only the data is promised intact.
        if (c.state == SectorState::Repaired) {
            EXPECT_EQ(sector, written);
        } else if (c.state == SectorState::Unreadable) {
            EXPECT_EQ(sector, damaged);  // left as read
        }
    }
}

// The parity of a sector written for 5000 is sound, so only its header address shows that it is
// the wrong sector, and that must be reported rather than mended.
TEST(Sectors, AnotherSectorsBytesAreNotTakenForThisOne)
{
    const std::vector<std::uint8_t> user = userbytes(3);
    for (const bool mode1 : {false, true}) {
        std::vector<std::uint8_t> other = pcdwriter::makerawsector(user.data(), 5000, mode1);
        const SectorCheck check =
            checksector(other.data(), 4000, mode1 ? SectorMode::Mode1 : SectorMode::Mode2);
        EXPECT_EQ(check.state, SectorState::Unreadable);
        EXPECT_EQ(check.problem, "holds sector 5000 instead");
    }
}

TEST(Sectors, AForm2SectorHasNoParityToMendIt)
{
    // Built by hand: a header for address 10, then the subheader twice, at 16 and 20, with 0x20 in
    // its third byte marking Form 2.
    std::vector<std::uint8_t> sector(rawsectorsize, 0);
    sectorheader(sector.data(), 10, SectorMode::Mode2);
    const std::uint8_t subheader[4] = {0, 0, 0x20, 0};  // Form 2
    std::memcpy(sector.data() + 16, subheader, 4);
    std::memcpy(sector.data() + 20, subheader, 4);
    // The EDC field is still all zero here, which is read as no EDC written rather than as a
    // mismatch.
    EXPECT_EQ(checksector(sector.data(), 10, SectorMode::Mode2).state, SectorState::Good)
        << "an EDC of zero: none written";
    // The EDC covers bytes 16 through 2347 and is stored least significant byte first at 2348.
    const std::uint32_t edc = sectoredc(sector.data() + 16, 2332);
    for (int i = 0; i < 4; ++i)
        sector[2348 + i] = static_cast<std::uint8_t>(edc >> (8 * i));
    EXPECT_EQ(checksector(sector.data(), 10, SectorMode::Mode2).state, SectorState::Good);
    // One flipped bit now breaks the EDC, and with no P or Q parity the check can only report it.
    sector[1000] ^= 1;
    EXPECT_EQ(checksector(sector.data(), 10, SectorMode::Mode2).problem,
              "EDC mismatch in a Form 2 sector, which has no parity");
}

}  // namespace

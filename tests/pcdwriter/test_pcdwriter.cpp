// Self-tests of the synthetic Photo CD writer. A small reference reader, kept
// here and written for these tests alone, reads the packs back sector by
// sector with a decoder's bit reader, and must find the residuals, the sector
// counts and the damage reports the writer claims.
#include "pcdwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

using namespace pcdwriter;

namespace {

// --- Reference reader ------------------------------------------------------------

struct Lookup {
    // Indexed by the next 16 bits of the bit stream; each index holds the entry of the code that
    // those bits start with, and -1 where no code starts.
    std::vector<int> slot = std::vector<int>(65536, -1);
    std::vector<HuffmanCode> codes;
};

// Parses `count` tables from a table block; empty on a malformed block.
std::vector<Lookup> parsetables(const std::uint8_t* block, std::size_t size, int count)
{
    // Block layout per table: one byte holding the entry count minus 1, then 4 bytes per entry:
    // length minus 1, the 16-bit code left-aligned and big-endian, and the signed value.
    std::vector<Lookup> lookups;
    std::size_t at = 0;
    for (int t = 0; t < count; ++t) {
        if (at >= size)
            return {};
        // The stored byte is the count minus 1, so a table holds 1 to 256 entries.
        const int entries = block[at++] + 1;
        // The whole table must fit before any of it is read; a short block yields an empty result
        // rather than a partial one.
        if (at + 4u * unsigned(entries) > size)
            return {};
        Lookup lookup;
        for (int e = 0; e < entries; ++e, at += 4) {
            HuffmanCode code;
            code.length = block[at] + 1;
            code.code = std::uint16_t(block[at + 1] << 8 | block[at + 2]);
            code.value = std::int8_t(block[at + 3]);
            // A length above 16 would make the shift below negative, so such a block is rejected.
            if (code.length > 16)
                return {};
            // Fills every index whose top `length` bits equal the code. For example, length 3 with
            // code 0x4000 fills 0x4000..0x5FFF, 8192 slots. Where ranges overlap, a later entry
            // overwrites an earlier one.
            for (unsigned j = 0; j < (1u << (16 - code.length)); ++j)
                lookup.slot[code.code | j] = e;
            lookup.codes.push_back(code);
        }
        lookups.push_back(std::move(lookup));
    }
    return lookups;
}

// A decoder's bit reader over the sectors of a file; with `blocks` it reads
// the last block short, as from the extension files, and fails only at the end.
struct Reader {
    // Only a reference is held, so the byte vector must outlive the Reader; the tests build each
    // Reader from a vector that stays alive for all of its reads.
    const std::vector<std::uint8_t>& file;
    std::size_t nextsector;
    bool blocks;
    // One sector at a time; position == end means it is used up.
    std::uint8_t buffer[sectorsize] = {};
    // Starting at the end makes the constructor's refill load the first sector.
    int position = sectorsize;
    int end = sectorsize;
    // The unread bits are left-aligned at bit 31, so `shiftregister >> 16` is the next 16 bits.
    // validbits counts how many of them are real.
    std::uint32_t shiftregister = 0;
    int validbits = 0;
    // Counts every sector loaded, including those loaded only to keep the register full, as
    // read-ahead does.
    int sectorsread = 0;
    bool failed = false;

    Reader(const std::vector<std::uint8_t>& bytes, std::size_t first, bool shortblocks = false)
        : file(bytes), nextsector(first), blocks(shortblocks)
    {
        refill();
    }

    void refill()
    {
        // Loads bytes until more than 24 bits are valid, so at least 25 bits are available after
        // every step. Consumes of up to 24 bits plus a 16-bit lookup therefore never see stale
        // bits.
        while (validbits <= 24 && !failed) {
            if (position == end) {
                const std::size_t at = nextsector * sectorsize;
                const std::size_t left = at < file.size() ? file.size() - at : 0;
                // Without `blocks`, a partial trailing sector counts as the end of the file, just
                // like no sector at all.
                if (left == 0 || (left < std::size_t(sectorsize) && !blocks)) {
                    failed = true;
                    return;
                }
                end = int(std::min<std::size_t>(left, sectorsize));
                std::copy_n(&file[at], end, buffer);
                ++nextsector;
                ++sectorsread;
                position = 0;
            }
            // The new byte goes directly below the valid bits. With validbits at most 24, the
            // shift is 0..24.
            shiftregister |= std::uint32_t(buffer[position++]) << (24 - validbits);
            validbits += 8;
        }
    }
    void consume(int bits)
    {
        // Callers never consume more than 24 bits at once, and each step leaves at least 25 valid,
        // so validbits stays non-negative.
        shiftregister <<= bits;
        validbits -= bits;
        refill();
    }
    // A sync mark is 23 one bits followed by a zero, i.e. the next 24 bits equal 0xFFFFFE.
    bool sync() const { return (shiftregister & 0xFFFFFF00u) == 0xFFFFFE00u; }
    // Skips whole bytes until twelve consecutive one bits appear high in the register, then single
    // bits until the full mark is at the top. It stops early if the file runs out.
    void search()
    {
        while ((shiftregister & 0x00FFF000u) != 0x00FFF000u && !failed)
            consume(8);
        while (!sync() && !failed)
            consume(1);
    }
};

struct Decoded {
    // Numbers used below: 1 read error, 9 wrong line length, 10 bad line number, 11 tag 1, 12
    // missing sync, 13 undecodable code, 14 no sync at the start.
    int error = 0;                           // the decoder's error number, 0 when it finished
    std::string messages;                    // repair-mode reports
    std::array<std::vector<int>, 3> planes;  // residuals stored per channel
    // Taken from the reader at finish, so it includes read-ahead sectors.
    int sectorsread = 0;
    bool sawchroma = false;
};

const char* const channelname[] = {"Luma Channel", "Chroma1 Channel", "Chroma2 Channel"};

// snprintf truncates anything beyond 127 characters, so patterns here stay short.
std::string printed(const char* pattern, int value)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Decodes a residual sequence of a full picture from `firstsector`, as a
// decoder does for the whole region; `seeksync` enters at the first sync mark.
Decoded decodesequence(const std::vector<std::uint8_t>& file, std::size_t firstsector,
                       const std::vector<Lookup>& lookups, int fullwidth, int fullheight,
                       bool repair, bool seeksync = false)
{
    // A chroma plane has half the width and half the height, so a quarter of the samples. For
    // 4Base luma only, 1536*1024 values.
    Decoded out;
    for (std::size_t c = 0; c < lookups.size(); ++c)
        out.planes[c].assign(
            std::size_t(c == 0 ? fullwidth * fullheight : fullwidth * fullheight / 4), 0);
    Reader reader(file, firstsector);
    // `report` makes the next sync found add a "Synchron mark found" line after a resync. `target`
    // means a line has started and its code count must be checked at the next sync.
    bool report = false, target = false;
    // count is the number of codes read in the current line, and t is the number the line should
    // hold.
    int count = 0, t = 0, channel = 0, row = 0, line = 0;
    // Every exit passes through here, so sectorsread is always recorded, including on errors.
    auto finish = [&](int error) {
        out.error = error;
        out.sectorsread = reader.sectorsread;
        return out;
    };
    if (seeksync) {
        reader.search();
    } else if (!reader.sync()) {
        if (!repair)
            return finish(14);
        out.messages += "Image does not start with synchron mark, seeking...\n";
        reader.search();
        report = true;
    }
    while (!reader.failed) {
        if (reader.sync()) {
            // Drops the 24-bit mark; the top 16 bits are then the line header: 2 tag bits, a
            // 13-bit line number and one low bit that is ignored.
            reader.consume(24);
            const unsigned header = reader.shiftregister >> 16;
            reader.consume(16);
            int tag = int(header >> 14);
            line = int(header >> 1) & 0x1FFF;
            if (report)
                out.messages += printed("Synchron mark found Line %d\n", line);
            report = false;
            // Length is checked when the next line's sync arrives. A line of 1535 codes where 1536
            // were due is reported against the following line number.
            if (target && count != t) {
                if (!repair)
                    return finish(9);
                out.messages += "Line " + std::to_string(line) + " in " + channelname[channel] +
                                " : wrong length of last line (" + std::to_string(count) + ")\n";
            }
            count = 0;
            if (line == fullheight)
                return finish(0);
            if (line > fullheight) {
                if (!repair)
                    return finish(10);
                out.messages += printed("Wrong line number %d, ignoring line\n", line);
                reader.search();
                // Setting count to t keeps the next sync from also reporting a wrong length for
                // the skipped line.
                count = t;
                report = true;
                continue;
            }
            if (tag == 1) {
                if (!repair)
                    return finish(11);
                out.messages +=
                    printed("Abnormal line tag in %d, interpreting as Luma tag\n", line);
                tag = 0;
            }
            // Tag 0 is luma, tag 2 chroma 1 and tag 3 chroma 2.
            channel = tag == 0 ? 0 : tag - 1;
            if (std::size_t(channel) >= lookups.size())
                return finish(0);  // chroma line without chroma planes
            out.sawchroma |= channel != 0;
            t = channel == 0 ? fullwidth : fullwidth / 2;
            row = channel == 0 ? line : line / 2;
            target = true;
            continue;
        }
        // Reached only after one code beyond t, decoded but not stored, has been read without a
        // sync following it.
        if (count > t) {
            if (!repair)
                return finish(12);
            out.messages += std::string("Missing synchron mark in ") + channelname[channel] +
                            " line " + std::to_string(line) + "\n";
            reader.search();
            count = t;
            report = true;
            continue;
        }
        // An index no code covers means the bits start no known code.
        const int entry = lookups[channel].slot[reader.shiftregister >> 16];
        if (entry < 0) {
            if (!repair)
                return finish(13);
            out.messages += "Unable to decode, ignoring rest of line\n";
            reader.search();
            count = t;
            report = true;
            continue;
        }
        const HuffmanCode& code = lookups[channel].codes[std::size_t(entry)];
        // Codes past the line's length are read but not stored.
        if (count < t)
            out.planes[channel][std::size_t(row) * std::size_t(t) + std::size_t(count)] +=
                code.value;
        ++count;
        reader.consume(code.length);
    }
    // The reader ran out of sectors before the end-marker line was seen.
    if (!repair)
        return finish(1);
    out.messages += "Read error\n";
    return finish(0);
}

std::vector<Lookup> tablesat(const Pack& pack, std::size_t sector, int count)
{
    // The tables are parsed from a single sector, so a block larger than one sector would read as
    // malformed.
    return parsetables(&pack.bytes[sector * sectorsize], sectorsize, count);
}

// The residuals a decoder must store: the coded ones, less what damage loses.
std::vector<int> expectedresiduals(const Residuals& residuals, const LostSpan& lost, Level section,
                                   int channel)
{
    // Widens the int8 residuals to int so they compare with Decoded::planes.
    std::vector<int> values(residuals.values.begin(), residuals.values.end());
    // A negative row means nothing was lost. Otherwise, columns first up to but excluding last of
    // that row decode to 0, as the repairing decoder leaves them.
    if (lost.row >= 0 && lost.section == section && lost.channel == channel)
        for (int x = lost.first; x < lost.last; ++x)
            values[std::size_t(lost.row) * std::size_t(residuals.width) + std::size_t(x)] = 0;
    return values;
}

const Pack& sixteenbasepack()
{
    // Built once on first use and shared by every test that reads it, since building a 16Base pack
    // is costly.
    static const Pack pack = makepack(drawpicture(Level::SixteenBase));
    return pack;
}

std::uint64_t differences(const Plane& a, const Plane& b)
{
    // Both planes must hold the same number of samples; only a's size is checked against.
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        count += a.samples[i] != b.samples[i];
    return count;
}

// --- Plane arithmetic -------------------------------------------------------------

struct InterpolationCase {
    const char* name;
    int width, height;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
};

TEST(PcdWriterPlanes, InterpolationFollowsTheDecoderRules)
{
    // "halves round up": between 0 and 1 the new sample is (0+1+1)/2 = 1. The last column repeats
    // its own sample, and with height 1 the second row repeats the first.
    const InterpolationCase cases[] = {
        {"one sample", 1, 1, {7}, {7, 7, 7, 7}},
        {"halves round up", 2, 1, {0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}},
        {"centre of 0,0,0,2", 2, 2, {0, 0, 0, 2}, {0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}},
        {"centre of 0,0,0,1", 2, 2, {0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1}},
        {"width one", 1, 2, {10, 20}, {10, 10, 15, 15, 20, 20, 20, 20}},
    };
    for (const InterpolationCase& c : cases) {
        Plane plane(c.width, c.height);
        plane.samples = c.in;
        const Plane out = interpolate(plane);
        EXPECT_EQ(out.width, 2 * c.width) << c.name;
        EXPECT_EQ(out.samples, c.out) << c.name;
    }
}

TEST(PcdWriterPlanes, DownscaleAndHalveOfAUniformPlaneStayUniform)
{
    // Uniform input shows scaling keeps values and only changes the dimensions: 6x4 becomes 3x2
    // for both downscale and halve.
    const Plane uniform(6, 4, 93);
    EXPECT_EQ(downscale(uniform), Plane(3, 2, 93));
    EXPECT_EQ(halve(uniform), Plane(3, 2, 93));
    EXPECT_EQ(interpolate(uniform), Plane(12, 8, 93));
    Plane ramp(4, 2);
    for (int x = 0; x < 4; ++x)
        ramp.at(x, 0) = ramp.at(x, 1) = std::uint8_t(10 * x);
    EXPECT_EQ(downscale(ramp).samples, (std::vector<std::uint8_t>{5, 25}));  // (0+10+0+10+2)/4
    // halve keeps the top-left sample of each 2x2 block, 0 and 20, where downscale averages with
    // rounding.
    EXPECT_EQ(halve(ramp).samples, (std::vector<std::uint8_t>{0, 20}));
}

TEST(PcdWriterPlanes, ComparisonNamesTheFirstDifference)
{
    const YccPicture a{Plane(4, 3, 9), Plane(4, 3, 9), Plane(4, 3, 9)};
    YccPicture b = a;
    // Equal pictures compare to an empty string.
    EXPECT_EQ(comparepictures(a, b), "");
    b.chroma2.at(2, 1) = 10;
    b.chroma2.at(3, 2) = 10;
    // Differences are counted over the plane; the first is found in row-major order, so (2,1)
    // comes before (3,2).
    EXPECT_EQ(comparepictures(b, a),
              "chroma 2: 2 samples differ, first at (2,1): 10 instead of 9; ");
    b.luma = Plane(3, 4);
    // A size mismatch is reported at the start of the text, before any sample comparison.
    EXPECT_EQ(comparepictures(b, a).rfind("luma is 3x4 instead of 4x3; ", 0), 0u);
}

// --- Codes and bits ---------------------------------------------------------------

TEST(PcdWriterCodes, TablesArePrefixFreeLimitedAndEndInZero)
{
    // The first 60 weights double and the rest stay at 2^60. Without a length limit this would
    // build very long codes; the table must cap them at 16 bits.
    std::array<std::uint64_t, 256> skewed{};
    std::uint64_t weight = 1;
    for (int i = 0; i < 256; ++i) {
        skewed[i] = weight;  // doubling weights would give codes of up to 255 bits
        if (i < 60)
            weight *= 2;
    }
    // Only one value occurs; its table must still hold one code of length 1 so that every sample
    // can be written.
    std::array<std::uint64_t, 256> single{};
    single[128 + 5] = 1000;
    for (const auto& histogram : {skewed, single}) {
        const HuffmanTable table = buildtable(histogram);
        const std::vector<Lookup> lookups =
            parsetables(tablebytes({table}).data(), tablebytes({table}).size(), 1);
        ASSERT_EQ(lookups.size(), 1u);
        for (const HuffmanCode& code : table.codes) {
            EXPECT_GE(code.length, 1);
            EXPECT_LE(code.length, 16);
            // Checks the last bit of the code, which sits at bit position 16 - length of the
            // left-aligned field.
            EXPECT_EQ((code.code >> (16 - code.length)) & 1, 0) << "code does not end in 0";
            // Prefix-free: every slot of the code's range leads back to it.
            const int entry = lookups[0].slot[code.code];
            ASSERT_GE(entry, 0);
            EXPECT_EQ(lookups[0].codes[std::size_t(entry)].value, code.value);
            // Checks the code's lowest and highest slots; if another entry had claimed part of the
            // range, one of them would point elsewhere.
            EXPECT_EQ(lookups[0].slot[code.code | ((1u << (16 - code.length)) - 1)], entry);
        }
    }
    EXPECT_EQ(buildtable(single).codes.size(), 1u);
    EXPECT_EQ(buildtable(single).codes[0].length, 1);
}

TEST(PcdWriterCodes, TableBlocksHoldAtMost511EntriesTogether)
{
    // Each block can hold 256 entries per table, but no more than 511 in all across a block of
    // three.
    EXPECT_EQ(tablecapacity(1), 256);
    EXPECT_EQ(tablecapacity(3), 511);
    std::array<std::uint64_t, 256> all{};
    all.fill(3);
    const HuffmanTable full = buildtable(all);
    // One count byte plus 256 entries of 4 bytes: 1 + 1024 = 1025.
    EXPECT_EQ(tablebytes({full}).size(), 1025u);
    std::array<std::uint64_t, 256> part{};
    for (int i = 0; i < 128; ++i)
        part[i] = 1;
    const HuffmanTable half = buildtable(part);
    part[0] = 0;
    // 256 + 128 + 127 entries, since part[0] was zeroed. That gives 3 count bytes plus 511*4 =
    // 2047.
    EXPECT_EQ(tablebytes({full, half, buildtable(part)}).size(), 2047u);  // 511 entries
    // 256 + 128 + 128 = 512 entries exceeds the limit and must throw.
    EXPECT_THROW(tablebytes({full, half, half}), std::length_error);
}

TEST(PcdWriterCodes, ReadAheadMatchesTheBitReaderAtSectorEnds)
{
    // A bit reader holds at least 25 valid bits after every step, so a
    // sequence ending 25 bits before a sector end needs no further sector,
    // one ending 24 bits before it does.
    struct Case {
        std::uint64_t bits;
        std::uint64_t sectors;
    };
    // A sector is 2048 bytes, 16384 bits. 16359 consumed leaves 25 bits in sector one, which is
    // enough; 16360 leaves 24, and refill needs the next sector. Zero bits still loads the first
    // sector.
    const Case cases[] = {{0, 1}, {16359, 1}, {16360, 2}, {2 * 16384 - 25, 2}, {2 * 16384 - 24, 3}};
    for (const Case& c : cases) {
        // The same total in steps as a decoder takes them: sync, header, codes.
        ReadAhead readahead;
        std::uint64_t left = c.bits;
        for (int step = 0; left > 0; ++step) {
            // Steps of 24, 16 and 5 bits mimic a sync, a header and short codes; the sector count
            // depends only on the total.
            const std::uint64_t chunk = std::min<std::uint64_t>(left, step % 3 == 0   ? 24
                                                                      : step % 3 == 1 ? 16
                                                                                      : 5);
            readahead.consume(chunk);
            left -= chunk;
        }
        EXPECT_EQ(readahead.sectorsloaded(), c.sectors) << c.bits;

        // Four zero sectors, enough for every case without the reader failing.
        std::vector<std::uint8_t> file(4 * sectorsize, 0);
        Reader reader(file, 0);
        left = c.bits;
        while (left > 0) {
            // The reference reader takes 24-bit steps; a different split of the same total must
            // give the same count.
            const int chunk = int(std::min<std::uint64_t>(left, 24));
            reader.consume(chunk);
            left -= std::uint64_t(chunk);
        }
        EXPECT_EQ(std::uint64_t(reader.sectorsread), c.sectors) << c.bits;
    }
}

TEST(PcdWriterCodes, BitWriterAndSyncSearchAgree)
{
    BitWriter bits;
    bits.put(0x3, 3);        // 011
    bits.put(0xFFFFFE, 24);  // sync at bit 3, preceded by two ones
    bits.put(0x7FFFFF, 23);  // 23 ones at the end with no 0 after them
    // 3 + 24 + 23 = 50 bits fill 7 bytes, with 6 zero padding bits.
    const std::vector<std::uint8_t> bytes = bits.finish();
    ASSERT_EQ(bytes.size(), 7u);
    // The first byte is 011 followed by the first five ones of the mark.
    EXPECT_EQ(bytes[0], 0x7F);
    // A sync is reported where its 24-bit pattern starts. Bits 1 and 2 are also ones, but from bit
    // 1 the next 24 bits hold no zero, so the first sync is at 3.
    EXPECT_EQ(findsyncs(bytes),
              (std::vector<std::uint64_t>{3, 27}));  // the second ends in the padding 0
}

// --- Image packs -------------------------------------------------------------------

TEST(PcdWriterPack, HeaderAndStoredPicturesLieInTheirSectors)
{
    PackOptions options;
    options.orientation = 0x07;
    const Pack pack = makepack(drawpicture(Level::Base), options);
    // A Base pack holds 384 sectors.
    ASSERT_EQ(pack.bytes.size(), 384u * sectorsize);
    // The header sector is sector 1, at byte 2048. Its orientation byte sits 1538 bytes in, and
    // the text at offset 22 is checked as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pack.bytes[2048]), 7), "PCD_IPI");
    EXPECT_EQ(pack.bytes[2048 + 1538], 0x07);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pack.bytes[2048 + 22]), 9), "synthetic");

    // Each stored picture lies at a fixed sector: 16th-size at 4, quarter-size at 23 and Base at
    // 96.
    struct Stored {
        const YccPicture* picture;
        std::size_t sector;
    };
    for (const Stored& stored :
         {Stored{&pack.base16, 4}, Stored{&pack.base4, 23}, Stored{&pack.base, 96}}) {
        const YccPicture& p = *stored.picture;
        const int w = p.luma.width;
        // Row pair 5: luma rows 10 and 11, then chroma row 5 of each plane.
        const std::size_t pair = stored.sector * sectorsize + 5u * 3u * std::size_t(w);
        EXPECT_EQ(pack.bytes[pair + 3], p.luma.at(3, 10));
        EXPECT_EQ(pack.bytes[pair + std::size_t(w) + 3], p.luma.at(3, 11));
        EXPECT_EQ(pack.bytes[pair + 2u * std::size_t(w) + 3], p.chroma1.at(3, 5));
        EXPECT_EQ(pack.bytes[pair + 2u * std::size_t(w) + std::size_t(w / 2) + 3],
                  p.chroma2.at(3, 5));
    }
    // Smaller stored pictures are downscales of the larger ones, plane by plane.
    EXPECT_EQ(pack.base4.luma, downscale(pack.base.luma));
    EXPECT_EQ(pack.base16.chroma2, downscale(pack.base4.chroma2));
}

TEST(PcdWriterPack, SequencesDecodeToTheResidualsWithoutFalseSyncMarks)
{
    const Pack& pack = sixteenbasepack();
    const std::size_t s = std::size_t(pack.sixteenbasestart);

    // find16base: sector 387 points at the section, which starts with 0xFF bytes.
    EXPECT_EQ(pack.bytes[387 * sectorsize + 510] * 256 + pack.bytes[387 * sectorsize + 511] + 385,
              int(s));
    EXPECT_EQ(std::count(&pack.bytes[s * sectorsize], &pack.bytes[s * sectorsize + 32], 0xFF), 32);

    // 4Base: one luma table in sector 388, with codes from sector 389 at 1536x1024.
    const Decoded four = decodesequence(pack.bytes, 389, tablesat(pack, 388, 1), 1536, 1024, false);
    EXPECT_EQ(four.error, 0);
    EXPECT_EQ(four.planes[0], expectedresiduals(pack.residual4, pack.lost, Level::FourBase, 0));
    // The 16Base section starts right after the last sector the reader loaded.
    EXPECT_EQ(389 + four.sectorsread, int(s));

    const Decoded sixteen =
        decodesequence(pack.bytes, s + 14, tablesat(pack, s + 12, 3), 3072, 2048, false);
    EXPECT_EQ(sixteen.error, 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(sixteen.planes[c],
                  expectedresiduals(pack.residual16[c], pack.lost, Level::SixteenBase, c))
            << c;
    EXPECT_EQ((s + 14) * sectorsize + std::size_t(sixteen.sectorsread) * sectorsize,
              pack.bytes.size());

    for (const Sequence* sequence : {&pack.sequence4, &pack.sequence16})
        EXPECT_EQ(findsyncs(sequence->bytes), sequence->syncs);
    // 1024 luma lines plus the end-marker line.
    EXPECT_EQ(pack.sequence4.syncs.size(), 1025u);
    // 2048 luma lines, 1024 lines in each chroma plane, and the end marker.
    EXPECT_EQ(pack.sequence16.syncs.size(), 2048u + 2048u + 1u);
}

TEST(PcdWriterPack, ChromaOffsetEntersAtTheFirstChromaLine)
{
    const Pack& pack = sixteenbasepack();
    const std::size_t s = std::size_t(pack.sixteenbasestart);
    // Big-endian 16-bit sector offset, counted from the section start s, read from bytes 2..3 of
    // sector s+10.
    const int offset =
        pack.bytes[(s + 10) * sectorsize + 2] * 256 + pack.bytes[(s + 10) * sectorsize + 3];
    EXPECT_EQ(offset, pack.chromaoffset);
    Reader reader(pack.bytes, s + std::size_t(offset));
    reader.search();
    // Entering there, at most the end of the luma lines comes before chroma 1, line 0.
    int lumalines = 0;
    while (!reader.failed) {
        // Drops the sync mark; the next 16 bits are the line header.
        reader.consume(24);
        const std::uint32_t header = reader.shiftregister >> 16;
        if (header >> 14 != 0) {
            // 0x8000 is tag 2 with line number 0, the first chroma-1 line.
            EXPECT_EQ(header, 0x8000u);  // tag 2, line 0
            break;
        }
        ++lumalines;
        // A luma header: skip it and search for the next sync.
        reader.consume(16);
        reader.search();
    }
    EXPECT_FALSE(reader.failed);
    // The offset may point up to a few luma lines early, but no more than three.
    EXPECT_LE(lumalines, 3);
}

TEST(PcdWriterPack, ReconstructionEqualsTheTruthWhereResidualsFit)
{
    const YccPicture truth = drawpicture(Level::SixteenBase);
    const Pack& pack = sixteenbasepack();
    // expectedpicture rebuilds the picture a decoder gets from the pack's stored images and
    // residuals.
    const YccPicture decoded = expectedpicture(pack, Level::SixteenBase);
    // The dot patches do not fit the codes: some samples are clamped, all others exact.
    EXPECT_GT(pack.clamped4, 0u);
    EXPECT_GT(pack.clamped16[0], 0u);
    EXPECT_LT(pack.clamped16[0], truth.luma.samples.size() / 50);
    // Only clamped samples differ, so the luma difference count equals the clamp count exactly.
    EXPECT_EQ(differences(decoded.luma, truth.luma), pack.clamped16[0]);
    // Chroma can be compared with the interpolated truth only if no chroma residual was clamped.
    if (pack.clamped16[1] == 0 && pack.clamped16[2] == 0) {
        EXPECT_EQ(decoded.chroma1, interpolate(truth.chroma1));
        EXPECT_EQ(decoded.chroma2, interpolate(truth.chroma2));
    }
    // 4Base luma likewise, against the downscaled truth.
    const YccPicture four = expectedpicture(pack, Level::FourBase);
    EXPECT_EQ(differences(four.luma, downscale(truth.luma)), pack.clamped4);
}

// Grain gives the residual codes the spread the benchmarks ask for: a mean
// length near six bits, many codes of 6 to 12 bits and a few longer ones,
// longer codes than the plain picture's. Strength 0 adds nothing.
TEST(PcdWriterPack, GrainWidensTheResidualCodes)
{
    struct Lengths {
        double mean = 0;
        double middle = 0;  // share of 6..12 bits
        double longer = 0;  // share of more than 12 bits
    };
    // Measures the 4Base luma code lengths over every residual actually coded, so common values
    // weigh more.
    auto lengthsof = [](const Pack& pack) {
        Lengths lengths;
        const HuffmanTable& table = pack.sequence4.tables[0];
        const std::vector<std::int8_t>& values = pack.residual4.values;
        for (std::int8_t value : values) {
            const int length = table.of(value).length;
            lengths.mean += length;
            // Adding a bool counts each sample whose code is 6 to 12 bits long.
            lengths.middle += length >= 6 && length <= 12;
            lengths.longer += length > 12;
        }
        const double count = double(values.size());
        return Lengths{lengths.mean / count, lengths.middle / count, lengths.longer / count};
    };
    const YccPicture plain = drawpicture(Level::FourBase);
    YccPicture unchanged = plain;
    // Strength 0 must leave the picture equal to the plain one.
    addgrain(unchanged, 0);
    EXPECT_EQ(unchanged, plain);
    YccPicture grainy = plain;
    addgrain(grainy, 4);
    const Lengths before = lengthsof(makepack(plain));
    const Lengths after = lengthsof(makepack(grainy));
    EXPECT_GT(after.mean, before.mean + 0.5);
    EXPECT_GT(after.mean, 5.5);
    EXPECT_LT(after.mean, 7.5);
    EXPECT_GT(after.middle, before.middle);
    EXPECT_GT(after.middle, 0.3);
    EXPECT_GT(after.longer, 0.002);
    EXPECT_LT(after.longer, 0.1);
}

TEST(PcdWriterPack, FullTablesGiveUpTheirRarestValuesForTheNearestKept)
{
    // Noise in both chroma planes needs all 256 values in each table.
    YccPicture truth = drawpicture(Level::SixteenBase);
    // The widely used 1103515245/12345 linear congruential step; its top byte gives uniform noise
    // over all 256 values.
    std::uint32_t state = 12345;
    for (Plane* plane : {&truth.chroma1, &truth.chroma2})
        for (std::uint8_t& sample : plane->samples) {
            state = state * 1103515245u + 12345u;
            sample = std::uint8_t(state >> 24);
        }
    const Pack pack = makepack(truth);
    std::size_t entries = 0;
    for (const HuffmanTable& table : pack.sequence16.tables)
        entries += table.codes.size();
    // Both chroma tables would need 256 entries. The block limit caps the total at 511, so some
    // values are dropped from a table.
    EXPECT_EQ(entries, 511u);

    const std::size_t s = std::size_t(pack.sixteenbasestart);
    const Decoded decoded =
        decodesequence(pack.bytes, s + 14, tablesat(pack, s + 12, 3), 3072, 2048, false);
    ASSERT_EQ(decoded.error, 0);
    EXPECT_EQ(decoded.planes[1],
              expectedresiduals(pack.residual16[1], pack.lost, Level::SixteenBase, 1));

    const HuffmanTable& table = pack.sequence16.tables[1];
    // For each wanted residual, the distance to the closest value that still has a code. 256
    // exceeds any real distance (at most 255).
    std::array<int, 256> nearest{};
    for (int wanted = -128; wanted < 128; ++wanted) {
        nearest[wanted + 128] = 256;
        for (const HuffmanCode& code : table.codes)
            nearest[wanted + 128] = std::min(nearest[wanted + 128], std::abs(code.value - wanted));
    }
    // 16Base chroma is predicted by two doublings of the Base chroma plane.
    const Plane prediction = interpolate(interpolate(pack.base.chroma1));
    std::uint64_t replaced = 0;
    for (std::size_t i = 0; i < prediction.samples.size(); ++i) {
        // Residuals outside the int8 range are clamped before coding.
        const int wanted =
            std::clamp(int(truth.chroma1.samples[i]) - int(prediction.samples[i]), -128, 127);
        const int coded = pack.residual16[1].values[i];
        // Each coded residual must be one of the nearest kept values; the loop then counts those
        // that differ from the wanted value.
        ASSERT_EQ(std::abs(coded - wanted), nearest[wanted + 128]) << i;
        replaced += coded != wanted;
    }
    EXPECT_GT(replaced, 0u);
    // Replacements are counted among the clamped samples, possibly with others.
    EXPECT_GE(pack.clamped16[1], replaced);
}

struct DamageCase {
    Damage kind;
    Level section;
    int channel;
    int row;
    int error;
    const char* messages;
};

TEST(PcdWriterPack, DamageIsReadAsTheWriterReportsIt)
{
    const DamageCase cases[] = {
        {Damage::MissingSync, Level::FourBase, 0, 100, 12,
         "Missing synchron mark in Luma Channel line 99\nSynchron mark found Line 101\n"},
        {Damage::Undecodable, Level::FourBase, 0, 100, 13,
         "Unable to decode, ignoring rest of line\nSynchron mark found Line 101\n"},
        {Damage::WrongLength, Level::FourBase, 0, 100, 9,
         "Line 101 in Luma Channel : wrong length of last line (1535)\n"},
        {Damage::TagOne, Level::FourBase, 0, 100, 11,
         "Abnormal line tag in 100, interpreting as Luma tag\n"},
        {Damage::LineNumber, Level::FourBase, 0, 100, 10,
         "Wrong line number 1124, ignoring line\nSynchron mark found Line 101\n"},
        {Damage::NoStartSync, Level::FourBase, 0, 0, 14,
         "Image does not start with synchron mark, seeking...\nSynchron mark found Line 0\n"},
        {Damage::WrongLength, Level::SixteenBase, 2, 7, 9,
         "Line 16 in Chroma2 Channel : wrong length of last line (1535)\n"},
    };
    for (const DamageCase& c : cases) {
        PackOptions options;
        options.damage = {c.kind, c.section, c.channel, c.row, 40};
        // The writer's damage report must match, word for word, what the repairing reference
        // reader prints.
        const Pack pack = makepack(drawpicture(c.section, 1), options);
        EXPECT_EQ(pack.damagemessages, c.messages);
        const bool four = c.section == Level::FourBase;
        const std::size_t first = four ? 389 : std::size_t(pack.sixteenbasestart) + 14;
        const std::vector<Lookup> tables =
            four ? tablesat(pack, 388, 1)
                 : tablesat(pack, std::size_t(pack.sixteenbasestart) + 12, 3);
        const int width = four ? 1536 : 3072, height = four ? 1024 : 2048;

        // Without repair, decoding stops with the error number of that damage; with repair, it
        // finishes with 0 and the same messages.
        const Decoded failing = decodesequence(pack.bytes, first, tables, width, height, false);
        EXPECT_EQ(failing.error, c.error) << c.messages;
        const Decoded repaired = decodesequence(pack.bytes, first, tables, width, height, true);
        EXPECT_EQ(repaired.error, 0);
        EXPECT_EQ(repaired.messages, c.messages);
        const Residuals& residuals = four ? pack.residual4 : pack.residual16[c.channel];
        EXPECT_EQ(repaired.planes[c.channel],
                  expectedresiduals(residuals, pack.lost, c.section, c.channel))
            << c.messages;
        // Even with damage, the 4Base sequence's read-ahead ends at the sector before 16Base, and
        // the pack is cut there.
        if (four) {  // the pack still ends after the last sector the reader loaded
            EXPECT_EQ(389 + repaired.sectorsread, pack.sixteenbasestart) << c.messages;
            EXPECT_EQ(pack.bytes.size(), std::size_t(pack.sixteenbasestart) * sectorsize);
        }
        const Sequence& sequence = four ? pack.sequence4 : pack.sequence16;
        // Damage must not create sync patterns other than those the writer lists.
        EXPECT_EQ(findsyncs(sequence.bytes), sequence.syncs) << c.messages;
    }
}

TEST(PcdWriterPack, RegionsAreDecodedFromTheRegionAlone)
{
    // A region interpolates its own edge samples: its last column repeats
    // instead of reaching into the samples right of it.
    const Pack pack = makepack(drawpicture(Level::FourBase));
    const YccPicture full = expectedpicture(pack, Level::FourBase);
    // A region of 64x40 samples at (100,36).
    const Region region{100, 36, 64, 40};
    const YccPicture part = expectedpicture(pack, Level::FourBase, region);
    ASSERT_EQ(part.luma.width, 64);
    // The last two luma columns and rows, and four of chroma, are left out: there the region
    // repeats its own edge instead of using samples beyond it.
    EXPECT_EQ(cut(part.luma, 0, 0, 62, 38), cut(full.luma, 100, 36, 62, 38));
    EXPECT_EQ(cut(part.chroma1, 0, 0, 60, 36), cut(full.chroma1, 100, 36, 60, 36));
    // The full 64x40 cut must differ, which shows the edges really are computed from the region
    // alone.
    EXPECT_NE(part.luma, cut(full.luma, 100, 36, 64, 40));
}

TEST(PcdWriterPack, MonochromeReadingEndsAtTheFirstChromaLine)
{
    const Pack& pack = sixteenbasepack();
    const std::size_t s = std::size_t(pack.sixteenbasestart);
    // Only the luma table is given, so decoding ends at the first chroma line.
    const Decoded luma =
        decodesequence(pack.bytes, s + 14, tablesat(pack, s + 12, 1), 3072, 2048, false);
    EXPECT_EQ(luma.error, 0);
    EXPECT_FALSE(luma.sawchroma);
    EXPECT_EQ(luma.planes[0],
              expectedresiduals(pack.residual16[0], pack.lost, Level::SixteenBase, 0));
}

// --- Overview files and 64Base directories ------------------------------------------

TEST(PcdWriterOverview, CountAttributesAndThumbnails)
{
    // 7 thumbnails are present, for a count of 10 with attributes set for images 0..3.
    const std::vector<std::uint8_t> bytes = makeoverview(10, 7, {0, 1, 2, 3});
    // 5 leading sectors, then 18 sectors for each present thumbnail.
    ASSERT_EQ(bytes.size(), std::size_t(5 + 18 * 7) * sectorsize);
    // The image count is big-endian at bytes 10 and 11; attributes follow, one byte per image,
    // from byte 12.
    EXPECT_EQ(bytes[10] * 256 + bytes[11], 10);
    EXPECT_EQ(bytes[12 + 3], 3);
    const YccPicture sixth = thumbnail(6);
    const std::size_t at = std::size_t(5 + 18 * 6) * sectorsize;
    // Thumbnails are laid out like stored pictures, 192 wide: row pairs of 3*192 bytes, with
    // chroma rows 96 wide.
    EXPECT_EQ(bytes[at + 192 + 7], sixth.luma.at(7, 1));
    // Pair 63, past both luma rows (2*192) and chroma 1 (96), then column 95 of chroma 2.
    EXPECT_EQ(bytes[at + 3 * 192 * 63 + 2 * 192 + 96 + 95], sixth.chroma2.at(95, 63));
    EXPECT_NE(thumbnail(0).luma, thumbnail(1).luma);
}

std::uint32_t big(const std::string& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
    return value;
}

TEST(PcdWriterExtension, RowTablesPointAtSegmentsThatDecodeToTheResiduals)
{
    const Pack pack = makepack(drawpicture(Level::SixtyFourBase));
    // The extension directory lies in ../ipe/<name>/64base beside the image, where the name is cut
    // at its first dot.
    EXPECT_EQ(extensiondirectory("photo_cd/images/img0007.pcd"),
              "photo_cd/images/../ipe/img0007/64base");
    EXPECT_EQ(extensiondirectory("img.0001.pcd"), "../ipe/img/64base");
    const std::string directory = tempdir() + "/ipe/img0001/64base";
    ExtensionOptions options;
    options.uppercase = true;
    write64base(pack, directory, options);

    const std::string info = readfile(directory + "/info.ic");
    // Big-endian offsets stored in info.ic at 44, 48 and 56 point to the channel records, the file
    // list and the Huffman table block.
    const std::size_t channels = big(info, 44, 4), files = big(info, 48, 4),
                      tables = big(info, 56, 4);
    ASSERT_EQ(big(info, channels, 2), 3u);
    const std::size_t filecount = big(info, files, 2);
    ASSERT_GE(filecount, 3u);
    ASSERT_LE(filecount, 10u);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < filecount; ++i) {
        // File records are 16 bytes after a 2-byte count; the name takes the first 12 bytes and is
        // cut at its first zero byte.
        std::string name = info.substr(files + 2 + 16 * i, 12);
        name = name.substr(0, name.find('\0'));
        // With uppercase set, the listed names hold no lowercase letters. The files themselves are
        // opened under the lowercased name.
        EXPECT_EQ(name.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
        for (char& ch : name)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        names.push_back(name);
    }
    const std::vector<std::uint8_t> block(info.begin() + std::ptrdiff_t(tables), info.end());
    const std::vector<Lookup> lookups = parsetables(block.data(), block.size(), 3);
    ASSERT_EQ(lookups.size(), 3u);

    bool splitsegment = false;
    for (int channel = 0; channel < 3; ++channel) {
        // Channel records are 22 bytes after a 2-byte count. Base column is at +8, segment length
        // at +10, and the row-table offset at +14.
        const std::size_t record = channels + 2 + 22 * std::size_t(channel);
        const int basecolumn = int(big(info, record + 8, 2));
        const int segmentlength = int(big(info, record + 10, 4));
        const std::size_t rowtable = big(info, record + 14, 4);
        const Residuals& residuals = pack.residual64[channel];
        // The channel's files as one stream, and where each starts in it.
        std::map<std::size_t, std::size_t> filestart;
        std::vector<std::uint8_t> stream;
        // Row-table entries are 24 bytes: a 2-byte file number, then a 4-byte offset into that
        // file at +2.
        const std::size_t firstfile = big(info, rowtable, 2);
        const std::size_t lastfile =
            big(info, rowtable + 24 * std::size_t(residuals.height - 1), 2);
        // Files are concatenated so that a row crossing a file boundary reads on without a break.
        for (std::size_t f = firstfile; f <= lastfile; ++f) {
            filestart[f] = stream.size();
            const std::string bytes = readfile(directory + "/" + names[f]);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        for (int row : {0, 1, residuals.height / 2, residuals.height - 1}) {
            const std::size_t entry = rowtable + 24 * std::size_t(row);
            const std::size_t start = filestart.at(big(info, entry, 2)) + big(info, entry + 2, 4);
            std::vector<std::uint8_t> rest(stream.begin() + std::ptrdiff_t(start), stream.end());
            // The last file may end mid-sector, so `blocks` lets the reader use a short final
            // sector.
            Reader reader(rest, 0, true);
            std::vector<int> decoded(std::size_t(residuals.width), 0);
            for (int segment = 0; segment * segmentlength < residuals.width; ++segment) {
                reader.search();
                reader.consume(24);
                // After the mark, the top 24 bits hold the segment header: channel in the top 4
                // bits, a 14-bit row, and a 5-bit segment number at bits 1..5.
                const std::uint32_t header = reader.shiftregister >> 8;
                reader.consume(24);
                ASSERT_EQ(int(header >> 20), channel);
                ASSERT_EQ(int(header >> 6 & 0x3FFF), row);
                const int number = int(header >> 1 & 31);
                ASSERT_EQ(number, segment);
                // Chroma columns use half the base column. Segments follow each other by
                // segmentlength columns.
                const int column =
                    (channel == 0 ? basecolumn : basecolumn / 2) + number * segmentlength;
                for (int k = 0; k < segmentlength; ++k) {
                    ASSERT_FALSE(reader.failed) << "the files end before the last codes";
                    const int e = lookups[std::size_t(channel)].slot[reader.shiftregister >> 16];
                    ASSERT_GE(e, 0);
                    const HuffmanCode& code = lookups[std::size_t(channel)].codes[std::size_t(e)];
                    decoded[std::size_t(column + k)] = code.value;
                    reader.consume(code.length);
                }
            }
            std::vector<int> wanted(
                residuals.values.begin() + std::ptrdiff_t(row) * residuals.width,
                residuals.values.begin() + std::ptrdiff_t(row + 1) * residuals.width);
            EXPECT_EQ(decoded, wanted) << "channel " << channel << " row " << row;
        }
        // A row that starts in one file and continues in the next.
        for (int row = 0; row + 1 < residuals.height; ++row) {
            const std::size_t entry = rowtable + 24 * std::size_t(row);
            // If the next row starts in the following file at a nonzero offset, this row's codes
            // run on into that file.
            if (big(info, entry + 24, 2) == big(info, entry, 2) + 1 &&
                big(info, entry + 26, 4) != 0)
                splitsegment = true;
        }
    }
    EXPECT_TRUE(splitsegment) << "no row crosses a file boundary";
}

// --- The command line ----------------------------------------------------------------

TEST(PcdMake, WritesPacksOverviewsAndExpectedPictures)
{
    const std::string dir = tempdir();
    // --truncate cuts the written pack to exactly 5000 bytes. The orientation byte still lands at
    // 2048 + 1538.
    RunResult run = runprogram({"pcdmake", "--size", "4base", "--orientation", "2", "--truncate",
                                "5000", dir + "/cut.pcd"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readfile(dir + "/cut.pcd").size(), 5000u);
    EXPECT_EQ(std::uint8_t(readfile(dir + "/cut.pcd")[2048 + 1538]), 2);

    run = runprogram({"pcdmake", "--size", "4base", dir + "/full.pcd"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Pack pack = makepack(drawpicture(Level::FourBase));
    // Without options other than size, the file must equal the pack that makepack builds
    // in-process.
    EXPECT_EQ(readfile(dir + "/full.pcd"), std::string(pack.bytes.begin(), pack.bytes.end()));

    // --expect writes the expected picture of the given stored level for the region as PPM, which
    // is parsed back for comparison.
    run = runprogram({"pcdmake", "--expect", "base4", "--size", "4base", "--region", "8,4,16,12",
                      dir + "/e.ppm"});
    ASSERT_EQ(run.status, 0) << run.err;
    YccPicture picture;
    ASSERT_TRUE(parseppm(readfile(dir + "/e.ppm"), picture));
    EXPECT_EQ(picture, expectedpicture(pack, Level::Base4, {8, 4, 16, 12}));

    run = runprogram(
        {"pcdmake", "--overview", "4", "--present", "2", "--attributes", "1,3", dir + "/o.pcd"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> overview = makeoverview(4, 2, {1, 3});
    EXPECT_EQ(readfile(dir + "/o.pcd"), std::string(overview.begin(), overview.end()));

    run = runprogram({"pcdmake", "--damage", "scratched", dir + "/x.pcd"});
    // An unknown damage kind must fail and say so on stderr.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("bad damage kind"), std::string::npos);
}

}  // namespace

// Image pack decoding: plain stored pictures, residual sequences of the image
// pack (decode) and of the 64Base extension files (decodex). The residual
// streams are written by a small encoder here, bit by bit.
#include "extension.h"
#include "format.h"
#include "geometry.h"
#include "input.h"
#include "packlayout.h"
#include "planes.h"
#include "reporter.h"
#include "residuals.h"
#include "settings.h"
#include "state.h"
#include "streams.h"
#include "pcdwriter.h"
#include "planetest.h"
#include "statefixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using packlayout::ChannelDescriptor;

// ------------------------------------------------------------- encoder

// The prefix code of the test tables. No code holds more than four 1 bits
// in a row, so codes never form a sync mark; codes starting with 11111 are
// not in the tables.
struct CodeWord {
    const char* bits;
    int value;
};
// Twelve code words, none a prefix of another. The value column holds the luma table's values, and
// 127 and -128 reach both ends of the clamp test.
const CodeWord codewords[] = {
    {"00", 0},      {"010", 1},   {"011", -1},    {"100", 5},   {"1010", -5},   {"1011", 127},
    {"1100", -128}, {"1101", 10}, {"11100", -10}, {"11101", 2}, {"111100", -2}, {"111101", 3},
};
constexpr int codewordcount = sizeof codewords / sizeof codewords[0];
// Starts with 11111, which no code word does, so the decoder can match none of it. It is placed
// wherever a stream must show that bits were not decoded.
const char* const undecodable = "111110";

// The channels share the code words but not the values, so that a line
// decoded with the wrong channel's table shows.
int channelvalue(int channel, int index)
{
    if (channel == 1)
        return codewords[codewordcount - 1 - index].value;
    if (channel == 2)
        return codewords[(index + 5) % codewordcount].value;
    return codewords[index].value;
}

// The residual the streams carry for a sample; all are in every table.
int residual(int channel, int line, int column)
{
    static const int values[] = {0, 1, -1, 5, -5, 10, -10, 2, -2, 3};
    return values[(line * 3 + column + channel * 4) % 10];
}

// Table sector with the three test tables; with `lumavalues` the luma table
// holds the values of that channel's table.
Bytes tablesector(int lumavalues = 0)
{
    Bytes bytes;
    for (int channel = 0; channel < 3; ++channel) {
        // Only the luma table can borrow another channel's values; the chroma tables always carry
        // their own.
        const int values = channel == 0 ? lumavalues : channel;
        bytes.push_back(codewordcount - 1);
        for (int index = 0; index < codewordcount; ++index) {
            const std::string bits = codewords[index].bits;
            unsigned code = 0;
            for (std::size_t bit = 0; bit < bits.size(); ++bit)
                code |= (bits[bit] == '1' ? 1u : 0u) << (15 - bit);
            bytes.push_back(static_cast<unsigned char>(bits.size() - 1));
            bytes.push_back(static_cast<unsigned char>(code >> 8));
            bytes.push_back(static_cast<unsigned char>(code & 0xFF));
            bytes.push_back(static_cast<unsigned char>(channelvalue(values, index) & 0xFF));
        }
    }
    bytes.resize(sectorsize);
    return bytes;
}

// Writes the test streams through pcdwriter's BitWriter and adds the headers and code lookups of
// the two stream kinds.
class BitStream {
public:
    void put(std::uint32_t value, int count) { writer.put(value, count); }
    // Takes bits spelled as '0' and '1' characters, so code words can be written as they stand in
    // the table.
    void putbits(const std::string& bits)
    {
        for (char bit : bits)
            writer.put(bit == '1' ? 1 : 0, 1);
    }
    void zeros(int count) { putbits(std::string(count, '0')); }
    // Writes the first code word whose value in this channel's table is `value`. A value no entry
    // has fails the test and writes nothing, so every later code lands one column early.
    void code(int channel, int value)
    {
        for (int index = 0; index < codewordcount; ++index)
            if (channelvalue(channel, index) == value) {
                putbits(codewords[index].bits);
                return;
            }
        ADD_FAILURE() << "no code for " << value;
    }
    // 24 bits: 23 one bits and a 0.
    void sync() { put(0xFFFFFE, 24); }
    // Image pack line header: tag, line number, one spare bit.
    void line(int tag, int number)
    {
        sync();
        put(tag, 2);
        put(number, 13);
        put(0, 1);
    }
    // A whole line of codes: residual(channel, number, column) per column.
    void fullline(int tag, int number, int codes)
    {
        line(tag, number);
        const int channel = tag >= 2 ? tag - 1 : 0;
        for (int column = 0; column < codes; ++column)
            code(channel, residual(channel, number, column));
    }
    // Extension segment header: channel, line, segment number, one spare bit.
    void segment(int channel, int line, int number)
    {
        sync();
        put(channel, 4);
        put(line, 14);
        put(number, 5);
        put(0, 1);
    }
    // Used to record the bit position where a code starts, and to check that a stream ends where a
    // test needs it to.
    std::size_t bitcount() const { return writer.bitcount(); }
    // The stream, padded with 0 bits to `size` bytes if it is shorter.
    Bytes bytes(std::size_t size = 0) const
    {
        Bytes padded = writer.bytes();
        if (padded.size() < size)
            padded.resize(size);
        return padded;
    }
    // The decoder's register when the next stream bit is at `position`: the
    // bits up to the end of the last byte loaded, which is the first byte
    // boundary at least 25 bits on, and 0 bits below them.
    std::uint32_t registerat(std::size_t position) const
    {
        const std::vector<std::uint8_t> data = writer.bytes();
        // loaded is the bit index just past the last byte in the register. For position 5, ((5 +
        // 24) / 8 + 1) * 8 = 32, so bits 5 to 31 come from the data and the five bits after them
        // are 0. For position 0 it is again 32, and all 32 bits are data. Bits past the end of the
        // written data also count as 0.
        const std::size_t loaded = ((position + 24) / 8 + 1) * 8;
        std::uint32_t value = 0;
        for (std::size_t bit = position; bit < position + 32; ++bit) {
            const unsigned byte = bit < loaded && bit / 8 < data.size() ? data[bit / 8] : 0;
            // Each byte is taken from its top bit down, so the register is built most significant
            // bit first.
            value = value << 1 | ((byte >> (7 - bit % 8)) & 1);
        }
        return value;
    }

private:
    pcdwriter::BitWriter writer;
};

// Whole sectors: the stream padded to the next sector boundary, plus spare
// sectors so that the bit reader's read-ahead finds data.
Bytes sectors(const BitStream& stream, int sparesectors = 1)
{
    // used counts whole sectors, rounded up. A stream one byte longer than a sector takes two,
    // plus the spare ones, all zero-padded. With sparesectors 0 the input ends right after the
    // stream's last sector.
    const std::size_t used = (stream.bytes().size() + sectorsize - 1) / sectorsize;
    return stream.bytes((used + sparesectors) * sectorsize);
}

// The contents of an extension file: the stream and four spare bytes, so
// that the bit reader's read-ahead reaches past the last code.
Bytes extensiondata(const BitStream& stream) { return stream.bytes(stream.bytes().size() + 4); }

// --------------------------------------------------------------- helpers

Plane makeplane(std::uint32_t allocwidth, std::uint32_t allocheight, std::uint32_t width,
                std::uint32_t height, std::uint8_t fill)
{
    // The buffer is allocwidth by allocheight, while width and height give the picture size. Every
    // byte starts as `fill`, so untouchedoutside can tell a stray write. data and base both point
    // at the buffer's start, with rows allocwidth bytes apart.
    Plane plane;
    plane.allocwidth = allocwidth;
    plane.allocheight = allocheight;
    plane.width = width;
    plane.height = height;
    plane.storage = planebuffer(std::size_t{allocwidth} * allocheight);
    plane.base = plane.data = plane.storage.get();
    std::fill(plane.base, plane.base + std::size_t{allocwidth} * allocheight, fill);
    return plane;
}

int sample(const Plane& plane, int x, int y)
{
    // Rows are allocwidth apart, not width, so the spare columns of a wider buffer sit at the end
    // of each row.
    return plane.data[std::size_t(y) * plane.allocwidth + x];
}

// Every byte of the buffer outside the current picture still holds `fill`.
bool untouchedoutside(const Plane& plane, std::uint8_t fill)
{
    // Covers both the spare columns right of each row and the spare rows below the picture,
    // measured from base.
    for (std::uint32_t y = 0; y < plane.allocheight; ++y)
        for (std::uint32_t x = 0; x < plane.allocwidth; ++x)
            if ((x >= plane.width || y >= plane.height) &&
                plane.base[y * plane.allocwidth + x] != fill)
                return false;
    return true;
}

// The expected decoded sample: the prior value plus the residual, held to 0..255.
int clamped(int value) { return std::clamp(value, 0, 255); }

bool startswith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Adds temporary files that stay open for the whole test, and the Huffman tables the decode calls
// take.
class FormatTest : public ConverterTest {
protected:
    void TearDown() override
    {
        // Files from filewith, and any a test pushes itself, are closed before the base fixture
        // tears down.
        for (std::FILE* file : files)
            std::fclose(file);
        ConverterTest::TearDown();
    }
    std::FILE* filewith(const Bytes& bytes)
    {
        std::FILE* file = std::tmpfile();
        EXPECT_NE(file, nullptr);
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        // Rewinding lets reads start at byte 0. Empty bytes give an empty file, which the split
        // case uses.
        std::rewind(file);
        files.push_back(file);
        return file;
    }
    // The test tables, as the drivers read them before decoding.
    void loadtables()
    {
        const Bytes sector = tablesector();
        // Three tables whose values come from channelvalue, so table sector and encoder agree code
        // for code.
        tables = readhqtx(3, sector.data(), sectorsize);
    }
    std::vector<std::FILE*> files;
    HuffmanTables tables;
};

// ------------------------------------------------------------ readplain

// A stored picture whose every sample tells where it came from.
int storedluma(int x, int y) { return (x * 7 + y * 31) & 0xFF; }
// channel * 90 sets the two chroma channels apart at the same position, so swapped chroma planes
// show.
int storedchroma(int channel, int x, int y) { return (x * 5 + y * 11 + channel * 90) & 0xFF; }

// Each row pair holds two luma rows of `width` bytes, then one chroma1 and one chroma2 row of
// width / 2. For 16 x 8 that is 32 + 8 + 8 = 48 bytes per pair and 192 in all. The chroma rows are
// indexed by the pair number.
Bytes storedpicture(int width, int height)
{
    Bytes bytes;
    for (int pair = 0; pair < height / 2; ++pair) {
        for (int y = 2 * pair; y < 2 * pair + 2; ++y)
            for (int x = 0; x < width; ++x)
                bytes.push_back(static_cast<unsigned char>(storedluma(x, y)));
        for (int channel = 1; channel <= 2; ++channel)
            for (int x = 0; x < width / 2; ++x)
                bytes.push_back(static_cast<unsigned char>(storedchroma(channel, x, pair)));
    }
    return bytes;
}

// The end position shows where readplain stops: after the last row pair the region needs. Rows
// 2..5 end with pair 2, at 3 * 48 = 144 bytes. Step -2 halves the geometry (region x 8, width 16
// becomes stored x 4, width 8), and step 2 doubles it (8 x 4 becomes the whole 16 x 8).
TEST_F(FormatTest, ReadplainCopiesTheRegionIntoThePlanes)
{
    struct Case {
        const char* name;
        ImageGeometry geometry;
        int step;
        bool haveluma;
        bool havechroma;
        int storedx, storedwidth, storedy, storedheight;  // the region in the stored picture
        std::int64_t endposition;
    };
    // The stored picture is 16 x 8: row pairs of 48 bytes.
    const Case cases[] = {
        {"full picture, all planes", geometryof(16, 8, 0, 16, 0, 8), 1, true, true, 0, 16, 0, 8,
         192},
        {"luma only", geometryof(16, 8, 4, 8, 2, 4), 1, true, false, 4, 8, 2, 4, 144},
        {"chroma only from the doubled picture", geometryof(8, 4, 0, 8, 0, 4), 2, false, true, 0,
         16, 0, 8, 192},
        {"region at the right edge", geometryof(16, 8, 8, 8, 2, 4), 1, true, true, 8, 8, 2, 4, 144},
        {"halving step", geometryof(32, 16, 8, 16, 4, 8), -2, true, true, 4, 8, 2, 4, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshstate();
        setinput(storedpicture(16, 8));
        // Buffers wider and taller than needed, to catch a wrong row stride.
        Plane lumaplane = makeplane(c.storedwidth + 3, c.storedheight + 1, 0, 0, 0xEE);
        Plane chroma1plane = makeplane(c.storedwidth / 2 + 3, c.storedheight / 2 + 1, 0, 0, 0xEE);
        Plane chroma2plane = makeplane(c.storedwidth / 2 + 3, c.storedheight / 2 + 1, 0, 0, 0xEE);
        // A null plane is passed over, yet the end position still follows the region's rows.
        Plane* lumaargument = c.haveluma ? &lumaplane : nullptr;
        Plane* chroma1argument = c.havechroma ? &chroma1plane : nullptr;
        Plane* chroma2argument = c.havechroma ? &chroma2plane : nullptr;

        EXPECT_EQ(
            readplain(runinput, c.geometry, c.step, lumaargument, chroma1argument, chroma2argument),
            ErrorCode::none);
        EXPECT_EQ(runinput.position, c.endposition);
        if (c.haveluma) {
            ASSERT_EQ(lumaplane.width, std::uint32_t(c.storedwidth));
            ASSERT_EQ(lumaplane.height, std::uint32_t(c.storedheight));
            for (int y = 0; y < c.storedheight; ++y)
                for (int x = 0; x < c.storedwidth; ++x)
                    ASSERT_EQ(sample(lumaplane, x, y), storedluma(c.storedx + x, c.storedy + y))
                        << x << "," << y;
            EXPECT_TRUE(untouchedoutside(lumaplane, 0xEE));
        }
        if (c.havechroma) {
            int channel = 1;
            // The chroma1 plane must hold channel 1 values and the chroma2 plane channel 2. The
            // chroma region starts at half the luma offsets: storedx 8 and storedy 2 give column
            // 4, row 1.
            for (const Plane* chroma : {&chroma1plane, &chroma2plane}) {
                ASSERT_EQ(chroma->width, std::uint32_t(c.storedwidth / 2));
                ASSERT_EQ(chroma->height, std::uint32_t(c.storedheight / 2));
                for (int y = 0; y < c.storedheight / 2; ++y)
                    for (int x = 0; x < c.storedwidth / 2; ++x)
                        ASSERT_EQ(sample(*chroma, x, y),
                                  storedchroma(channel, c.storedx / 2 + x, c.storedy / 2 + y));
                EXPECT_TRUE(untouchedoutside(*chroma, 0xEE));
                ++channel;
            }
        }
    }
}

// readplain returns ErrorCode::reading, yet the plane sizes are already set and the samples it
// stored stay. The chroma1 row of pair 1 was never reached and keeps the fill.
TEST_F(FormatTest, ReadplainShortInputKeepsTheRowsRead)
{
    // Pair 0 (48 bytes) is complete, the input ends inside luma row 2.
    Bytes picture = storedpicture(16, 8);
    picture.resize(60);
    setinput(picture);
    Plane lumaplane = makeplane(16, 8, 0, 0, 0xEE);
    Plane chroma1plane = makeplane(8, 4, 0, 0, 0xEE);
    Plane chroma2plane = makeplane(8, 4, 0, 0, 0xEE);

    EXPECT_EQ(readplain(runinput, geometryof(16, 8, 0, 16, 0, 8), 1, &lumaplane, &chroma1plane,
                        &chroma2plane),
              ErrorCode::reading);
    EXPECT_EQ(lumaplane.height, 8u);
    EXPECT_EQ(sample(lumaplane, 15, 1), storedluma(15, 1));
    EXPECT_EQ(sample(chroma2plane, 7, 0), storedchroma(2, 7, 0));
    EXPECT_EQ(sample(chroma1plane, 0, 1), 0xEE);
}

// Each case fails a check made before reading. With step -2, a region offset or size of 2, 6 or 14
// halves to an odd 1, 3 or 7. A 15-wide luma or 3-high chroma buffer is smaller than the 16 x 8
// region needs. The run ends with an internal error naming format.cpp, and the input position
// stays 0.
TEST_F(FormatTest, ReadplainRejectsOddRegionsAndSmallPlanesBeforeReading)
{
    struct Case {
        const char* name;
        ImageGeometry geometry;
        int step;
        std::uint32_t lumawidth, lumaheight, chromawidth, chromaheight;
    };
    const Case cases[] = {
        {"odd left after halving", geometryof(32, 16, 2, 16, 4, 8), -2, 16, 8, 8, 4},
        {"odd width after halving", geometryof(32, 16, 4, 14, 4, 8), -2, 16, 8, 8, 4},
        {"odd top after halving", geometryof(32, 16, 4, 16, 2, 8), -2, 16, 8, 8, 4},
        {"odd height after halving", geometryof(32, 16, 4, 16, 4, 6), -2, 16, 8, 8, 4},
        {"luma plane too narrow", geometryof(16, 8, 0, 16, 0, 8), 1, 15, 8, 8, 4},
        {"chroma plane too short", geometryof(16, 8, 0, 16, 0, 8), 1, 16, 8, 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshstate();
        setinput(storedpicture(16, 8));
        Plane lumaplane = makeplane(c.lumawidth, c.lumaheight, 0, 0, 0);
        Plane chroma1plane = makeplane(c.chromawidth, c.chromaheight, 0, 0, 0);
        Plane chroma2plane = makeplane(c.chromawidth, c.chromaheight, 0, 0, 0);
        const Outcome outcome = capture([&] {
            readplain(runinput, c.geometry, c.step, &lumaplane, &chroma1plane, &chroma2plane);
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_TRUE(startswith(outcome.err, "Internal error. [format.cpp:")) << outcome.err;
        EXPECT_EQ(runinput.position, 0);
    }
    // A plane without a buffer.
    freshstate();
    setinput(storedpicture(16, 8));
    // A plane with sizes but never given a buffer is rejected the same way.
    Plane empty;
    empty.allocwidth = 16;
    empty.allocheight = 8;
    EXPECT_TRUE(capture([&] {
                    readplain(runinput, geometryof(16, 8, 0, 16, 0, 8), 1, &empty, nullptr,
                              nullptr);
                }).exited);
}

// --------------------------------------------------------------- decode

// The picture of most decode tests: 8 x 4 at the decoded resolution.
constexpr int fullwidth = 8;
constexpr int fullheight = 4;
// Every plane sample starts at 100. A decoded sample is therefore expected to be clamped(100 +
// residual), and one left alone stays 100.
constexpr std::uint8_t interpolated = 100;

struct DecodePlanes {
    // The planes are exactly the picture size, with no spare columns or rows; chroma is half in
    // each direction.
    Plane luma = makeplane(fullwidth, fullheight, fullwidth, fullheight, interpolated);
    Plane chroma1 =
        makeplane(fullwidth / 2, fullheight / 2, fullwidth / 2, fullheight / 2, interpolated);
    Plane chroma2 =
        makeplane(fullwidth / 2, fullheight / 2, fullwidth / 2, fullheight / 2, interpolated);
};

// Luma lines 0..3, then the chroma lines of both row pairs, then the end.
BitStream wholesequence()
{
    BitStream stream;
    for (int line = 0; line < fullheight; ++line)
        stream.fullline(0, line, fullwidth);
    // One chroma1 and one chroma2 line per row pair, numbered by the pair's first luma line, 0 and
    // 2.
    for (int line = 0; line < fullheight; line += 2) {
        stream.fullline(2, line, fullwidth / 2);
        stream.fullline(3, line, fullwidth / 2);
    }
    // A luma header numbered at the full height, 4, with no codes after it, ends the sequence.
    stream.line(0, fullheight);
    return stream;
}

// Row `line` of the luma plane holds `times` residuals of that line.
void expectlumarow(const Plane& plane, int row, int line, int times)
{
    // times counts how often the same line was added to the row, for a line that arrives twice.
    for (int x = 0; x < int(plane.width); ++x)
        EXPECT_EQ(sample(plane, x, row), clamped(interpolated + times * residual(0, line, x)))
            << "row " << row << " column " << x;
}

void expectchromarow(const Plane& plane, int channel, int row, int line, int firstcolumn)
{
    // firstcolumn is the picture column at plane column 0, for planes that hold only part of a
    // line.
    for (int x = 0; x < int(plane.width); ++x)
        EXPECT_EQ(sample(plane, x, row),
                  clamped(interpolated + residual(channel, line, firstcolumn + x)))
            << "channel " << channel << " row " << row << " column " << x;
}

void expectrowunchanged(const Plane& plane, int row)
{
    for (int x = 0; x < int(plane.width); ++x)
        EXPECT_EQ(sample(plane, x, row), interpolated) << "row " << row << " column " << x;
}

// With trace set, decode writes only its name to standard error when the stream is whole. The
// input is expected to be left at the first sector boundary after the end header.
TEST_F(FormatTest, DecodeAddsEveryLineToItsPlane)
{
    loadtables();
    setinput(sectors(wholesequence()));
    DecodePlanes planes;
    settings.trace = 1;
    const Outcome outcome = capture([&] {
        decode(runinput, tables, geometryof(fullwidth, fullheight, 0, fullwidth, 0, fullheight), 1,
               &planes.luma, &planes.chroma1, &planes.chroma2, 0, settings.repair != 0);
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.err, "decode\n");
    for (int line = 0; line < fullheight; ++line)
        expectlumarow(planes.luma, line, line, 1);
    for (int row = 0; row < 2; ++row) {
        expectchromarow(planes.chroma1, 1, row, 2 * row, 0);
        expectchromarow(planes.chroma2, 2, row, 2 * row, 0);
    }
    EXPECT_EQ(runinput.position, sectorsize);
}

// Each call decodes with the tables it is handed, whatever was read since.
TEST_F(FormatTest, DecodeUsesTheTablesItIsGiven)
{
    // The second set's luma table carries channel 1's values. Calls with own, then other, then own
    // again show that each call uses only the tables passed in. The expected sample finds the
    // index of the code written for a residual and looks up that index in the given table.
    // Residual 0 is written as 00, which the other table turns into 3.
    const HuffmanTables own = readhqtx(3, tablesector().data(), sectorsize);
    const HuffmanTables other = readhqtx(3, tablesector(1).data(), sectorsize);
    BitStream stream;
    stream.fullline(0, 0, fullwidth);
    stream.fullline(0, 1, fullwidth);
    stream.line(0, fullheight);
    const Bytes bytes = sectors(stream);
    for (const HuffmanTables* given : {&own, &other, &own}) {
        freshstate();
        setinput(bytes);
        // The region has only the two rows the stream holds before its end header.
        Plane luma = makeplane(fullwidth, 2, fullwidth, 2, interpolated);
        decode(runinput, *given, geometryof(fullwidth, fullheight, 0, fullwidth, 0, 2), 1, &luma,
               nullptr, nullptr, 0, false);
        for (int line = 0; line < 2; ++line)
            for (int x = 0; x < fullwidth; ++x) {
                // The value the table gives the code the stream holds.
                int index = 0;
                while (channelvalue(0, index) != residual(0, line, x))
                    ++index;
                const int value = channelvalue(given == &own ? 0 : 1, index);
                EXPECT_EQ(sample(luma, x, line), clamped(interpolated + value))
                    << "line " << line << " column " << x;
            }
    }
}

TEST_F(FormatTest, DecodeClampsTheSums)
{
    loadtables();
    BitStream stream;
    stream.line(0, 0);
    for (int value : {-128, 127, -128, 127, -1, 1, 0, 0})
        stream.code(0, value);
    stream.line(0, fullheight);
    setinput(sectors(stream));
    Plane luma = makeplane(fullwidth, fullheight, fullwidth, fullheight, interpolated);
    // Each column starts at a chosen value. 100 - 128 = -28 gives 0, 200 + 127 = 327 gives 255 and
    // 127 - 128 = -1 gives 0. 128 + 127 = 255 stays, 0 - 1 and 255 + 1 clip, and 0 and 255 with
    // residual 0 stay.
    const std::uint8_t before[] = {100, 200, 127, 128, 0, 255, 0, 255};
    const int after[] = {0, 255, 0, 255, 0, 255, 0, 255};
    std::copy(std::begin(before), std::end(before), luma.data);

    decode(runinput, tables, geometryof(fullwidth, fullheight, 0, fullwidth, 0, fullheight), 1,
           &luma, nullptr, nullptr, 0, settings.repair != 0);
    for (int x = 0; x < fullwidth; ++x)
        EXPECT_EQ(sample(luma, x, 0), after[x]) << x;
}

TEST_F(FormatTest, DecodeTakesLinesInAnyOrderAndEndsAtTheFullHeight)
{
    // Lines 3, 1, 0, 1: row 1 twice, row 2 missing. Undecodable bits after
    // the end show that nothing is decoded beyond it.
    loadtables();
    BitStream stream;
    for (int line : {3, 1, 0, 1})
        stream.fullline(0, line, fullwidth);
    stream.line(0, fullheight);
    stream.putbits(undecodable);
    setinput(sectors(stream));
    Plane luma = makeplane(fullwidth, fullheight, fullwidth, fullheight, interpolated);

    const Outcome outcome = capture([&] {
        decode(runinput, tables, geometryof(fullwidth, fullheight, 0, fullwidth, 0, fullheight), 1,
               &luma, nullptr, nullptr, 0, settings.repair != 0);
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.err, "");
    expectlumarow(luma, 0, 0, 1);
    expectlumarow(luma, 1, 1, 2);
    expectrowunchanged(luma, 2);
    expectlumarow(luma, 3, 3, 1);
}

TEST_F(FormatTest, DecodeKeepsToTheRegion)
{
    // Region columns 2..5, rows 2..3. The lines above the region carry
    // undecodable codes: they must be passed over without decoding.
    loadtables();
    BitStream stream;
    for (int line = 0; line < 2; ++line) {
        stream.line(0, line);
        stream.putbits(undecodable);
        stream.zeros(5);
    }
    stream.fullline(0, 2, fullwidth);
    stream.fullline(0, 3, fullwidth);
    stream.line(2, 0);
    stream.putbits(undecodable);
    stream.fullline(3, 0, fullwidth / 2);
    stream.fullline(2, 2, fullwidth / 2);
    stream.fullline(3, 2, fullwidth / 2);
    stream.line(0, fullheight);
    setinput(sectors(stream));
    // Buffers larger than the region: nothing may land outside it.
    Plane luma = makeplane(6, 3, 4, 2, interpolated);
    Plane chroma1 = makeplane(3, 2, 2, 1, interpolated);
    Plane chroma2 = makeplane(3, 2, 2, 1, interpolated);

    const Outcome outcome = capture([&] {
        decode(runinput, tables, geometryof(fullwidth, fullheight, 2, 4, 2, 2), 1, &luma, &chroma1,
               &chroma2, 0, settings.repair != 0);
    });
    EXPECT_FALSE(outcome.exited) << outcome.err;
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(sample(luma, x, row), clamped(interpolated + residual(0, 2 + row, 2 + x)));
    // Chroma firstcolumn 1 is luma column 2 halved.
    expectchromarow(chroma1, 1, 0, 2, 1);
    expectchromarow(chroma2, 2, 0, 2, 1);
    EXPECT_TRUE(untouchedoutside(luma, interpolated));
    EXPECT_TRUE(untouchedoutside(chroma1, interpolated));
    EXPECT_TRUE(untouchedoutside(chroma2, interpolated));
}

// With both chroma planes null, decode returns silently at the first chroma header, before the
// undecodable bits behind it.
TEST_F(FormatTest, DecodeWithoutChromaPlanesEndsAtTheFirstChromaLine)
{
    loadtables();
    BitStream stream;
    for (int line = 0; line < fullheight; ++line)
        stream.fullline(0, line, fullwidth);
    stream.line(2, 0);
    stream.putbits(undecodable);
    setinput(sectors(stream));
    Plane luma = makeplane(fullwidth, fullheight, fullwidth, fullheight, interpolated);

    const Outcome outcome = capture([&] {
        decode(runinput, tables, geometryof(fullwidth, fullheight, 0, fullwidth, 0, fullheight), 1,
               &luma, nullptr, nullptr, 0, settings.repair != 0);
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.err, "");
    for (int line = 0; line < fullheight; ++line)
        expectlumarow(luma, line, line, 1);
}

TEST_F(FormatTest, DecodeWithSeeksyncEntersMidLineAndSkipsLuma)
{
    // The section starts inside a luma line; its luma lines are skipped
    // because no luma plane is given; the start is found silently.
    loadtables();
    BitStream stream;
    // Five codes with no header before them stand for the tail of a line cut by the section start.
    for (int value : {5, -5, 1, 0, 10})
        stream.code(0, value);
    stream.fullline(0, 3, fullwidth);
    for (int line = 0; line < fullheight; line += 2) {
        stream.fullline(2, line, fullwidth / 2);
        stream.fullline(3, line, fullwidth / 2);
    }
    stream.line(0, fullheight);
    setinput(sectors(stream));
    DecodePlanes planes;

    const Outcome outcome = capture([&] {
        // Compare the Error7 case of DecodeReportsDamage, where the same null luma plane with
        // seeksync 0 ends the run even with -rep.
        decode(runinput, tables, geometryof(fullwidth, fullheight, 0, fullwidth, 0, fullheight), 1,
               nullptr, &planes.chroma1, &planes.chroma2, 1, settings.repair != 0);
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.err, "");
    for (int row = 0; row < 2; ++row) {
        expectchromarow(planes.chroma1, 1, row, 2 * row, 0);
        expectchromarow(planes.chroma2, 2, row, 2 * row, 0);
    }
}

TEST_F(FormatTest, DecodeScalesTheGeometryByTheStep)
{
    // Geometry at twice the decoded size (step -2) and at half of it (step 2).
    for (const auto& [geometry, step] : {std::pair{geometryof(16, 8, 0, 16, 0, 8), -2},
                                         std::pair{geometryof(4, 2, 0, 4, 0, 2), 2}}) {
        SCOPED_TRACE(step);
        freshstate();
        loadtables();
        setinput(sectors(wholesequence()));
        DecodePlanes planes;
        decode(runinput, tables, geometry, step, &planes.luma, &planes.chroma1, &planes.chroma2, 0,
               settings.repair != 0);
        expectlumarow(planes.luma, 3, 3, 1);
        expectchromarow(planes.chroma2, 2, 1, 2, 0);
    }
}

// Each damage condition of a sequence, with -rep and without.
TEST_F(FormatTest, DecodeReportsDamage)
{
    struct Case {
        const char* name;
        std::function<void(BitStream&)> write;
        bool haveluma;
        const char* repaired;                            // standard error with -rep
        const char* fatal;                               // standard error without
        std::function<void(const DecodePlanes&)> check;  // the planes after -rep
    };
    // Lines from firstline to the last, then the end header, so every case ends with a whole tail
    // the planes can be checked against.
    auto restofpicture = [](BitStream& stream, int firstline) {
        for (int line = firstline; line < fullheight; ++line)
            stream.fullline(0, line, fullwidth);
        stream.line(0, fullheight);
    };
    const Case cases[] = {
        {"stream does not start with a sync mark",
         [&](BitStream& s) {
             // Eleven 0 bits come before the first header.
             s.zeros(11);
             restofpicture(s, 0);
         },
         true, "Image does not start with synchron mark, seeking...\nSynchron mark found Line 0\n",
         "Error6 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) { expectlumarow(p.luma, 0, 0, 1); }},
        {"line one code short",
         [&](BitStream& s) {
             s.line(0, 0);
             // Seven codes for an eight-column line; the count found is the number in parentheses.
             for (int x = 0; x < fullwidth - 1; ++x)
                 s.code(0, residual(0, 0, x));
             restofpicture(s, 1);
         },
         true, "Line 1 in Luma Channel : wrong length of last line (7)\n",
         "Error1 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) { expectlumarow(p.luma, 1, 1, 1); }},
        {"line one code long: the extra code is not stored",
         [&](BitStream& s) {
             s.fullline(0, 0, fullwidth);
             s.code(0, 127);
             restofpicture(s, 1);
         },
         true, "Line 1 in Luma Channel : wrong length of last line (9)\n",
         "Error1 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) {
             expectlumarow(p.luma, 0, 0, 1);
             expectlumarow(p.luma, 1, 1, 1);
         }},
        {"chroma line short",
         [&](BitStream& s) {
             for (int line = 0; line < fullheight; ++line)
                 s.fullline(0, line, fullwidth);
             s.line(2, 0);
             // The two codes fill chroma1 columns 0 and 1; columns 2 and 3 stay at 100.
             s.code(1, 5);
             s.code(1, 5);
             s.fullline(3, 0, fullwidth / 2);
             s.line(0, fullheight);
         },
         true, "Line 0 in Chroma1 Channel : wrong length of last line (2)\n",
         "Error1 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) {
             EXPECT_EQ(sample(p.chroma1, 1, 0), interpolated + 5);
             EXPECT_EQ(sample(p.chroma1, 2, 0), interpolated);
             expectchromarow(p.chroma2, 2, 0, 0, 0);
         }},
        {"line number above the full height",
         [&](BitStream& s) {
             s.fullline(0, 0, fullwidth);
             s.line(0, 6);
             s.putbits(undecodable);
             restofpicture(s, 1);
         },
         true, "Wrong line number 6, ignoring line\nSynchron mark found Line 1\n",
         "Error2 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) { expectlumarow(p.luma, 1, 1, 1); }},
        {"abnormal plane tag",
         [&](BitStream& s) {
             // Tag 1 is neither the luma tag nor a chroma tag but carries luma codes. Decoding it
             // as luma gives row 0.
             s.fullline(1, 0, fullwidth);
             restofpicture(s, 1);
         },
         true, "Abnormal line tag in 0, interpreting as Luma tag\n",
         "Error3 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) { expectlumarow(p.luma, 0, 0, 1); }},
        {"missing sync mark",
         [&](BitStream& s) {
             s.fullline(0, 0, fullwidth);
             s.code(0, 1);
             s.code(0, 1);
             s.zeros(3);
             restofpicture(s, 1);
         },
         true, "Missing synchron mark in Luma Channel line 0\nSynchron mark found Line 1\n",
         "Error4 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) {
             expectlumarow(p.luma, 0, 0, 1);
             expectlumarow(p.luma, 1, 1, 1);
         }},
        {"undecodable code",
         [&](BitStream& s) {
             s.line(0, 0);
             s.code(0, 10);
             s.code(0, -5);
             s.putbits(undecodable);
             s.zeros(9);
             restofpicture(s, 1);
         },
         true, "Unable to decode, ignoring rest of line\nSynchron mark found Line 1\n",
         "Error5 in Huffman-Sequence, try option -rep\n",
         [](const DecodePlanes& p) {
             EXPECT_EQ(sample(p.luma, 0, 0), interpolated + 10);
             EXPECT_EQ(sample(p.luma, 1, 0), interpolated - 5);
             EXPECT_EQ(sample(p.luma, 2, 0), interpolated);
             expectlumarow(p.luma, 1, 1, 1);
         }},
        {"luma line without a luma plane", [&](BitStream& s) { restofpicture(s, 0); }, false,
         "Error7 in Huffman-Sequence, try option -rep\n",
         "Error7 in Huffman-Sequence, try option -rep\n", nullptr},
    };
    for (const Case& c : cases) {
        for (int repair : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (repair ? " with -rep" : " without -rep"));
            freshstate();
            settings.repair = repair;
            loadtables();
            BitStream stream;
            c.write(stream);
            setinput(sectors(stream));
            DecodePlanes planes;
            const Outcome outcome = capture([&] {
                decode(runinput, tables,
                       geometryof(fullwidth, fullheight, 0, fullwidth, 0, fullheight), 1,
                       c.haveluma ? &planes.luma : nullptr, &planes.chroma1, &planes.chroma2, 0,
                       settings.repair != 0);
            });
            // Only the -rep runs of cases with a check go on past the call.
            const bool fatal = !repair || c.check == nullptr;
            EXPECT_EQ(outcome.exited, fatal);
            EXPECT_EQ(outcome.err, repair ? c.repaired : c.fatal);
            if (!fatal)
                c.check(planes);
        }
    }
}

// No spare sector follows the stream, and no end header either. With -rep decode reports "Read
// error" and returns with row 1 kept; without it the run exits with a different message.
TEST_F(FormatTest, DecodeReadFailure)
{
    // The rows below the region are passed over by the sync search, which
    // runs into the end of the input.
    BitStream stream;
    stream.fullline(0, 0, fullwidth);
    stream.fullline(0, 1, fullwidth);
    stream.line(0, 2);
    for (int repair : {1, 0}) {
        SCOPED_TRACE(repair);
        freshstate();
        settings.repair = repair;
        loadtables();
        setinput(sectors(stream, 0));
        Plane luma = makeplane(fullwidth, 2, fullwidth, 2, interpolated);
        const Outcome outcome = capture([&] {
            decode(runinput, tables, geometryof(fullwidth, fullheight, 0, fullwidth, 0, 2), 1,
                   &luma, nullptr, nullptr, 0, settings.repair != 0);
        });
        EXPECT_EQ(outcome.exited, !repair);
        EXPECT_EQ(outcome.err, repair ? "Read error\n" : "Error while reading.\n");
        expectlumarow(luma, 1, 1, 1);
    }
}

TEST_F(FormatTest, DecodeReadsAheadAtLeast25BitsPastTheEnd)
{
    // The register always holds more than 24 bits, so an end header within
    // 24 bits of the sector end makes the decoder load the next sector too;
    // the next section is taken to start after it.
    struct Case {
        int bitsleft;  // after the end header, in the sector
        std::int64_t position;
    };
    // 25 bits left keep the end within one sector; 24 and 0 push it to two; 200 stay at one.
    for (const Case& c : {Case{25, sectorsize}, Case{24, 2 * sectorsize}, Case{0, 2 * sectorsize},
                          Case{200, sectorsize}}) {
        SCOPED_TRACE(c.bitsleft);
        freshstate();
        loadtables();
        BitStream stream;
        stream.fullline(0, 0, fullwidth);
        stream.fullline(0, 1, fullwidth);
        stream.line(0, 2);  // below the region: passed over up to the end header
        // end is the bit where the end header must finish, `bitsleft` bits before the first sector
        // ends.
        const std::size_t end = 8 * sectorsize - c.bitsleft;
        // The zero run is sized so that the 40-bit end header written next ends exactly at `end`,
        // as the assertion checks.
        stream.zeros(int(end - stream.bitcount() - 40));
        stream.line(0, fullheight);
        ASSERT_EQ(stream.bitcount(), end);
        // Two spare sectors give the read-ahead a whole sector to load.
        setinput(sectors(stream, 2));
        Plane luma = makeplane(fullwidth, 2, fullwidth, 2, interpolated);
        decode(runinput, tables, geometryof(fullwidth, fullheight, 0, fullwidth, 0, 2), 1, &luma,
               nullptr, nullptr, 0, settings.repair != 0);
        EXPECT_EQ(runinput.position, c.position);
    }
}

TEST_F(FormatTest, DecodeRejectsInconsistentCalls)
{
    loadtables();
    setinput(sectors(wholesequence()));
    DecodePlanes planes;
    const ImageGeometry whole = geometryof(fullwidth, fullheight, 0, fullwidth, 0, fullheight);
    std::FILE* nofiles[] = {nullptr};
    // Each call must end the run with an internal error from format.cpp. The calls are: step -4; a
    // region 6 wide in the 8-wide picture; the same plane as luma and chroma1; decodex for channel
    // 3; decodex with no plane; and decodex on channel 1 at step -2.
    const std::function<void()> calls[] = {
        [&] {
            decode(runinput, tables, whole, -4, &planes.luma, nullptr, nullptr, 0,
                   settings.repair != 0);
        },  // region 2 x 1
        [&] {
            decode(runinput, tables, geometryof(8, 4, 0, 6, 0, 4), 1, &planes.luma, nullptr,
                   nullptr, 0, settings.repair != 0);
        },
        [&] {
            decode(runinput, tables, whole, 1, &planes.luma, &planes.luma, nullptr, 0,
                   settings.repair != 0);
        },
        [&] {
            decodex(nofiles, tables, 3, ChannelDescriptor{}, whole, 1, &planes.luma, 1,
                    settings.repair != 0);
        },
        [&] {
            decodex(nofiles, tables, 0, ChannelDescriptor{}, whole, 1, nullptr, 1,
                    settings.repair != 0);
        },
        [&] {
            decodex(nofiles, tables, 1, ChannelDescriptor{}, whole, -2, &planes.luma, 1,
                    settings.repair != 0);
        },
    };
    for (const auto& call : calls) {
        const Outcome outcome = capture(call);
        EXPECT_TRUE(outcome.exited);
        EXPECT_TRUE(startswith(outcome.err, "Internal error. [format.cpp:")) << outcome.err;
    }
}

// -------------------------------------------------------------- decodex

TEST(ChannelDescriptor, FieldsAreBigEndian)
{
    ChannelDescriptor descriptor;
    // Bytes 8-9 hold the base column, 10-13 the segment length and 14-17 the row table, each most
    // significant byte first. The unlisted bytes 18-21 are zero.
    const unsigned char raw[22] = {0,    0,    0,    0,    0,    0,    0,    0,    0x12,
                                   0x34, 0x00, 0x01, 0x02, 0x03, 0xA0, 0xB0, 0xC0, 0xD0};
    std::memcpy(descriptor.raw, raw, sizeof raw);
    parsechanneldescriptor(descriptor);
    EXPECT_EQ(descriptor.basecolumn, 0x1234);
    EXPECT_EQ(descriptor.segmentlength, 0x00010203u);
    EXPECT_EQ(descriptor.rowtable, 0xA0B0C0D0u);
}

// Segments of `channel` for the given lines, each `segmentlength` codes
// from its first column, with a few spare bits between segments.
void writesegments(BitStream& stream, int channel, int firstline, int lastline, int segments,
                   int basecolumn, int segmentlength)
{
    // Segment s starts at basecolumn + s * segmentlength: with base 0, length 4 and two segments,
    // columns 0..3 then 4..7. Three 0 bits after each segment separate it from the next header.
    for (int line = firstline; line <= lastline; ++line)
        for (int segment = 0; segment < segments; ++segment) {
            stream.segment(channel, line, segment);
            const int first = basecolumn + segment * segmentlength;
            for (int column = first; column < first + segmentlength; ++column)
                stream.code(channel, residual(channel, line, column));
            stream.zeros(3);
        }
}

struct Extension {
    int channel = 0;
    ImageGeometry geometry = geometryof(0, 0, 0, 8, 0, 2);
    int step = 1;
    int basecolumn = 0;
    int segmentlength = 4;
};

TEST_F(FormatTest, DecodexReadsTheFileListAsOneStream)
{
    // Rows 0 and 1 in two segments each, then a repeated segment and
    // undecodable bits that must not be reached: the call returns after the
    // last needed segment.
    BitStream stream;
    writesegments(stream, 0, 0, 1, 2, 0, 4);
    writesegments(stream, 0, 1, 1, 1, 0, 4);
    stream.putbits(undecodable);
    const Bytes bytes = extensiondata(stream);
    const std::size_t middle = bytes.size() / 2;
    // Split points give one file, two halves, or pieces [0,3), an empty [3,3), [3,11), [11, middle
    // + 1) and the rest, so headers and codes cross file boundaries.
    const std::vector<std::vector<std::size_t>> splits = {
        {},                      // one file
        {middle},                // a segment cut in two
        {3, 3, 11, middle + 1},  // an empty file and blocks of a few bytes
    };
    for (const auto& split : splits) {
        SCOPED_TRACE(split.size());
        freshstate();
        loadtables();
        std::vector<std::FILE*> list;
        std::size_t from = 0;
        for (std::size_t to : split) {
            list.push_back(filewith(Bytes(bytes.begin() + from, bytes.begin() + to)));
            from = to;
        }
        list.push_back(filewith(Bytes(bytes.begin() + from, bytes.end())));
        // A null entry ends the list.
        list.push_back(nullptr);
        Plane plane = makeplane(8, 2, 8, 2, interpolated);
        settings.trace = 1;
        const Outcome outcome = capture([&] {
            decodex(list.data(), tables, 0, descriptorof(0, 4), geometryof(0, 0, 0, 8, 0, 2), 1,
                    &plane, 1, settings.repair != 0);
        });
        EXPECT_FALSE(outcome.exited);
        // With trace on, decodex writes only its name.
        EXPECT_EQ(outcome.err, "decodex\n");
        expectlumarow(plane, 0, 0, 1);
        expectlumarow(plane, 1, 1, 1);
    }
}

// Row 1 gets only columns 0..3; columns 4..7 keep 100 and no message is written. An empty list
// returns the same way.
TEST_F(FormatTest, DecodexReturnsQuietlyWhenTheFilesEnd)
{
    loadtables();
    // Row 0 complete, row 1 only its first segment.
    BitStream stream;
    writesegments(stream, 0, 0, 0, 2, 0, 4);
    stream.segment(0, 1, 0);
    for (int column = 0; column < 4; ++column)
        stream.code(0, residual(0, 1, column));
    stream.zeros(40);
    std::FILE* list[] = {filewith(extensiondata(stream)), nullptr};
    Plane plane = makeplane(8, 2, 8, 2, interpolated);
    Outcome outcome = capture([&] {
        decodex(list, tables, 0, descriptorof(0, 4), geometryof(0, 0, 0, 8, 0, 2), 1, &plane, 1,
                settings.repair != 0);
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.err, "");
    expectlumarow(plane, 0, 0, 1);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(sample(plane, x, 1), interpolated + residual(0, 1, x));
    for (int x = 4; x < 8; ++x)
        EXPECT_EQ(sample(plane, x, 1), interpolated);

    std::FILE* empty[] = {nullptr};
    outcome = capture([&] {
        decodex(empty, tables, 0, descriptorof(0, 4), geometryof(0, 0, 0, 8, 0, 2), 1, &plane, 1,
                settings.repair != 0);
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.err, "");
}

TEST_F(FormatTest, DecodexPlacesSegmentsByTheirColumns)
{
    struct Case {
        const char* name;
        int channel;
        ImageGeometry geometry;
        int step;
        int basecolumn;
        int segmentlength;
        int segments;
        int firstcolumn;  // the picture column of plane column 0
    };
    // In the first case the region is columns 4..7 with 6-long segments. Plane columns 0 and 1
    // come from segment 0 (picture columns 4, 5), and columns 2 and 3 from segment 1 (picture
    // columns 6, 7).
    const Case cases[] = {
        {"segment starting left of the region", 0, geometryof(0, 0, 4, 4, 0, 2), 1, 0, 6, 2, 4},
        // Segment 0 ends exactly at the left edge and changes nothing;
        // segment 2 lies right of the region and is passed over unread.
        {"segment ending at the left edge", 0, geometryof(0, 0, 4, 4, 0, 2), 1, 0, 4, 3, 4},
        {"chroma with an odd base column", 1, geometryof(0, 0, 0, 16, 0, 4), -2, 3, 4, 2, 0},
        {"rows above the region", 2, geometryof(0, 0, 0, 16, 4, 4), -2, 0, 4, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshstate();
        loadtables();
        // Chroma segments start at half the base column, rounded down: base 3 gives 1.
        const int firstbase = c.channel == 0 ? c.basecolumn : c.basecolumn / 2;
        const int scale = c.step < 0 ? -c.step : 1;
        const int top = c.geometry.regiony / scale;
        const int right = (c.geometry.regionx + c.geometry.regionwidth) / scale;
        BitStream stream;
        if (top > 0) {
            stream.segment(c.channel, 0, 0);
            stream.putbits(undecodable);
        }
        for (int line = top; line < top + 2; ++line)
            for (int segment = 0; segment < c.segments; ++segment) {
                stream.segment(c.channel, line, segment);
                const int first = firstbase + segment * c.segmentlength;
                // A segment starting at or right of the region's end holds undecodable bits
                // instead of codes, so reading it would show.
                if (first >= right) {
                    stream.putbits(undecodable);
                    continue;
                }
                for (int column = first; column < first + c.segmentlength; ++column)
                    stream.code(c.channel, residual(c.channel, line, column));
            }
        stream.putbits(undecodable);
        std::FILE* list[] = {filewith(extensiondata(stream)), nullptr};
        // A 9 x 3 buffer around a 4-wide luma or 8-wide chroma region.
        Plane plane = makeplane(9, 3, c.channel == 0 ? 4 : 8, 2, interpolated);
        const Outcome outcome = capture([&] {
            decodex(list, tables, c.channel, descriptorof(c.basecolumn, c.segmentlength),
                    c.geometry, c.step, &plane, 1, settings.repair != 0);
        });
        EXPECT_FALSE(outcome.exited) << outcome.err;
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < int(plane.width); ++x) {
                const int column = c.firstcolumn + x;
                // Columns left of the first segment's base are in no segment and keep 100. With
                // base 3 the chroma segments start at column 1, so plane column 0 stays unchanged.
                const bool covered = column >= firstbase;
                EXPECT_EQ(sample(plane, x, row),
                          covered ? interpolated + residual(c.channel, top + row, column)
                                  : interpolated)
                    << "row " << row << " column " << x;
            }
        EXPECT_TRUE(untouchedoutside(plane, interpolated));
    }
}

// Each damage condition of an extension stream, with -rep and without.
TEST_F(FormatTest, DecodexReportsDamage)
{
    struct Case {
        const char* name;
        std::function<std::string(BitStream&)> write;  // returns the -rep messages
        const char* fatal;
        int seeksync;
        // In the cut-segment case row 0 gets two codes from the cut segment and then its full
        // segment, so only row 1 holds each residual once.
        int decodedrow;  // a row decoded exactly once when the call ends
    };
    const Case cases[] = {
        {"segment of another channel",
         [](BitStream& s) {
             writesegments(s, 0, 0, 0, 2, 0, 4);
             s.segment(2, 1, 0);
             return std::string("Falsches Segment\n");
         },
         "Falsches Segment\n", 1, 0},
        {"stream does not start with a sync mark",
         [](BitStream& s) {
             s.zeros(13);
             writesegments(s, 0, 0, 1, 2, 0, 4);
             return std::string("Image does not start with synchron mark, seeking...\n"
                                "Synchron mark found Line 0\n");
         },
         "Error6 in Huffman-Sequence, try option -rep\n", 0, 1},
        {"segment cut short by a sync mark",
         [](BitStream& s) {
             s.segment(0, 0, 0);
             s.code(0, 1);
             s.code(0, 1);
             writesegments(s, 0, 0, 1, 2, 0, 4);
             return std::string("Line 0 in Luma Channel : wrong length of last line (2)\n");
         },
         "Error1 in Huffman-Sequence, try option -rep\n", 1, 1},
        {"undecodable code",
         [](BitStream& s) {
             s.segment(0, 0, 0);
             s.code(0, 5);
             const std::size_t position = s.bitcount();
             s.putbits(undecodable);
             s.zeros(2);
             writesegments(s, 0, 0, 1, 2, 0, 4);
             char message[80];
             std::snprintf(message, sizeof message,
                           "Unable to decode %08x, ignoring rest of line\n",
                           static_cast<unsigned>(s.registerat(position)));
             return std::string(message) + "Synchron mark found Line 0\n";
         },
         "Error5 in Huffman-Sequence, try option -rep\n", 1, 1},
    };
    for (const Case& c : cases) {
        for (int repair : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (repair ? " with -rep" : " without -rep"));
            freshstate();
            settings.repair = repair;
            loadtables();
            BitStream stream;
            const std::string repaired = c.write(stream);
            std::FILE* list[] = {filewith(extensiondata(stream)), nullptr};
            Plane plane = makeplane(8, 2, 8, 2, interpolated);
            const Outcome outcome = capture([&] {
                decodex(list, tables, 0, descriptorof(0, 4), geometryof(0, 0, 0, 8, 0, 2), 1,
                        &plane, c.seeksync, settings.repair != 0);
            });
            // A case whose message is the same with -rep and without, as for the segment of
            // another channel, ends without exiting in both runs.
            const bool fatal = !repair && c.fatal != repaired;
            EXPECT_EQ(outcome.exited, fatal);
            EXPECT_EQ(outcome.err, repair ? repaired : std::string(c.fatal));
            if (!fatal)
                expectlumarow(plane, c.decodedrow, c.decodedrow, 1);
        }
    }
}

// The message shows the 32 bits that a reader taking one byte at a time
// holds at the code, at every bit alignment, also when the decoder has read
// further ahead in the block than such a reader.
TEST_F(FormatTest, DecodexShowsTheUndecodableBitsAtEveryAlignment)
{
    // Prefixes of 8 to 15 bits after the 48-bit header.
    const std::vector<std::vector<int>> prefixes = {{-2, 0},     {-10, -5},  {-10, -10},
                                                    {-10, -2},   {-2, -2},   {-10, -10, 1},
                                                    {-2, -2, 0}, {-2, -2, 1}};
    for (const auto& prefix : prefixes) {
        freshstate();
        settings.repair = 1;
        loadtables();
        BitStream stream;
        stream.segment(0, 0, 0);
        for (int value : prefix)
            stream.code(0, value);
        const std::size_t position = stream.bitcount();
        SCOPED_TRACE(position % 8);
        stream.putbits(undecodable);
        stream.zeros(2);
        // One 8-code segment per line follows. Row 0 gets the cut line's codes and then its full
        // segment, so only row 1 is checked.
        writesegments(stream, 0, 0, 1, 1, 0, 8);
        std::FILE* list[] = {filewith(extensiondata(stream)), nullptr};
        Plane plane = makeplane(8, 2, 8, 2, interpolated);
        const Outcome outcome = capture([&] {
            decodex(list, tables, 0, descriptorof(0, 8), geometryof(0, 0, 0, 8, 0, 2), 1, &plane, 1,
                    settings.repair != 0);
        });
        char message[80];
        std::snprintf(message, sizeof message, "Unable to decode %08x, ignoring rest of line\n",
                      static_cast<unsigned>(stream.registerat(position)));
        EXPECT_FALSE(outcome.exited);
        EXPECT_EQ(outcome.err, std::string(message) + "Synchron mark found Line 0\n");
        expectlumarow(plane, 1, 1, 1);
    }
}

TEST_F(FormatTest, DecodexReadFailure)
{
    // A stream open only for writing cannot be read: not the end of a file.
    const std::string path = testing::TempDir() + "decodex-writeonly";
    for (int repair : {1, 0}) {
        freshstate();
        settings.repair = repair;
        loadtables();
        // Reading from a stream opened with "wb" fails with an error, not with end of file.
        std::FILE* writeonly = std::fopen(path.c_str(), "wb");
        ASSERT_NE(writeonly, nullptr);
        files.push_back(writeonly);
        std::FILE* list[] = {writeonly, nullptr};
        Plane plane = makeplane(8, 2, 8, 2, interpolated);
        const Outcome outcome = capture([&] {
            decodex(list, tables, 0, descriptorof(0, 4), geometryof(0, 0, 0, 8, 0, 2), 1, &plane, 1,
                    settings.repair != 0);
        });
        EXPECT_EQ(outcome.exited, !repair);
        EXPECT_EQ(outcome.err, repair ? "Read error\n" : "Error while reading.\n");
    }
    // The file is removed only after both runs have closed their use of it through TearDown's
    // list.
    std::remove(path.c_str());
}

TEST_F(FormatTest, DecodexAbsurdSegmentLengthsStayInsideThePlane)
{
    // With no segment length (count never matches) or a huge one, codes run
    // on until the next sync mark; none may land outside the region.
    for (std::uint32_t segmentlength : {0u, 0xFFFFFFFFu, 3u}) {
        SCOPED_TRACE(segmentlength);
        freshstate();
        settings.repair = 1;
        loadtables();
        BitStream stream;
        for (int line = 0; line < 2; ++line)
            for (int segment = 0; segment < 2; ++segment) {
                stream.segment(0, line, segment);
                // Twenty codes of 127 per segment, more than the eight columns, so codes past the
                // width must be dropped.
                for (int column = 0; column < 20; ++column)
                    stream.code(0, 127);
            }
        std::FILE* list[] = {filewith(extensiondata(stream)), nullptr};
        // A 12 x 3 buffer around an 8 x 2 region.
        Plane plane = makeplane(12, 3, 8, 2, interpolated);
        capture([&] {
            decodex(list, tables, 0, descriptorof(0, segmentlength), geometryof(0, 0, 0, 8, 0, 2),
                    1, &plane, 1, settings.repair != 0);
        });
        EXPECT_TRUE(untouchedoutside(plane, interpolated));
        // A changed first sample shows the codes were decoded at all.
        EXPECT_NE(sample(plane, 0, 0), interpolated);
    }
}

// Streams of random line or segment headers and random code bits, decoded
// with -rep into regions of random placement: whatever the stream says, no
// sample outside the region's part of the planes may change.
TEST_F(FormatTest, DamagedStreamsNeverStoreOutsideThePlanes)
{
    // A fixed seed makes every run produce the same 300 trials, so a failure can be reproduced by
    // its trial number.
    std::uint32_t seed = 12345;
    auto random = [&seed](std::uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        // Shifting right by 8 drops the low bits of the linear congruential state, which repeat
        // with short periods.
        return (seed >> 8) % range;
    };
    auto randomstream = [&](bool segments) {
        BitStream stream;
        // Each of the 24 pieces is a header one time in three, 16 raw bits one time in six, and
        // otherwise up to 19 valid code words. Line headers carry tags 0..3 and line numbers 0..9,
        // past the height of 6. Segment headers are channel 1 a quarter of the time, with line and
        // number 0..7.
        for (int piece = 0; piece < 24; ++piece) {
            if (random(3) == 0) {
                if (segments)
                    stream.segment(random(4) == 0 ? 1 : 0, random(8), random(8));
                else
                    stream.line(random(4), random(10));
            } else if (random(4) == 0) {
                stream.put(random(1u << 16), 16);
            } else {
                for (int code = random(20); code > 0; --code)
                    stream.putbits(codewords[random(codewordcount)].bits);
            }
        }
        return stream;
    };
    constexpr std::uint8_t fill = 77;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        freshstate();
        settings.repair = 1;
        loadtables();
        // Region offsets and sizes are all even.
        const int left = 2 * int(random(3));
        const int width = 2 + 2 * int(random(3));
        const int top = 2 * int(random(2));
        const int height = 2 + 2 * int(random(2));
        const ImageGeometry geometry = geometryof(8, 6, left, width, top, height);

        setinput(sectors(randomstream(false)));
        // Buffers have two spare columns and one spare row, all filled with 77.
        Plane luma = makeplane(width + 2, height + 1, width, height, fill);
        Plane chroma1 = makeplane(width / 2 + 2, height / 2 + 1, width / 2, height / 2, fill);
        Plane chroma2 = makeplane(width / 2 + 2, height / 2 + 1, width / 2, height / 2, fill);
        capture([&] {
            // seeksync is chosen at random, 0 or 1.
            decode(runinput, tables, geometry, 1, &luma, &chroma1, &chroma2, int(random(2)),
                   settings.repair != 0);
        });
        EXPECT_TRUE(untouchedoutside(luma, fill));
        EXPECT_TRUE(untouchedoutside(chroma1, fill));
        EXPECT_TRUE(untouchedoutside(chroma2, fill));

        std::FILE* list[] = {filewith(extensiondata(randomstream(true))), nullptr};
        Plane plane = makeplane(width + 2, height + 1, width, height, fill);
        capture([&] {
            // Base column 0..5 and segment length 0..6, including the zero length.
            decodex(list, tables, 0, descriptorof(random(6), random(7)), geometry, 1, &plane,
                    int(random(2)), settings.repair != 0);
        });
        EXPECT_TRUE(untouchedoutside(plane, fill));
    }
}

}  // namespace

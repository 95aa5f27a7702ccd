// Residual decoding against its plain form. The bit reader is read from byte
// spans cut anywhere; decode (image pack lines) and decodex (64Base segments)
// run with the fast paths on and forced off over Huffman tables of many
// shapes, residual statistics and cuttings of the stream into files, and must
// agree with each other and with what the streams hold; one segment stream
// cut into files at every byte offset decodes as the uncut one.
#include "bitreader.h"
#include "extension.h"
#include "format.h"
#include "geometry.h"
#include "input.h"
#include "packlayout.h"
#include "planes.h"
#include "residuals.h"
#include "settings.h"
#include "state.h"
#include "streams.h"
#include "fastpaths.h"
#include "pcdwriter.h"
#include "planetest.h"
#include "statefixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using packlayout::ChannelDescriptor;

// ------------------------------------------------------------ the bit reader

// The spans of `bytes` between the cut offsets.
std::vector<std::span<const unsigned char>> piecesof(const Bytes& bytes,
                                                     const std::vector<std::size_t>& cuts)
{
    std::vector<std::span<const unsigned char>> pieces;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        pieces.emplace_back(bytes.data() + from, to - from);
        from = to;
    }
    pieces.emplace_back(bytes.data() + from, bytes.size() - from);
    return pieces;
}

// The stream bit at `position`, 0 past the end.
unsigned bitat(const Bytes& bytes, std::uint64_t position)
{
    return position / 8 < bytes.size() ? (bytes[position / 8] >> (7 - position % 8)) & 1 : 0;
}

struct Cutting {
    const char* name;
    std::vector<std::size_t> cuts;
};

// Cuttings of a stream of at least 9000 bytes.
const Cutting cuttings[] = {
    {"whole", {}},
    {"at blocks", {2048, 4096}},
    {"a byte over a block", {2049}},
    {"a block, a byte, a byte, blocks", {2048, 2049, 2050, 6146}},
    {"tiny pieces", {1, 3, 6, 7, 4100, 4101, 4103}},
    {"a block less a byte, twice", {2047, 4094}},
    {"an empty piece", {5000, 5000, 8000}},
};

// Bits taken in steps of 1 to 24 are the stream's bits whatever the cuts, in
// both forms of the reader (several bytes at a time, and one at a time,
// holding 25..32 bits); the registers never leave the block; and a refill
// fails exactly when fewer than 25 bits are left, the point where a reader
// that takes one byte at a time runs out.
TEST(BitReader, ReadsTheStreamsBitsWhateverTheCuts)
{
    std::mt19937 random(7);
    const Bytes bytes = randombytes(9000, random);
    for (const bool bytewise : {false, true})
        for (const Cutting& cutting : cuttings) {
            SCOPED_TRACE(std::string(cutting.name) + (bytewise ? ", byte at a time" : ""));
            const auto pieces = piecesof(bytes, cutting.cuts);
            ByteSource source = ByteSource::memory(pieces);
            BitReader reader(source, bytewise);
            std::uint64_t consumed = 0;
            bool readable = refill(reader);
            int steps = 0;
            int wrong = 0;
            while (readable) {
                const BitRegisters& bits = reader.registers;
                ASSERT_GE(bits.validbits, refillbelow);
                if (bytewise) {
                    ASSERT_LE(bits.validbits, 32);
                }
                ASSERT_TRUE(bits.position >= reader.block && bits.position <= bits.end &&
                            bits.end <= reader.block + blocksize);
                std::uint32_t expected = 0;
                for (int bit = 0; bit < refillbelow; ++bit)
                    expected = expected << 1 | bitat(bytes, consumed + bit);
                wrong += head(bits.window) >> (32 - refillbelow) != expected;
                const int step = 1 + int(random() % 24);
                readable = consume(reader, step);
                consumed += step;
                ++steps;
            }
            EXPECT_EQ(wrong, 0) << "of " << steps << " steps";
            EXPECT_LT(8 * bytes.size() - consumed, std::uint64_t{refillbelow});
            EXPECT_GE(8 * bytes.size() + 24 - consumed, std::uint64_t{refillbelow});
            EXPECT_TRUE(source.exhausted());
        }
}

// The sync search stops at every sync mark, whatever its bit alignment and
// wherever the pieces are cut, in both forms of the reader: the 16 bits after
// each mark are its number.
TEST(BitReader, SyncSearchFindsEveryMarkWhateverTheCuts)
{
    std::mt19937 random(11);
    pcdwriter::BitWriter writer;
    int marks = 0;
    while (writer.bitcount() < 8 * 9000) {
        // Random bits without a run of more than seven 1 bits, then a mark.
        for (int gap = int(random() % 300); gap > 0; gap -= 8)
            writer.put(random() & 0x7F, std::min(gap, 8));
        writer.put(0xFFFFFE, 24);
        writer.put(static_cast<std::uint32_t>(marks++), 16);
    }
    writer.put(0, 32);
    const Bytes bytes = writer.finish();
    for (const bool bytewise : {false, true})
        for (const Cutting& cutting : cuttings) {
            SCOPED_TRACE(std::string(cutting.name) + (bytewise ? ", byte at a time" : ""));
            const auto pieces = piecesof(bytes, cutting.cuts);
            ByteSource source = ByteSource::memory(pieces);
            BitReader reader(source, bytewise);
            ASSERT_TRUE(refill(reader));
            int found = 0;
            while (syncsearch(reader)) {
                ASSERT_TRUE(issync(reader.registers.window));
                ASSERT_TRUE(consume(reader, 24));
                EXPECT_EQ(head(reader.registers.window) >> 16, std::uint32_t(found)) << found;
                ++found;
                if (!consume(reader, 16))
                    break;
            }
            EXPECT_EQ(found, marks);
        }
}

TEST(BitReader, MemoryBlocksNeverSpanTwoPieces)
{
    const Bytes bytes(5000, 0xA5);
    const auto pieces = piecesof(bytes, {0, 1, 1, 2050, 4999});
    ByteSource source = ByteSource::memory(pieces);
    unsigned char block[blocksize];
    std::vector<std::size_t> loads;
    while (const std::size_t count = source.loadblock(block))
        loads.push_back(count);
    EXPECT_EQ(loads, (std::vector<std::size_t>{1, 2048, 1, 2048, 901, 1}));
    EXPECT_TRUE(source.exhausted());
}

// ------------------------------------------------------ tables and pictures

// A table from its codes as bit strings, in stored order.
pcdwriter::HuffmanTable maketable(const std::vector<std::pair<std::string, int>>& codes)
{
    pcdwriter::HuffmanTable table;
    table.index.fill(-1);
    for (const auto& [bits, value] : codes) {
        pcdwriter::HuffmanCode code;
        code.length = int(bits.size());
        for (std::size_t bit = 0; bit < bits.size(); ++bit)
            code.code |= std::uint16_t((bits[bit] == '1' ? 1u : 0u) << (15 - bit));
        code.value = std::int8_t(value);
        table.index[value + 128] = int(table.codes.size());
        table.codes.push_back(code);
    }
    return table;
}

// k 1 bits and a 0.
std::string ones(int k) { return std::string(std::size_t(k), '1') + "0"; }

struct Shape {
    const char* name;
    pcdwriter::HuffmanTable table;
};

// Every code ends in a 0 bit, so that no run of codes forms a sync mark.
std::vector<Shape> shapes()
{
    std::vector<Shape> result;
    // Unary: a one-bit code, then 10, 110, ... up to seven 1 bits.
    std::vector<std::pair<std::string, int>> unary;
    for (int k = 0; k < 8; ++k)
        unary.push_back({ones(k), k % 2 ? (k + 1) / 2 : -(k / 2)});
    result.push_back({"a one-bit code", maketable(unary)});
    // Only codes of 16 bits.
    std::vector<std::pair<std::string, int>> sixteen;
    for (int i = 0; i < 64; ++i) {
        std::string bits(16, '0');
        for (int bit = 0; bit < 6; ++bit)
            bits[std::size_t(9 + bit)] = (i >> (5 - bit)) & 1 ? '1' : '0';
        sixteen.push_back({bits, i % 2 ? -(i + 1) / 2 * 3 : i / 2 * 3});
    }
    result.push_back({"16-bit codes", maketable(sixteen)});
    // Short codes and codes of 8 to 15 leading 1 bits: the several-code
    // lookup must leave those to the one-code path.
    std::vector<std::pair<std::string, int>> leading{
        {"00", 0}, {"010", 1}, {"0110", -1}, {"01110", 2}};
    for (int k = 8; k <= 15; ++k)
        leading.push_back({ones(k), k % 2 ? k : -k});
    result.push_back({"many leading 1 bits", maketable(leading)});
    result.push_back({"two codes", maketable({{"0", 7}, {"10", -7}})});
    // All 256 values, the small ones most often.
    std::array<std::uint64_t, 256> histogram{};
    for (int value = -128; value < 128; ++value)
        histogram[std::size_t(value + 128)] = 1 + std::uint64_t(200000 / (1 + value * value));
    result.push_back({"256 codes", pcdwriter::buildtable(histogram)});
    return result;
}

enum class Statistics { zero, small, wide };
const struct {
    Statistics statistics;
    const char* name;
} statistics[] = {{Statistics::zero, "all zero"},
                  {Statistics::small, "mostly small"},
                  {Statistics::wide, "wide"}};

// The table's values by magnitude, smallest first ("zero" is the first).
std::vector<int> valuesbysize(const pcdwriter::HuffmanTable& table)
{
    std::vector<int> values;
    for (const pcdwriter::HuffmanCode& code : table.codes)
        values.push_back(code.value);
    std::stable_sort(values.begin(), values.end(),
                     [](int a, int b) { return std::abs(a) < std::abs(b); });
    return values;
}

// Residuals of one plane, each a value of the table.
std::vector<int> residuals(const pcdwriter::HuffmanTable& table, Statistics kind, std::size_t count,
                           std::mt19937& random)
{
    const std::vector<int> values = valuesbysize(table);
    std::geometric_distribution<std::size_t> small(0.6);
    std::vector<int> result(count);
    for (int& value : result) {
        std::size_t index = 0;
        if (kind == Statistics::small)
            index = std::min(small(random), values.size() - 1);
        else if (kind == Statistics::wide)
            index = random() % values.size();
        value = values[index];
    }
    return result;
}

// The starting samples of a plane: a pattern with dark and bright samples,
// so that sums clamp both ways.
std::uint8_t startsample(int x, int y) { return std::uint8_t((x * 37 + y * 91) & 0xFF); }

Plane startplane(int width, int height, int margin)
{
    Plane plane = makeplane(width + margin, height + margin, width, height, 0x5A);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            planerow(&plane, y)[x] = startsample(x, y);
    return plane;
}

using Tables = std::vector<pcdwriter::HuffmanTable>;

// The tables as the drivers read them: in a table sector, parsed.
HuffmanTables loadtables(const Tables& tables)
{
    Bytes sector = pcdwriter::tablebytes(tables);
    sector.resize(sectorsize);
    return readhqtx(int(tables.size()), sector.data(), sectorsize);
}

// What a decode call left: the planes' whole buffers, how far the input was
// read, what it printed and whether it ended the run.
struct Result {
    std::vector<Bytes> planes;
    std::vector<long> positions;
    std::string err;
    bool exited = false;
    bool operator==(const Result&) const = default;
};

// ------------------------------------------------------ image pack lines

// A picture of lines: the tables of the three channels (the shape's table
// for all three where three fit in a sector, else the chroma ones unary) and
// the residuals of the luma plane and of the two chroma planes, row by row.
struct LinePicture {
    int width;
    int height;
    Tables tables;
    std::vector<int> planes[3];
};

LinePicture linepicture(const pcdwriter::HuffmanTable& table, Statistics kind, int width,
                        int height, std::mt19937& random)
{
    const pcdwriter::HuffmanTable chroma =
        3 * (1 + 4 * table.codes.size()) <= sectorsize ? table : shapes()[0].table;
    LinePicture picture{width, height, {table, chroma, chroma}, {}};
    picture.planes[0] = residuals(table, kind, std::size_t(width) * height, random);
    for (int channel = 1; channel < 3; ++channel)
        picture.planes[channel] = residuals(chroma, kind, std::size_t(width) * height / 4, random);
    return picture;
}

// The sequence: luma lines, then the chroma lines of each row pair, then the
// header of the line after the last; padded to whole sectors and one more.
Bytes linestream(const LinePicture& picture)
{
    pcdwriter::BitWriter writer;
    auto line = [&](int tag, int number, const int* values, int count) {
        writer.put(0xFFFFFE, 24);
        writer.put(std::uint32_t(tag) << 14 | std::uint32_t(number) << 1, 16);
        const pcdwriter::HuffmanTable& table = picture.tables[std::size_t(tag < 2 ? 0 : tag - 1)];
        for (int i = 0; i < count; ++i)
            writer.putcode(table.of(values[i]));
    };
    const int width = picture.width;
    for (int y = 0; y < picture.height; ++y)
        line(0, y, &picture.planes[0][std::size_t(y) * width], width);
    for (int y = 0; y < picture.height; y += 2)
        for (int channel = 1; channel < 3; ++channel)
            line(channel + 1, y, &picture.planes[channel][std::size_t(y / 2) * (width / 2)],
                 width / 2);
    line(0, picture.height, nullptr, 0);
    Bytes bytes = writer.finish();
    bytes.resize((bytes.size() / sectorsize + 2) * sectorsize);
    return bytes;
}

struct Region {
    int x, width, y, height;
};

Result decodelines(const Bytes& stream, const LinePicture& picture, Region region, bool repair)
{
    freshstate();
    const HuffmanTables tables = loadtables(picture.tables);
    setinput(stream);
    Plane planes[3] = {startplane(region.width, region.height, 2),
                       startplane(region.width / 2, region.height / 2, 1),
                       startplane(region.width / 2, region.height / 2, 1)};
    Result result;
    const Outcome outcome = capture([&] {
        decode(runinput, tables,
               geometryof(picture.width, picture.height, region.x, region.width, region.y,
                          region.height),
               1, &planes[0], &planes[1], &planes[2], 0, repair);
    });
    result.err = outcome.err;
    result.exited = outcome.exited;
    for (const Plane& plane : planes)
        result.planes.push_back(buffer(plane));
    result.positions = {long(runinput.position), std::ftell(runinput.stream)};
    return result;
}

// Whether the planes hold the starting samples plus the picture's residuals,
// clamped, and nothing else.
bool linesadded(const Result& result, const LinePicture& picture, Region region)
{
    for (int channel = 0; channel < 3; ++channel) {
        const int scale = channel == 0 ? 1 : 2;
        const int width = region.width / scale;
        const int height = region.height / scale;
        const int margin = channel == 0 ? 2 : 1;
        const int stride = width + margin;
        const Bytes& samples = result.planes[std::size_t(channel)];
        for (int y = 0; y < height + margin; ++y)
            for (int x = 0; x < stride; ++x) {
                int expected = 0x5A;
                if (x < width && y < height) {
                    const int column = region.x / scale + x;
                    const int row = region.y / scale + y;
                    const int residual =
                        picture
                            .planes[channel][std::size_t(row) * (picture.width / scale) + column];
                    expected = std::clamp(startsample(x, y) + residual, 0, 255);
                }
                if (samples[std::size_t(y) * stride + x] != expected)
                    return false;
            }
    }
    return true;
}

// Flips `count` random bits after the first sync mark and header.
Bytes damaged(Bytes stream, int count, std::mt19937& random, std::size_t length)
{
    for (int flip = 0; flip < count; ++flip) {
        const std::size_t bit = 48 + random() % (8 * length - 48);
        stream[bit / 8] ^= std::uint8_t(0x80 >> (bit % 8));
    }
    return stream;
}

// What `decoding` gives with the fast paths on (the widest level this
// processor has), and with them forced off; a level between them must give
// what the widest gives.
template <typename Decoding> std::pair<Result, Result> fastandplain(const Decoding& decoding)
{
    const std::vector<FastPaths> levels = fastpathlevels();  // widest first, portable last
    std::pair<Result, Result> results;
    for (const FastPaths& paths : levels) {
        const FastPathLevel level(paths.level);
        const Result result = decoding();
        if (paths.level == levels.front().level)
            results.first = result;
        else if (paths.level == PM_PATHS_PORTABLE)
            results.second = result;
        else
            EXPECT_TRUE(result == results.first) << paths.name;
    }
    return results;
}

class ResidualPaths : public ConverterTest {};

TEST_F(ResidualPaths, LinesDecodeAlikeWithAndWithoutTheFastPaths)
{
    std::mt19937 random(2024);
    const Region regions[] = {{0, 128, 0, 16}, {34, 60, 4, 8}};
    int runs = 0;
    for (const Shape& shape : shapes())
        for (const auto& statistic : statistics) {
            const LinePicture picture =
                linepicture(shape.table, statistic.statistics, 128, 16, random);
            const Bytes stream = linestream(picture);
            for (const Region& region : regions) {
                SCOPED_TRACE(std::string(shape.name) + ", " + statistic.name + ", region at " +
                             std::to_string(region.x));
                const auto [fast, plain] =
                    fastandplain([&] { return decodelines(stream, picture, region, false); });
                EXPECT_TRUE(fast == plain);
                EXPECT_EQ(plain.err, "");
                EXPECT_FALSE(plain.exited);
                EXPECT_TRUE(linesadded(plain, picture, region));
                ++runs;
            }
            // Damaged streams decoded with repair: the same planes and the
            // same messages.
            for (int trial = 0; trial < 3; ++trial) {
                SCOPED_TRACE(std::string(shape.name) + ", " + statistic.name + ", damaged " +
                             std::to_string(trial));
                const Bytes broken = damaged(stream, 1 + trial * 3, random, stream.size() - 2048);
                const auto [fast, plain] = fastandplain(
                    [&] { return decodelines(broken, picture, regions[trial % 2], true); });
                EXPECT_TRUE(fast == plain) << "fast:\n" << fast.err << "plain:\n" << plain.err;
            }
        }
    EXPECT_EQ(runs, 30);
}

// ------------------------------------------------------ extension segments

// A channel-0 segment stream: rows of `width` residuals in segments of
// `segmentlength` codes, a few 0 bits after each segment, and eight spare
// bytes at the end.
struct SegmentPicture {
    int width;
    int height;
    int segmentlength;
    std::vector<int> values;
};

Bytes segmentstream(const SegmentPicture& picture, const pcdwriter::HuffmanTable& table,
                    std::mt19937& random)
{
    pcdwriter::BitWriter writer;
    for (int y = 0; y < picture.height; ++y)
        for (int segment = 0; segment * picture.segmentlength < picture.width; ++segment) {
            writer.put(0xFFFFFE, 24);
            writer.put(std::uint32_t(y) << 6 | std::uint32_t(segment) << 1, 24);
            const int first = segment * picture.segmentlength;
            for (int x = first; x < first + picture.segmentlength; ++x)
                writer.putcode(table.of(picture.values[std::size_t(y) * picture.width + x]));
            writer.put(0, int(random() % 6));
        }
    Bytes bytes = writer.finish();
    bytes.resize(bytes.size() + 8);
    return bytes;
}

// Open files holding the pieces of a stream; the first starts with `offset`
// bytes that are not part of it and stands after them.
class FileList {
public:
    FileList(const Bytes& stream, const std::vector<std::size_t>& cuts, std::size_t offset = 0)
    {
        std::size_t from = 0;
        std::vector<std::size_t> ends = cuts;
        ends.push_back(stream.size());
        for (std::size_t to : ends) {
            Bytes& piece = pieces.emplace_back();
            if (from == 0)
                piece.assign(offset, 0xFF);
            piece.insert(piece.end(), stream.begin() + std::ptrdiff_t(from),
                         stream.begin() + std::ptrdiff_t(to));
            from = to;
        }
        for (Bytes& piece : pieces)
            files.push_back(fmemopen(piece.data(), piece.size(), "rb"));
        std::fseek(files.front(), long(offset), SEEK_SET);
        files.push_back(nullptr);
    }
    ~FileList()
    {
        for (std::FILE* file : files)
            if (file)
                std::fclose(file);
    }
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    std::FILE* const* list() const { return files.data(); }
    std::vector<long> positions() const
    {
        std::vector<long> result;
        for (std::FILE* file : files)
            if (file)
                result.push_back(std::ftell(file));
        return result;
    }

private:
    std::vector<Bytes> pieces;
    std::vector<std::FILE*> files;
};

// Decodes into a fresh plane; what the call prints goes to standard error
// as it is, a report that ends the run is caught.
Result decodeinto(const FileList& files, const HuffmanTables& tables, const SegmentPicture& picture,
                  Region region, bool repair)
{
    Plane plane = startplane(region.width, region.height, 2);
    Result result;
    try {
        decodex(files.list(), tables, 0, descriptorof(0, std::uint32_t(picture.segmentlength)),
                geometryof(picture.width, picture.height, region.x, region.width, region.y,
                           region.height),
                1, &plane, 1, repair);
    } catch (const FilmscanExit& exit) {
        result.exited = exit.status == 9;
    }
    result.planes.push_back(buffer(plane));
    result.positions = files.positions();
    return result;
}

Result decodesegments(const FileList& files, const HuffmanTables& tables,
                      const SegmentPicture& picture, Region region, bool repair)
{
    Result result;
    testing::internal::CaptureStderr();
    result = decodeinto(files, tables, picture, region, repair);
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

bool segmentsadded(const Result& result, const SegmentPicture& picture, Region region)
{
    const int stride = region.width + 2;
    for (int y = 0; y < region.height + 2; ++y)
        for (int x = 0; x < stride; ++x) {
            int expected = 0x5A;
            if (x < region.width && y < region.height) {
                const int residual =
                    picture.values[std::size_t(region.y + y) * picture.width + region.x + x];
                expected = std::clamp(startsample(x, y) + residual, 0, 255);
            }
            if (result.planes[0][std::size_t(y) * stride + x] != expected)
                return false;
        }
    return true;
}

TEST_F(ResidualPaths, SegmentsDecodeAlikeWithAndWithoutTheFastPaths)
{
    std::mt19937 random(64);
    // Rows 2..23 of a picture of 26 rows: the rows above are passed over,
    // the last row is found after the region.
    const Region regions[] = {{0, 128, 2, 22}, {20, 76, 2, 22}};
    struct FileCutting {
        const char* name;
        std::vector<std::size_t> cuts;
        std::size_t offset;
    };
    const FileCutting filecuttings[] = {
        {"one file", {}, 0},
        {"at blocks", {2048, 4096}, 0},
        {"a byte over a block", {2049}, 0},
        {"files of 1, 2 and 3 bytes", {4097, 4098, 4100, 4103}, 0},
        {"a block less a byte, twice", {2047, 4094}, 0},
        {"entered 777 bytes into the first file", {2048, 4096}, 777},
    };
    for (const Shape& shape : shapes()) {
        for (const auto& statistic : statistics) {
            SegmentPicture picture{128, 26, 32, {}};
            picture.values = residuals(shape.table, statistic.statistics, 128 * 26, random);
            const Bytes stream = segmentstream(picture, shape.table, random);
            const HuffmanTables tables = loadtables({shape.table});
            for (const FileCutting& cutting : filecuttings) {
                std::vector<std::size_t> cuts;
                for (std::size_t cut : cutting.cuts)
                    if (cut < stream.size())
                        cuts.push_back(cut);
                for (const Region& region : regions) {
                    SCOPED_TRACE(std::string(shape.name) + ", " + statistic.name + ", " +
                                 cutting.name + ", region at " + std::to_string(region.x));
                    const auto [fast, plain] = fastandplain([&] {
                        const FileList files(stream, cuts, cutting.offset);
                        return decodesegments(files, tables, picture, region, false);
                    });
                    EXPECT_TRUE(fast == plain);
                    EXPECT_EQ(plain.err, "");
                    EXPECT_FALSE(plain.exited);
                    EXPECT_TRUE(segmentsadded(plain, picture, region));
                }
            }
            for (int trial = 0; trial < 3; ++trial) {
                SCOPED_TRACE(std::string(shape.name) + ", " + statistic.name + ", damaged " +
                             std::to_string(trial));
                const Bytes broken = damaged(stream, 1 + trial * 3, random, stream.size() - 8);
                const std::vector<std::size_t> cuts = {std::min<std::size_t>(2049, stream.size())};
                const auto [fast, plain] = fastandplain([&] {
                    const FileList files(broken, cuts);
                    return decodesegments(files, tables, picture, regions[trial % 2], true);
                });
                EXPECT_TRUE(fast == plain) << "fast:\n" << fast.err << "plain:\n" << plain.err;
            }
        }
    }
}

// One segment stream of about four blocks, cut into two files at every byte
// offset, and into three with a second cut 1, 2, 3, 5, 2047, 2048 or 2049
// bytes after the first (taken in turn): each decodes as the uncut stream.
// The cuts fall everywhere: inside codes, sync marks and segment headers, on
// both sides of every block boundary.
TEST_F(ResidualPaths, SegmentStreamCutAtEveryOffset)
{
    std::mt19937 random(99);
    const Shape shape = shapes()[2];  // many leading 1 bits
    SegmentPicture picture{96, 170, 32, {}};
    picture.values = residuals(shape.table, Statistics::small, 96 * 170, random);
    const Bytes stream = segmentstream(picture, shape.table, random);
    ASSERT_GT(stream.size(), 4u * 2048);
    ASSERT_LT(stream.size(), 5u * 2048);
    const HuffmanTables tables = loadtables({shape.table});
    const Region region{16, 64, 2, 166};
    const FileList whole(stream, {});
    const Result expected = decodesegments(whole, tables, picture, region, false);
    ASSERT_EQ(expected.err, "");
    ASSERT_TRUE(segmentsadded(expected, picture, region));

    const std::size_t seconds[] = {1, 2, 3, 5, 2047, 2048, 2049};
    int differ = 0;
    std::size_t firstdiffering = 0;
    testing::internal::CaptureStderr();
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        const std::size_t second = cut + seconds[cut % std::size(seconds)];
        for (const std::vector<std::size_t>& cuts :
             {std::vector<std::size_t>{cut}, std::vector<std::size_t>{cut, second}}) {
            if (cuts.back() >= stream.size())
                continue;
            const FileList files(stream, cuts);
            const Result result = decodeinto(files, tables, picture, region, false);
            if (result.planes != expected.planes || result.exited) {
                if (differ++ == 0)
                    firstdiffering = cut;
            }
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(differ, 0) << "first at a cut after " << firstdiffering << " bytes";
}

}  // namespace

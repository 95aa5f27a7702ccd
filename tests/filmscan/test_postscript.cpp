// PostScript and EPS output: placement and header lines, the hexadecimal
// data and its line breaks, the closing lines, and the dithered raster with
// its scaling, margins and refusals. Where Ghostscript is installed the
// programs are also rendered and compared with the samples they carry.
#include "geometry.h"
#include "hexwriter.h"
#include "output.h"
#include "postscr.h"
#include "reporter.h"
#include "settings.h"
#include "fastpaths.h"
#include "outputsupport.h"
#include "testsupport.h"
#include "version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Output state is reset both before and after each test, so settings changed by one test cannot
// reach the next.
class PostscriptTest : public testing::Test {
protected:
    void SetUp() override { resetoutputstate(); }
    void TearDown() override { resetoutputstate(); }
};

// The paper passed to the writer is computed from the global settings at the moment of the call,
// so a test must change settings before writing.
std::string writemono(MonoWriter writer, const TestPlane& picture)
{
    MemoryStream out;
    writer(out.file, picture.plane.width, picture.plane.height, picture.walk(), paperof(settings));
    return out.take();
}

// The width and height come from the red plane alone, so all three planes must have the same size.
std::string writecolor(ColorWriter writer, const TestPlane& red, const TestPlane& green,
                       const TestPlane& blue)
{
    MemoryStream out;
    writer(out.file, red.plane.width, red.plane.height, red.walk(), green.walk(), blue.walk(),
           paperof(settings));
    return out.take();
}

// A document cut into the header (up to the line naming the image operator),
// the sample data, and what follows the data.
struct Document {
    // All three fields stay empty when the text cannot be split, so any comparison against them
    // fails visibly.
    std::string header, data, tail;
};

// The header runs up to and including the newline that ends the image operator line. The data runs
// from there up to the last "\npop\n\n", and the tail starts at that newline. For example,
// "...pop} image\n0AFF\npop\n\n" gives the data "0AFF". A missing marker, or a tail before the
// data, returns an empty document.
Document splitdocument(const std::string& text)
{
    Document document;
    const std::string operatorline = "readhexstring pop}";
    const std::size_t operatorat = text.find(operatorline);
    const std::size_t dataat =
        operatorat == std::string::npos ? std::string::npos : text.find('\n', operatorat);
    const std::size_t tailat = text.rfind("\npop\n\n");
    if (dataat == std::string::npos || tailat == std::string::npos || tailat < dataat)
        return document;
    document.header = text.substr(0, dataat + 1);
    // Line breaks inside the data are kept. The newline before "pop" is left to the tail, so data
    // that ends a full line keeps its own final newline.
    document.data = text.substr(dataat + 1, tailat - dataat - 1);
    document.tail = text.substr(tailat);
    return document;
}

// Bytes as upper-case hexadecimal pairs with a newline after every 36th byte.
std::string hexlines(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        // 36 bytes make 72 digits. The count runs over the whole vector, so lines cross row
        // boundaries, and the text ends in a newline only when the byte count is a multiple of 36.
        if ((i + 1) % 36 == 0)
            text += '\n';
    }
    return text;
}

// Only lines after the first can match, since a newline must precede start; no match gives an
// empty string. A last line without a newline is taken to the end of the text.
std::string lineafter(const std::string& text, const std::string& start)
{
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos)
        return {};
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// ----------------------------------------------------- grey and colour

TEST_F(PostscriptTest, HeadersPlaceThePictureOnThePaper)
{
    struct Case {
        const char* name;
        int width, height;
        bool color;
        const char* title;
        std::string header;
    };
    // The paper area appears as 500 x 750 points at 50,50. The 768 x 512 picture fills the width
    // at 500 x 333.33 and is centred vertically at 50 + (750 - 333.33) / 2 = 258.33. The 512 x 768
    // picture fills the area exactly. A colour row string holds 3 * 512 = 1536 bytes, and the
    // matrix's negative height puts the first row at the top.
    const Case cases[] = {
        {"grey landscape", 768, 512, false, "photo.pcd",
         "%!PS-Adobe-2.0\n"
         "%%BoundingBox: 50 258.33333 550 591.66667\n"
         "%%Creator: filmscan v" LUMORA_VERSION "\n"
         "%%Pages: 1 1\n"
         "%%Title: photo.pcd\n"
         "%%EndComments\n"
         "\n"
         "50.000000 258.333333 translate\n"
         "500.000000 333.333333 scale\n"
         "768 string\n"
         "768 512 8\n"
         "[768 0 0 -512 0 512]\n"
         "{currentfile 1 index readhexstring pop} image\n"},
        {"colour portrait", 512, 768, true, "<stdin>",
         "%!PS-Adobe-2.0\n"
         "%%BoundingBox: 50 50 550 800\n"
         "%%Creator: filmscan v" LUMORA_VERSION "\n"
         "%%Pages: 1 1\n"
         "%%Title: <stdin>\n"
         "%%EndComments\n"
         "\n"
         "50.000000 50.000000 translate\n"
         "500.000000 750.000000 scale\n"
         "1536 string\n"
         "512 768 8\n"
         "[512 0 0 -768 0 768]\n"
         "{currentfile 1 index readhexstring pop} false 3 colorimage\n"},
        {"small portrait, no title", 128, 192, false, nullptr,
         "%!PS-Adobe-2.0\n"
         "%%BoundingBox: 50 50 550 800\n"
         "%%Creator: filmscan v" LUMORA_VERSION "\n"
         "%%Pages: 1 1\n"
         "%%EndComments\n"
         "\n"
         "50.000000 50.000000 translate\n"
         "500.000000 750.000000 scale\n"
         "128 string\n"
         "128 192 8\n"
         "[128 0 0 -192 0 192]\n"
         "{currentfile 1 index readhexstring pop} image\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input path becomes the %%Title line, and a null path leaves that line out.
        settings.inputpath = c.title;
        // Only the header is compared, so the grey level does not matter. The colour case passes
        // the same plane as red, green and blue.
        const TestPlane picture(c.width, c.height, uniform(c.width, c.height, 9));
        const std::string text =
            c.color ? writecolor(writeps, picture, picture, picture) : writemono(writepsg, picture);
        EXPECT_EQ(splitdocument(text).header, c.header);
    }
}

TEST_F(PostscriptTest, PageAndEncapsulatedFormsOfATinyPicture)
{
    settings.inputpath = "in.pcd";
    const TestPlane grey(2, 1, {10, 255});
    const TestPlane red(1, 1, {1}), green(1, 1, {0xAB}), blue(1, 1, {0xF0});
    // The 2 x 1 picture prints 500 x 250 points, centred at 50 + (750 - 250) / 2 = 300. The page
    // and EPS forms share everything but the first line and the showpage before %%EOF.
    const std::string greyheader = "%%BoundingBox: 50 300 550 550\n"
                                   "%%Creator: filmscan v" LUMORA_VERSION "\n"
                                   "%%Pages: 1 1\n"
                                   "%%Title: in.pcd\n"
                                   "%%EndComments\n"
                                   "\n"
                                   "50.000000 300.000000 translate\n"
                                   "500.000000 250.000000 scale\n"
                                   "2 string\n"
                                   "2 1 8\n"
                                   "[2 0 0 -1 0 1]\n"
                                   "{currentfile 1 index readhexstring pop} image\n"
                                   "0AFF\n"
                                   "pop\n\n";
    EXPECT_EQ(writemono(writepsg, grey), "%!PS-Adobe-2.0\n" + greyheader + "showpage\n%%EOF\n\n");
    EXPECT_EQ(writemono(writeepsg, grey), "%!PS-Adobe-2.0 EPSF-2.0\n" + greyheader + "%%EOF\n\n");

    // Colour samples are interleaved per pixel as red, green, blue, so one pixel gives 01, AB, F0.
    const Document page = splitdocument(writecolor(writeps, red, green, blue));
    EXPECT_EQ(page.data, "01ABF0");
    EXPECT_EQ(page.tail, "\npop\n\nshowpage\n%%EOF\n\n");
    const std::string encapsulated = writecolor(writeeps, red, green, blue);
    EXPECT_EQ(splitdocument(encapsulated).tail, "\npop\n\n%%EOF\n\n");
    EXPECT_EQ(encapsulated.find("showpage"), std::string::npos);
}

// The line count runs over the whole picture, not per row; a picture whose
// data fills its last line ends that line before "pop".
TEST_F(PostscriptTest, HexLinesHold72DigitsAcrossRows)
{
    struct Case {
        int width, height;
        bool color;
    };
    // The sizes put the byte count at, just past and well past the 36-byte line: 6 x 6 grey and 4
    // x 3 colour are exactly 36 bytes, 37 x 1 grey and 13 x 1 colour spill past one line, and 5 x
    // 15 grey and 7 x 9 colour run several lines.
    const Case cases[] = {{6, 6, false}, {37, 1, false}, {5, 15, false},
                          {4, 3, true},  {13, 1, true},  {7, 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << (c.color ? " colour" : " grey"));
        const TestPlane red(c.width, c.height, noise(c.width, c.height, 5));
        const TestPlane green(c.width, c.height, noise(c.width, c.height, 6));
        const TestPlane blue(c.width, c.height, noise(c.width, c.height, 7));
        std::vector<std::uint8_t> bytes;
        // Expected bytes follow the writer's order: row by row, pixel by pixel, red, green and
        // blue. For grey, the break after the first plane keeps only red, which is the plane
        // passed to writemono.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (const TestPlane* plane : {&red, &green, &blue}) {
                    // Rows are indexed by allocwidth, since a plane's rows can be wider than its
                    // picture.
                    bytes.push_back(plane->plane.data[y * plane->plane.allocwidth + x]);
                    if (!c.color)
                        break;
                }
        const std::string text =
            c.color ? writecolor(writeeps, red, green, blue) : writemono(writeepsg, red);
        const Document document = splitdocument(text);
        EXPECT_EQ(document.data, hexlines(bytes));
        EXPECT_EQ(document.tail, "\npop\n\n%%EOF\n\n");
    }
}

// The same digits and line breaks at every fast-path level, whatever pieces
// the bytes come in (single bytes through put()) and wherever a piece, a line
// or the block ends.
TEST(HexWriter, SameTextWhateverThePieces)
{
    // The first 256 bytes cover every digit pair once, and the 40000 noise bytes give long runs
    // across many lines.
    std::vector<std::uint8_t> bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(static_cast<std::uint8_t>(value));
    const std::vector<std::uint8_t> rest = noise(40000, 1, 11);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    const std::string expected = hexlines(bytes);

    // Piece sizes repeat in turn. A piece of 1 goes through put(), and any larger piece through
    // putbytes(). Sizes 35, 36 and 37 end pieces just before, on and just after a line break, and
    // the last entry writes everything in one call.
    const std::vector<std::vector<std::size_t>> piecings = {
        {1}, {35}, {36}, {37}, {1, 71, 36, 3}, {9216}, {bytes.size()}};
    for (const FastPaths& paths : fastpathlevels())
        for (const std::vector<std::size_t>& pieces : piecings) {
            SCOPED_TRACE(testing::Message()
                         << paths.name << ", first piece " << pieces[0] << " of " << pieces.size());
            const FastPathLevel level(paths.level);
            MemoryStream out;
            HexWriter hex(out.file);
            std::size_t at = 0;
            for (std::size_t next = 0; at < bytes.size(); ++next) {
                // The last piece is cut to what remains.
                const std::size_t size = std::min(pieces[next % pieces.size()], bytes.size() - at);
                if (size == 1)
                    hex.put(bytes[at]);
                else
                    hex.putbytes(bytes.data() + at, size);
                at += size;
            }
            hex.flush();
            EXPECT_EQ(out.take(), expected);
        }
}

// Every form of the digit kernels writes random rows of every width, aligned
// and not, as the plain digits, from the start of a line and from within one.
TEST(HexWriter, EveryKernelWritesTheDigitsOfRandomRows)
{
    // A fixed seed keeps the random rows the same from run to run.
    std::mt19937 random(36);
    for (const FastPaths& paths : fastpathlevels()) {
        const FastPathLevel level(paths.level);
        for (std::size_t width = 1; width <= widestrow; ++width)
            for (const std::size_t offset : rowoffsets)
                for (const std::size_t lead : {0, 17}) {
                    SCOPED_TRACE(testing::Message() << paths.name << ", width " << width
                                                    << ", offset " << offset << ", lead " << lead);
                    const std::vector<std::uint8_t> bytes = randombytes(lead + width, random);
                    // The row is copied behind offset filler bytes, so it starts at buffer.data()
                    // + offset with that alignment. The expected text still covers the lead and
                    // the row together.
                    std::vector<std::uint8_t> buffer(offset);
                    buffer.insert(buffer.end(), bytes.begin() + lead, bytes.end());
                    MemoryStream out;
                    HexWriter hex(out.file);
                    hex.putbytes(bytes.data(), lead);
                    hex.putbytes(buffer.data() + offset, width);
                    hex.flush();
                    ASSERT_EQ(out.take(), hexlines(bytes));
                }
    }
}

// ------------------------------------------------------------ dithering

TEST(DitherTone, FollowsTheToneCurve)
{
    // Tones 0 to 33 map to black and 223 to 255 to white, with fixed points in between. Every step
    // is checked to be non-decreasing.
    for (int v = 0; v <= 33; ++v)
        EXPECT_EQ(dithertone[v], 0) << v;
    EXPECT_EQ(dithertone[34], 1);
    EXPECT_EQ(dithertone[127], 126);
    EXPECT_EQ(dithertone[128], 128);
    EXPECT_EQ(dithertone[222], 254);
    for (int v = 223; v <= 255; ++v)
        EXPECT_EQ(dithertone[v], 255) << v;
    for (int v = 1; v <= 255; ++v)
        EXPECT_GE(dithertone[v], dithertone[v - 1]) << v;
}

// A one-cell row between its guards: cell 1 is thresholded, and its error goes
// ahead (current and next row), straight down and behind. Even rows travel
// leftward, so "ahead" is cell 0; odd rows rightward.
TEST(DitherDiffusion, ThresholdAndShares)
{
    struct Case {
        int row;
        std::int32_t value;
        std::int32_t current[3];
        std::int32_t next[3];
    };
    // With a width of 1, the three cells are guard, cell and guard. The shares are 7, 1, 5 and 3
    // sixteenths of the error, each rounded half up. For e = 127 that is 55.6 to 56, 7.9 to 8,
    // 39.7 to 40 and 23.8 to 24. For e = -9 it is -3.9 to -4, -0.56 to -1, -2.8 to -3 and -1.7 to
    // -2. For e = -1 every share rounds to 0, and for e = 8 the halves 3.5, 0.5, 2.5 and 1.5 round
    // up.
    const Case cases[] = {
        {0, 127, {56, 0, 0}, {8, 40, 24}},        // 127 is black, e = 127
        {0, 128, {-56, 255, 0}, {-8, -40, -24}},  // 128 is white, e = -127
        {0, 246, {-4, 255, 0}, {-1, -3, -2}},     // e = -9
        {1, 246, {0, 255, -4}, {-2, -3, -1}},     // the same, travelling rightward
        {0, 254, {0, 255, 0}, {0, 0, 0}},         // e = -1 passes nothing on
        {0, 8, {4, 0, 0}, {1, 3, 2}},             // halves round upward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " value " << c.value);
        // The guards start at zero, so after the call they hold exactly the shares they received.
        std::int32_t current[3] = {0, c.value, 0};
        std::int32_t next[3] = {0, 0, 0};
        diffuserow(current, next, 1, c.row);
        EXPECT_EQ(std::vector<std::int32_t>(current, current + 3),
                  std::vector<std::int32_t>(c.current, c.current + 3));
        EXPECT_EQ(std::vector<std::int32_t>(next, next + 3),
                  std::vector<std::int32_t>(c.next, c.next + 3));
    }
}

// The raster of a dithered document, 1 for white.
struct Raster {
    int width = 0, height = 0;
    std::vector<std::uint8_t> white;
    // This stays false until every check in readraster passes.
    bool wellformed = false;
    int at(int x, int y) const { return white[std::size_t(y) * width + x]; }
};

// Width and height are read from the image matrix line, and its last number must equal the height.
// The hex pairs are then decoded and re-encoded to check their exact layout. There must be width *
// height / 8 bytes. Bits are taken most significant first, with 1 for white.
Raster readraster(const std::string& text)
{
    Raster raster;
    const Document document = splitdocument(text);
    int matrixheight = 0;
    if (std::sscanf(lineafter(text, "[").c_str(), "[%d 0 0 -%d 0 %d]", &raster.width,
                    &raster.height, &matrixheight) != 3 ||
        matrixheight != raster.height)
        return raster;
    std::vector<std::uint8_t> bytes;
    // The loop steps through pairs and skips a newline found at the start of a pair. Any other
    // layout is caught when the bytes are re-encoded below.
    for (std::size_t i = 0; i + 1 < document.data.size(); i += 2) {
        if (document.data[i] == '\n')
            ++i;
        if (i + 1 >= document.data.size())
            break;
        const int byte = std::stoi(document.data.substr(i, 2), nullptr, 16);
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    // The digits must also be laid out exactly: 72 to a line, upper case.
    if (document.data != hexlines(bytes) ||
        bytes.size() != std::size_t(raster.width) * raster.height / 8)
        return raster;
    for (int y = 0; y < raster.height; ++y)
        for (int x = 0; x < raster.width; ++x) {
            // The bit index runs continuously over the picture, so rows match whole bytes only
            // when the width is a multiple of 8.
            const std::uint8_t byte = bytes[(std::size_t(y) * raster.width + x) / 8];
            raster.white.push_back((byte >> (7 - x % 8)) & 1);
        }
    raster.wellformed = true;
    return raster;
}

// The dithered raster worked out plainly from the rules, the whole picture
// held at once: tone table, serpentine diffusion with each share rounded to
// nearest (halves up), white margins around the centred raster.
Raster referencedither(const std::vector<std::uint8_t>& samples, int width, int height,
                       double factor)
{
    const bool scaled = factor > 0;
    // A factor of zero or less means no scaling. A scaled size is rounded to nearest: 7 * 1.7 =
    // 11.9 gives 12, and 5 * 1.7 = 8.5 gives 9.
    const int rasterwidth = scaled ? int(std::floor(width * factor + 0.5)) : width;
    const int rasterheight = scaled ? int(std::floor(height * factor + 0.5)) : height;
    auto source = [&](int x, int y) { return double(samples[std::size_t(y) * width + x]); };
    // Each row carries a guard cell at each end, at 0 and rasterwidth + 1, so shares pushed past
    // the edge have somewhere to land. Guard cells are never thresholded.
    std::vector<std::vector<int>> cells(rasterheight, std::vector<int>(rasterwidth + 2, 128));
    for (int r = 0; r < rasterheight; ++r)
        for (int c = 0; c < rasterwidth; ++c) {
            int v;
            if (!scaled) {
                v = int(source(c, r));
            } else {
                // This is bilinear sampling. Raster cell c maps back to source position c /
                // factor, with an integer corner and fractions. With factor 0.45, c = 2 gives x =
                // 4.44, sx = 4 and fx = 0.44. The last source row and column are not blended
                // beyond the edge, and the result is floored before the tone lookup.
                const double x = c / factor, y = r / factor;
                const int sx = int(std::floor(x)), sy = int(std::floor(y));
                const double fx = x - sx, fy = y - sy;
                const int sy2 = sy == height - 1 ? sy : sy + 1;
                double a = source(sx, sy), b = source(sx, sy2);
                if (sx < width - 1) {
                    a = a + fx * (source(sx + 1, sy) - a);
                    b = b + fx * (source(sx + 1, sy2) - b);
                }
                v = int(std::floor(a + fy * (b - a)));
            }
            cells[r][c + 1] = dithertone[v];
        }
    // The share is rounded half up. For k = 1 and e = 8 it gives floor(1.0) = 1, and for e = -8 it
    // gives floor(0.0) = 0.
    auto share = [](int k, int e) { return int(std::floor(k * e / 16.0 + 0.5)); };
    for (int r = 0; r < rasterheight; ++r) {
        // The rows run serpentine. Even rows go right to left, so ahead is -1; with a width of 4,
        // row 0 visits j = 4, 3, 2, 1. Odd rows go left to right.
        const int ahead = r % 2 == 0 ? -1 : +1;
        for (int step = 0; step < rasterwidth; ++step) {
            const int j = r % 2 == 0 ? rasterwidth - step : step + 1;
            const int value = cells[r][j];
            const int output = value > 127 ? 255 : 0;
            const int e = value - output;
            cells[r][j] = output;
            cells[r][j + ahead] += share(7, e);
            // The last row passes no error downward, though its ahead share still goes along the
            // row.
            if (r + 1 < rasterheight) {
                cells[r + 1][j + ahead] += share(1, e);
                cells[r + 1][j] += share(5, e);
                cells[r + 1][j - ahead] += share(3, e);
            }
        }
    }
    Raster raster;
    // Both sides are padded up to a multiple of 8, with the odd margin pixel going right or down.
    // For example, 13 x 9 becomes 16 x 16, with left = (16 - 13) / 2 = 1 and top = (16 - 9) / 2 =
    // 3.
    raster.width = (rasterwidth + 7) / 8 * 8;
    raster.height = (rasterheight + 7) / 8 * 8;
    raster.white.assign(std::size_t(raster.width) * raster.height, 1);
    const int left = (raster.width - rasterwidth) / 2, top = (raster.height - rasterheight) / 2;
    for (int r = 0; r < rasterheight; ++r)
        for (int c = 0; c < rasterwidth; ++c)
            raster.white[std::size_t(top + r) * raster.width + left + c] = cells[r][c + 1] >= 128;
    raster.wellformed = true;
    return raster;
}

TEST_F(PostscriptTest, UniformGreysDitherToTheirTone)
{
    struct Case {
        std::uint8_t grey;
        int white;
    };
    // Tones of 255 and 0 leave no error to spread, so these greys must come out wholly white or
    // wholly black.
    const Case cases[] = {{223, 1}, {240, 1}, {255, 1}, {0, 0}, {20, 0}, {33, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.grey));
        const TestPlane picture(16, 8, uniform(16, 8, c.grey));
        const Raster raster = readraster(writemono(writepsd, picture));
        ASSERT_TRUE(raster.wellformed);
        EXPECT_EQ(raster.white, std::vector<std::uint8_t>(16 * 8, c.white));
    }
    // Grey 128: the first cell processed, the rightmost of row 0, turns white
    // and its error of -127 leaves its left neighbour at 72, black.
    const Raster half = readraster(writemono(writepsd, TestPlane(16, 8, uniform(16, 8, 128))));
    ASSERT_TRUE(half.wellformed);
    EXPECT_EQ(half.at(15, 0), 1);
    EXPECT_EQ(half.at(14, 0), 0);
}

TEST_F(PostscriptTest, DitheredRasterFollowsTheRules)
{
    struct Case {
        const char* name;
        int width, height;
        double factor;  // 0: none
    };
    // The cases are: 13 x 9, which needs margins; 16 x 16, which needs none; 7 x 5 scaled by 1.7
    // to 12 x 9; 19 x 12 scaled by 0.45 to 9 x 5; and 6 x 4 scaled by 3 to 18 x 12.
    const Case cases[] = {
        {"unscaled, with margins", 13, 9, 0},
        {"unscaled, whole bytes", 16, 16, 0},
        {"enlarged", 7, 5, 1.7},
        {"reduced", 19, 12, 0.45},
        {"enlarged by a whole factor", 6, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetoutputstate();
        const std::vector<std::uint8_t> samples = noise(c.width, c.height, 11);
        // Without a given factor the reference assumes an unscaled raster.
        if (c.factor > 0) {
            settings.paper.factorgiven = true;
            settings.paper.ditherfactor = c.factor;
        }
        const TestPlane picture(c.width, c.height, samples);
        const Raster raster = readraster(writemono(writeepsd, picture));
        const Raster expected = referencedither(samples, c.width, c.height, c.factor);
        ASSERT_TRUE(raster.wellformed);
        EXPECT_EQ(raster.width, expected.width);
        EXPECT_EQ(raster.height, expected.height);
        EXPECT_EQ(raster.white, expected.white);
    }
}

TEST_F(PostscriptTest, MarginsAreWhiteAndCentred)
{
    // 100 x 50 pads to 104 x 56: two white columns each side, three rows.
    const Raster raster = readraster(writemono(writepsd, TestPlane(100, 50, uniform(100, 50, 0))));
    ASSERT_TRUE(raster.wellformed);
    ASSERT_EQ(raster.width, 104);
    ASSERT_EQ(raster.height, 56);
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 104; ++x) {
            const bool inside = x >= 2 && x < 102 && y >= 3 && y < 53;
            ASSERT_EQ(raster.at(x, y), inside ? 0 : 1) << x << "," << y;
        }
}

TEST_F(PostscriptTest, DitheredSizeAndPlacementFollowTheGivenSettings)
{
    struct Case {
        const char* name;
        std::function<void()> give;
        int width, height;
        const char* boundingbox;
        const char* translate;
        const char* scale;
        const char* size;
    };
    // With nothing given, 768 dots print as 184.32 points, that is 768 * 72 / 300, so the dots are
    // laid at 300 per inch from the corner at 50,50.
    const Case cases[] = {
        {"nothing given", [] {}, 768, 512, "%%BoundingBox: 50 50 234.32 172.88",
         "50.000000 50.000000 translate", "184.320000 122.880000 scale", "768 512 1"},
        {"-dpi alone",
         [] {
             // 16 dots at 144 dpi make 16 * 72 / 144 = 8 points, so the picture prints 8 x 4.
             settings.paper.dpigiven = true;
             settings.paper.dpihori = settings.paper.dpivert = 144;
         },
         16, 8, "%%BoundingBox: 50 50 58 54", "50.000000 50.000000 translate",
         "8.000000 4.000000 scale", "16 8 1"},
        {"-fak 2",
         [] {
             // A factor of 2 doubles 768 x 512 to 1536 x 1024 dots, and 1536 * 0.24 = 368.64
             // points.
             settings.paper.factorgiven = true;
             settings.paper.ditherfactor = 2;
         },
         768, 512, "%%BoundingBox: 50 50 418.64 295.76", "50.000000 50.000000 translate",
         "368.640000 245.760000 scale", "1536 1024 1"},
        {"-pw/-ph alone",
         [] {
             // With only the paper given, the 72 x 36 picture stays 72 dots wide and fills 144
             // points at 2 points a dot. Its 36 rows pad to 40, which makes 80 points, centred at
             // 50 + (144 - 80) / 2 = 82.
             settings.paper.sizegiven = true;
             settings.paper.width = 144;
             settings.paper.height = 144;
         },
         72, 36, "%%BoundingBox: 50 82 194 162", "50.000000 82.000000 translate",
         "144.000000 80.000000 scale", "72 40 1"},
        {"-pw/-ph and -dpi, landscape",
         [] {
             // At 72 dpi the 144-point paper holds 144 dots, so 72 x 36 is doubled to 144 x 72 and
             // needs no padding.
             settings.paper.sizegiven = settings.paper.dpigiven = true;
             settings.paper.width = settings.paper.height = 144;
             settings.paper.dpihori = settings.paper.dpivert = 72;
         },
         72, 36, "%%BoundingBox: 50 50 194 122", "50.000000 50.000000 translate",
         "144.000000 72.000000 scale", "144 72 1"},
        {"-pw/-ph and -dpi, portrait",
         [] {
             // With the same paper and rate, the longer side again sets a factor of 2, doubling 36
             // x 72 to 72 x 144.
             settings.paper.sizegiven = settings.paper.dpigiven = true;
             settings.paper.width = settings.paper.height = 144;
             settings.paper.dpihori = settings.paper.dpivert = 72;
         },
         36, 72, "%%BoundingBox: 50 50 122 194", "50.000000 50.000000 translate",
         "72.000000 144.000000 scale", "72 144 1"},
        {"-fak and -pw/-ph",
         [] {
             // Halving 40 x 40 gives 20 x 20, padded to 24 x 24 and spread over the 100-point
             // width. It is centred at 50 + (200 - 100) / 2 = 100.
             settings.paper.factorgiven = settings.paper.sizegiven = true;
             settings.paper.ditherfactor = 0.5;
             settings.paper.width = 100;
             settings.paper.height = 200;
         },
         40, 40, "%%BoundingBox: 50 100 150 200", "50.000000 100.000000 translate",
         "100.000000 100.000000 scale", "24 24 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetoutputstate();
        c.give();
        // The settings are copied here so the test can check afterwards that writing left them
        // unchanged.
        const Settings given = settings;
        const TestPlane picture(c.width, c.height, noise(c.width, c.height, 3));
        const std::string text = writemono(writepsd, picture);
        // Each expected line must appear whole, bounded by newlines.
        for (const char* line : {c.boundingbox, c.translate, c.scale, c.size})
            EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos)
                << "no line \"" << line << "\" in\n"
                << splitdocument(text).header;
        EXPECT_TRUE(readraster(text).wellformed);
        // A derived factor belongs to the picture; the settings keep what was given.
        EXPECT_EQ(settings.paper.ditherfactor, given.paper.ditherfactor);
        EXPECT_EQ(settings.paper.factorgiven, given.paper.factorgiven);
    }
}

TEST_F(PostscriptTest, BadPrintingParametersAreRefusedBeforeWriting)
{
    struct Case {
        const char* name;
        std::function<void()> give;
        int width, height;
        const char* message;
    };
    const char* const badparameters = "Bad printing parameters\n";
    const Case cases[] = {
        {"-fak 0.004 gives a 3 x 2 raster",
         [] {
             // 768 * 0.004 rounds to 3 and 512 * 0.004 to 2, a raster as small as the 3-wide and
             // 3-high cases below.
             settings.paper.factorgiven = true;
             settings.paper.ditherfactor = 0.004;
         },
         768, 512, badparameters},
        {"-fak 0",
         [] {
             settings.paper.factorgiven = true;
             settings.paper.ditherfactor = 0;
         },
         16, 16, badparameters},
        {"-fak 1000",
         [] {
             settings.paper.factorgiven = true;
             settings.paper.ditherfactor = 1000;
         },
         16, 16, badparameters},
        {"-fak negative",
         [] {
             settings.paper.factorgiven = true;
             settings.paper.ditherfactor = -2;
         },
         16, 16, badparameters},
        {"raster 3 wide", [] {}, 3, 16, badparameters},
        {"raster 3 high", [] {}, 16, 3, badparameters},
        {"paper width 0",
         [] {
             settings.paper.sizegiven = true;
             settings.paper.width = 0;
         },
         16, 16, badparameters},
        {"negative resolution",
         [] {
             settings.paper.dpigiven = true;
             settings.paper.dpihori = settings.paper.dpivert = -72;
         },
         16, 16, badparameters},
        {"raster wider than 32-bit sizes",
         [] {
             // 3000000 * 999 is about 3.0e9 dots, past what a signed 32-bit integer holds.
             settings.paper.factorgiven = true;
             settings.paper.ditherfactor = 999;
         },
         3000000, 4, badparameters},
        {"tall raster of a narrow picture: its printed height in floating point",
         [] {
             // Tripling a one-column picture of 10000000 rows gives 30000000 rows.
             settings.paper.factorgiven = true;
             settings.paper.ditherfactor = 3;
         },
         1, 10000000, badparameters},
        {"derived factor too small",
         [] {
             // A 1-point paper at 1 dpi holds 1/72 of a dot, so the derived factor shrinks 768 x
             // 512 to nothing.
             settings.paper.sizegiven = settings.paper.dpigiven = true;
             settings.paper.width = settings.paper.height = 1;
             settings.paper.dpihori = settings.paper.dpivert = 1;
         },
         768, 512, badparameters},
        {"all three given",
         [] {
             // Size, resolution and factor given together are reported as an internal error, not
             // as bad parameters.
             settings.paper.sizegiven = settings.paper.dpigiven = settings.paper.factorgiven = true;
         },
         16, 16, "Internal error. [postscr.cpp:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetoutputstate();
        c.give();
        const TestPlane picture(c.width, c.height, uniform(c.width, c.height, 100));
        // Both the page writer and the EPS writer must refuse. The empty output shows the refusal
        // comes before anything is written.
        for (MonoWriter writer : {writepsd, writeepsd}) {
            MemoryStream out;
            testing::internal::CaptureStderr();
            EXPECT_THROW(writer(out.file, c.width, c.height, picture.walk(), paperof(settings)),
                         FilmscanExit);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_EQ(out.take(), "");
        }
    }
}

// ------------------------------------------------------------ Ghostscript

// Renders a program with Ghostscript into a raw image of the given device.
RawImage render(const std::string& program, bool encapsulated, const std::string& device, int width,
                int height, int dpi)
{
    const std::string directory = tempdir();
    writefile(directory + "/in.ps", program);
    // The page size is given in device pixels, and interpolation and antialiasing are turned off
    // so each sample lands on whole device pixels. render dereferences findcommand's result, so it
    // may run only after REQUIRE_GHOSTSCRIPT has found gs.
    std::vector<std::string> argv = {*findcommand("gs"),
                                     "-q",
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-sDEVICE=" + device,
                                     "-r" + std::to_string(dpi),
                                     "-g" + std::to_string(width) + "x" + std::to_string(height),
                                     "-dNOINTERPOLATE",
                                     "-dTextAlphaBits=1",
                                     "-dGraphicsAlphaBits=1",
                                     "-sOutputFile=" + directory + "/out",
                                     directory + "/in.ps"};
    // EPS programs have no showpage, so one is run after the file to emit the page.
    if (encapsulated) {
        argv.push_back("-c");
        argv.push_back("showpage");
    }
    const RunResult run = runprogram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    return readrawimage(readfile(directory + "/out"));
}

#define REQUIRE_GHOSTSCRIPT()                                                                      \
    if (!findcommand("gs"))                                                                        \
    GTEST_SKIP() << "Ghostscript (gs) is not installed; the rendering comparison is skipped"

// One point per pixel, rendered at 72 dpi, must give back the PPM or PGM
// samples of the same picture in the same orientation.
TEST_F(PostscriptTest, GhostscriptPaintsThePictureSampleForSample)
{
    REQUIRE_GHOSTSCRIPT();
    struct Case {
        int outputtype;
        int orientation;
        bool encapsulated;
        bool color;
    };
    // The four cases cover each output type once, each with a different orientation.
    const Case cases[] = {
        {outps, orientnone, false, true},
        {outeps, orientright, true, true},
        {outpsg, orienthead, false, false},
        {outepsg, orientleft, true, false},
    };
    const int width = 11, height = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputtype);
        resetoutputstate();
        TestPlane y(width, height, noise(width, height, 21));
        TestPlane u(width, height, noise(width, height, 22));
        TestPlane v(width, height, noise(width, height, 23));
        ImageGeometry geometry;
        geometry.cutwidth = width;
        geometry.cutheight = height;
        // The flip is set before both writes, so the reference pixmap and the program see the same
        // orientation handling.
        settings.vertflip = c.orientation == orientleft;

        // The picture is first written as PPM or PGM, which gives the reference samples after the
        // writer has applied the orientation.
        settings.outputtype = c.color ? outppm : outpgm;
        MemoryStream pixmap;
        writepicture(pixmap.file, geometry, &y.plane, &u.plane, &v.plane, c.orientation,
                     paperof(settings));
        const RawImage expected = readrawimage(pixmap.takeclosed());
        ASSERT_NE(expected.kind, 0);

        settings.outputtype = c.outputtype;
        // With the paper corner at the origin and one point per pixel, rendering at 72 dpi gives
        // one device pixel per sample.
        settings.paper.left = settings.paper.bottom = 0;
        settings.paper.width = expected.width;
        settings.paper.height = expected.height;
        MemoryStream program;
        writepicture(program.file, geometry, &y.plane, &u.plane, &v.plane, c.orientation,
                     paperof(settings));
        // Rendered in colour in both cases: Ghostscript's grey device rounds
        // some levels, its colour device keeps grey levels exact.
        const RawImage rendered =
            render(program.take(), c.encapsulated, "ppmraw", expected.width, expected.height, 72);
        std::vector<std::uint8_t> expectedrgb;
        // Grey samples are repeated three times to match the RGB output of ppmraw, while colour
        // samples are already interleaved.
        for (std::uint8_t sample : expected.samples)
            expectedrgb.insert(expectedrgb.end(), c.color ? 1 : 3, sample);
        EXPECT_EQ(rendered.width, expected.width);
        EXPECT_EQ(rendered.height, expected.height);
        EXPECT_EQ(rendered.samples, expectedrgb);
    }
}

// At its own resolution, with the paper corner at the origin, the dithered
// raster lands one dot per device pixel.
TEST_F(PostscriptTest, GhostscriptPrintsTheDitheredRasterDotForDot)
{
    REQUIRE_GHOSTSCRIPT();
    struct Case {
        int width, height;
        double factor;
        bool encapsulated;
    };
    // The unscaled 13 x 9 case pads to 16 x 16. The 10 x 7 case scaled by 1.6 becomes 16 x 11 and
    // also pads to 16 x 16, written as EPS.
    const Case cases[] = {{13, 9, 0, false}, {10, 7, 1.6, true}};
    for (const Case& c : cases) {
        resetoutputstate();
        settings.paper.left = settings.paper.bottom = 0;
        settings.paper.dpigiven = true;
        // Dithering at 72 dpi and rendering at 72 dpi puts one dot on each device pixel, on a page
        // the size of the padded raster.
        settings.paper.dpihori = settings.paper.dpivert = 72;
        if (c.factor > 0) {
            settings.paper.factorgiven = true;
            settings.paper.ditherfactor = c.factor;
        }
        const std::vector<std::uint8_t> samples = noise(c.width, c.height, 31);
        const Raster expected = referencedither(samples, c.width, c.height, c.factor);
        const std::string program =
            writemono(c.encapsulated ? writeepsd : writepsd, TestPlane(c.width, c.height, samples));
        const RawImage rendered =
            render(program, c.encapsulated, "pbmraw", expected.width, expected.height, 72);
        ASSERT_EQ(rendered.width, expected.width);
        ASSERT_EQ(rendered.height, expected.height);
        std::vector<std::uint8_t> white;
        // In pbmraw a 1 is black, so the samples are inverted into the raster's 1 for white.
        for (std::uint8_t black : rendered.samples)
            white.push_back(black ? 0 : 1);
        EXPECT_EQ(white, expected.white);
    }
}

TEST_F(PostscriptTest, GhostscriptWhiteShareOfUniformGreysFollowsTheToneTable)
{
    REQUIRE_GHOSTSCRIPT();
    // 96 is a multiple of 8, so the raster has no white margins to bias the count.
    const int size = 96;
    for (int grey : {40, 70, 100, 128, 160, 200}) {
        SCOPED_TRACE(grey);
        resetoutputstate();
        settings.paper.left = settings.paper.bottom = 0;
        settings.paper.dpigiven = true;
        settings.paper.dpihori = settings.paper.dpivert = 150;
        const std::string program =
            writemono(writepsd, TestPlane(size, size, uniform(size, size, std::uint8_t(grey))));
        const RawImage rendered = render(program, false, "pbmraw", size, size, 150);
        ASSERT_EQ(rendered.samples.size(), std::size_t(size) * size);
        double white = 0;
        for (std::uint8_t black : rendered.samples)
            white += black ? 0 : 1;
        // The share of white dots over all 9216 dots must come within 0.02 of the tone divided by
        // 255.
        EXPECT_NEAR(white / (size * size), dithertone[grey] / 255.0, 0.02);
    }
}

}  // namespace

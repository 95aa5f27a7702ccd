// Colour conversion, tone tables and luma sharpening.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "color.h"
#include "geometry.h"
#include "planes.h"
#include "reporter.h"
#include "settings.h"
#include "state.h"
#include "tools.h"
#include "fastpaths.h"
#include "planetest.h"

namespace {

// Builds a plane whose samples all hold `value`, sized exactly `width` by `height` with no spare
// columns or rows.
Plane uniformplane(std::uint32_t width, std::uint32_t height, std::uint8_t value)
{
    return planeof(Rows(height, std::vector<int>(width, value)), width, height);
}

// Runs an operation with the -m trace on; returns what it printed.
std::string traceof(const std::function<void()>& operation)
{
    // Every call leaves the trace at 0, not at what it was before; the fixture's reset of
    // `settings` covers that for fixture tests anyway.
    settings.trace = 1;
    testing::internal::CaptureStderr();
    operation();
    settings.trace = 0;
    return testing::internal::GetCapturedStderr();
}

// `rfind` from position 0 is a prefix test, so this is true only when the report begins with
// "Internal error. [" followed by the unit name and a colon. The line number after the colon is
// not checked.
bool isinternalerror(const std::string& message, const char* unit = "color.cpp")
{
    return message.rfind(std::string("Internal error. [") + unit + ":", 0) == 0;
}

// Resets every setting before and after each test, so a correction, trace flag or output type set
// by one test cannot reach the next.
class Color : public testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
    void TearDown() override { settings = Settings{}; }
};

// ------------------------------------------------------------ tone tables

struct Knot {
    // `index` is a position in a 1024-entry tone table; the other three fields are the byte each
    // built-in table must hold there.
    int index, linear, darker, brighter;
};

// Every 32nd index plus the last one, 1023. The linear column is always the index divided by 4,
// for example 512 gives 128.
const Knot knots[] = {
    {0, 0, 0, 0},          {32, 8, 1, 33},       {64, 16, 3, 55},      {96, 24, 5, 71},
    {128, 32, 7, 85},      {160, 40, 9, 96},     {192, 48, 12, 107},   {224, 56, 16, 116},
    {256, 64, 20, 125},    {288, 72, 24, 133},   {320, 80, 28, 141},   {352, 88, 34, 148},
    {384, 96, 39, 155},    {416, 104, 45, 162},  {448, 112, 52, 168},  {480, 120, 59, 174},
    {512, 128, 66, 180},   {544, 136, 74, 186},  {576, 144, 83, 191},  {608, 152, 91, 197},
    {640, 160, 101, 202},  {672, 168, 111, 207}, {704, 176, 121, 212}, {736, 184, 132, 217},
    {768, 192, 144, 221},  {800, 200, 156, 226}, {832, 208, 169, 231}, {864, 216, 182, 235},
    {896, 224, 196, 239},  {928, 232, 210, 243}, {960, 240, 225, 248}, {992, 248, 240, 252},
    {1023, 255, 255, 255},
};

// `tonetable` gives 1024 bytes per correction. The knots pin the darker and brighter curves at
// fixed points; the linear table is then checked at every index.
TEST_F(Color, ToneTablesPassThroughEveryGivenEntry)
{
    const std::uint8_t* linear = tonetable(correctlinear);
    const std::uint8_t* darker = tonetable(correctdarker);
    const std::uint8_t* brighter = tonetable(correctbrighter);
    for (const Knot& k : knots) {
        EXPECT_EQ(linear[k.index], k.linear) << k.index;
        EXPECT_EQ(darker[k.index], k.darker) << k.index;
        EXPECT_EQ(brighter[k.index], k.brighter) << k.index;
    }
    // Integer division maps each run of four indices to one byte, so 1023 gives 255 and the table
    // reaches full scale only at its end.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(linear[i], i / 4) << i;
}

TEST_F(Color, ToneTablesKeepTheirBounds)
{
    // `maxstep` bounds the rise between neighbouring entries. `lastzero` is the last index holding
    // 0 and `firstfull` the first holding 255. For the darker curve, entries 0..17 are 0, entry 18
    // is above 0, and 1022 is the first 255.
    struct Bounds {
        int correction;
        int maxstep;
        int lastzero;
        int firstfull;
    };
    // The brighter curve may rise by 2 per entry and leaves 0 right after index 0. The other two
    // rise by at most 1.
    const Bounds cases[] = {
        {correctlinear, 1, 3, 1020},
        {correctdarker, 1, 17, 1022},
        {correctbrighter, 2, 0, 1015},
    };
    for (const Bounds& c : cases) {
        SCOPED_TRACE(c.correction);
        const std::uint8_t* table = tonetable(c.correction);
        for (int i = 1; i < 1024; ++i) {
            ASSERT_GE(table[i], table[i - 1]) << i;
            ASSERT_LE(table[i] - table[i - 1], c.maxstep) << i;
        }
        EXPECT_EQ(table[c.lastzero], 0);
        EXPECT_GT(table[c.lastzero + 1], 0);
        EXPECT_LT(table[c.firstfull - 1], 255);
        EXPECT_EQ(table[c.firstfull], 255);
        EXPECT_EQ(table[1023], 255);
    }
    // 7 is none of the three corrections, so looking up its table is reported as an internal error
    // from color.cpp.
    EXPECT_TRUE(isinternalerror(reportof([] { tonetable(7); })));
}

// -------------------------------------------------------- colour triples

struct Triple {
    // A YCC sample triple, the tone correction to apply, and the RGB bytes it must become.
    int y, c1, c2, correction;
    int red, green, blue;
};

// Worked case for the first row: l = 1391 * 128 = 178048. Red is 178048 + 1865 * 137 - 255023 =
// 178530, and shifted right by 8 that is 697. Green and blue also come to index 697, and the
// linear table maps 697 to 174.
const Triple triples[] = {
    {128, 156, 137, correctlinear, 174, 174, 174},  // neutral grey: index 697
    {0, 156, 137, correctlinear, 0, 0, 0},          // index 1
    {255, 156, 137, correctlinear, 255, 255, 255},  // above 1023, clamped
    {255, 156, 137, correctdarker, 255, 255, 255},
    {255, 156, 137, correctbrighter, 255, 255, 255},
    {94, 156, 137, correctlinear, 128, 128, 128},  // index 512 for all three
    {94, 156, 137, correctdarker, 66, 66, 66},
    {94, 156, 137, correctbrighter, 180, 180, 180},
    {0, 156, 0, correctlinear, 0, 127, 0},      // red sum negative: index 0
    {0, 255, 255, correctlinear, 215, 0, 220},  // green sum negative
    {255, 255, 255, correctlinear, 255, 194, 255},
    {100, 0, 255, correctlinear, 255, 94, 0},  // blue sum negative
    {0, 0, 0, correctlinear, 0, 194, 0},       // lowest red and blue sums
    {255, 0, 0, correctlinear, 97, 255, 0},    // highest green sum
};

// The pixel of the integer formula: the sums shifted, clamped and looked up.
struct Rgb {
    // One converted pixel, in the order the interleaved output writes it.
    std::uint8_t red, green, blue;
};

// The coefficients are fixed point scaled by 256, so the shift by 8 yields a table index. A
// negative sum shifts to a negative value and the clamp turns it into index 0; sums of 1024 * 256
// or more clamp to 1023.
Rgb formula(const std::uint8_t* tone, int y, int c1, int c2)
{
    auto index = [](int sum) { return std::clamp(sum >> 8, 0, 1023); };
    const int l = 1391 * y;
    return {tone[index(l + 1865 * c2 - 255023)], tone[index(l - 441 * c1 - 949 * c2 + 199313)],
            tone[index(l + 2271 * c1 - 353784)]};
}

// The conversion works on several pixels at once with 16-bit arithmetic; it
// must give the formula's pixel for every YCC triple and tone table, both
// interleaved (rgbrow, as the PPM writer uses it) and in place in the
// planes, at the fast-path level in force. Row lengths that are not a
// multiple of the vector width take the single-pixel end too.
TEST(ColorConversion, EveryYccTripleMatchesTheIntegerFormula)
{
    // Covers the full 256 x 256 x 256 cube of triples for each of the three built-in tone tables.
    for (int correction : {correctlinear, correctdarker, correctbrighter}) {
        const RgbConversion conversion = rgbconversion(correction);
        const std::uint8_t* tone = tonetable(correction);
        // 261 pixels give every chroma 2 value once, plus 0..4 again as a tail. That tail keeps
        // the row length off any vector-width multiple, so the single-pixel end code runs too.
        const int width = 256 + 5;  // every chroma 2 value, and the first five again
        // Four bytes beyond the 3 * width interleaved pixels, because `rgbrow` may write that far
        // past the row.
        std::vector<std::uint8_t> c2(width), out(3 * width + 4);
        for (int x = 0; x < width; ++x)
            c2[std::size_t(x)] = std::uint8_t(x);
        int mismatches = 0;
        for (int y = 0; y < 256; ++y) {
            for (int c1 = 0; c1 < 256; ++c1) {
                const std::vector<std::uint8_t> luma(width, std::uint8_t(y)),
                    chroma1(width, std::uint8_t(c1));
                rgbrow(conversion, luma.data(), chroma1.data(), c2.data(), out.data(),
                       std::size_t(width));
                Rows py(1, std::vector<int>(luma.begin(), luma.end()));
                Rows pc1(1, std::vector<int>(chroma1.begin(), chroma1.end()));
                Rows pc2(1, std::vector<int>(c2.begin(), c2.end()));
                Plane p1 = planeof(py, width, 1), p2 = planeof(pc1, width, 1),
                      p3 = planeof(pc2, width, 1);
                // Only the 16 chroma 1 values that are multiples of 17 (0, 17, ..., 255) also run
                // the in-place planar form. That keeps the test's run time down while still
                // covering both ends of the range.
                if (c1 % 17 == 0)  // the planar form, on a sample of the rows
                    convertplanes(conversion, &p1, &p2, &p3);
                for (int x = 0; x < width; ++x) {
                    const int v = c2[std::size_t(x)];
                    const auto [red, green, blue] = formula(tone, y, c1, v);
                    const std::uint8_t* got = &out[3 * std::size_t(x)];
                    if (got[0] != red || got[1] != green || got[2] != blue)
                        ++mismatches;
                    if (c1 % 17 == 0 &&
                        (p1.data[x] != red || p2.data[x] != green || p3.data[x] != blue))
                        ++mismatches;
                    // Only the first mismatching pixel is described. Bumping the count past 1
                    // keeps later mismatches from being reported again, and the final check still
                    // sees a nonzero count.
                    if (mismatches == 1) {
                        ADD_FAILURE() << "Y " << y << " C1 " << c1 << " C2 " << v << " correction "
                                      << correction;
                        ++mismatches;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "correction " << correction;
    }
}

// A row of one plane's samples, for the planar kernels.
Plane rowplane(std::uint8_t* samples, std::size_t width)
{
    // Wraps caller-owned bytes without copying or owning them. `base` and `data` coincide and the
    // allocation is exactly one row of `width` samples, so a kernel has no spare room to write
    // into.
    Plane plane;
    plane.base = plane.data = samples;
    plane.width = plane.allocwidth = static_cast<std::uint32_t>(width);
    plane.allocheight = plane.height = 1;
    return plane;
}

// Every form of the row kernels (plain, in the vectors every processor has,
// in the wider ones) gives the formula's pixels on random rows of every
// width, aligned and not, through the built-in tone tables and a random one
// (the linear table alone takes a shift for its lookup). The interleaved
// rows may use four bytes past their end and no more.
TEST(ColorConversion, EveryKernelMatchesTheFormulaOnRandomRows)
{
    // A fixed seed means every run checks the same random rows and tone table.
    std::mt19937 random(21);
    const std::vector<std::uint8_t> randomtone = randombytes(1024, random);
    // A null `tone` keeps the correction's own table. The last entry swaps the brighter table for
    // random bytes, so a kernel cannot pass by relying on a regular table shape.
    struct Table {
        int correction;
        const std::uint8_t* tone;  // instead of the correction's own
    };
    const Table tables[] = {{correctlinear, nullptr},
                            {correctdarker, nullptr},
                            {correctbrighter, nullptr},
                            {correctbrighter, randomtone.data()}};
    // The output buffer is pre-filled with 0xA5 so any byte a kernel writes outside its allowed
    // range shows up; `spare` is the four bytes past the row that it may touch.
    constexpr std::uint8_t untouched = 0xA5;
    constexpr std::size_t spare = 4;
    // `level` is built from each entry of `fastpathlevels()` and stays alive across the loops
    // below, so each kernel form gets its own pass.
    for (const FastPaths& paths : fastpathlevels()) {
        const FastPathLevel level(paths.level);
        for (const Table& table : tables) {
            RgbConversion conversion = rgbconversion(table.correction);
            if (table.tone != nullptr)
                conversion.tone = table.tone;
            // Each width from 1 to `widestrow` is run at each start offset in `rowoffsets`. This
            // places rows both on and off alignment boundaries.
            for (std::size_t width = 1; width <= widestrow; ++width)
                for (const std::size_t offset : rowoffsets) {
                    SCOPED_TRACE(testing::Message()
                                 << paths.name << ", correction " << table.correction
                                 << (table.tone ? " random" : "") << ", width " << width
                                 << ", offset " << offset);
                    // Each plane holds `offset + width` random bytes. Only the last `width` are
                    // converted; the bytes before the offset are there just to shift the start.
                    std::vector<std::uint8_t> planes[3];
                    for (auto& plane : planes)
                        plane = randombytes(offset + width, random);
                    std::vector<std::uint8_t> expected(3 * width);
                    for (std::size_t x = 0; x < width; ++x) {
                        const std::size_t at = offset + x;
                        const Rgb pixel =
                            formula(conversion.tone, planes[0][at], planes[1][at], planes[2][at]);
                        expected[3 * x] = pixel.red;
                        expected[3 * x + 1] = pixel.green;
                        expected[3 * x + 2] = pixel.blue;
                    }

                    // 16 sentinel bytes beyond the allowed spare let a write that overruns the
                    // four permitted bytes be caught.
                    std::vector<std::uint8_t> out(offset + 3 * width + spare + 16, untouched);
                    rgbrow(conversion, planes[0].data() + offset, planes[1].data() + offset,
                           planes[2].data() + offset, out.data() + offset, width);
                    ASSERT_EQ(std::vector<std::uint8_t>(out.begin() + offset,
                                                        out.begin() + offset + 3 * width),
                              expected);
                    // Bytes before the offset and bytes from `offset + 3 * width + spare` on must
                    // keep the sentinel. Only the four spare bytes may differ.
                    for (std::size_t i = 0; i < out.size(); ++i) {
                        if (i < offset || i >= offset + 3 * width + spare) {
                            ASSERT_EQ(out[i], untouched) << "byte " << i;
                        }
                    }

                    // The planar form converts these planes in place, destroying the YCC input. It
                    // can run only after `expected` has been computed from them and the
                    // interleaved call has read them.
                    Plane red = rowplane(planes[0].data() + offset, width);
                    Plane green = rowplane(planes[1].data() + offset, width);
                    Plane blue = rowplane(planes[2].data() + offset, width);
                    convertplanes(conversion, &red, &green, &blue);
                    for (std::size_t x = 0; x < width; ++x)
                        ASSERT_TRUE(red.data[x] == expected[3 * x] &&
                                    green.data[x] == expected[3 * x + 1] &&
                                    blue.data[x] == expected[3 * x + 2])
                            << "planar, pixel " << x;
                }
        }
    }
}

// For each correction, gathers its triples into a single row, one pixel each, and converts them
// with `ycctorgb`.
TEST_F(Color, YccTriplesBecomeRgbInPlace)
{
    for (int correction : {correctlinear, correctdarker, correctbrighter}) {
        std::vector<Triple> row;
        for (const Triple& t : triples)
            if (t.correction == correction)
                row.push_back(t);
        // One pixel per triple, in planes with room to spare on the right.
        Rows y(1), c1(1), c2(1);
        for (const Triple& t : row) {
            y[0].push_back(t.y);
            c1[0].push_back(t.c1);
            c2[0].push_back(t.c2);
        }
        const auto width = static_cast<std::uint32_t>(row.size());
        // The three planes are given 1, 2 and 3 spare columns. The planes therefore differ in
        // allocation but share the `width` samples being converted.
        Plane p1 = planeof(y, width + 1, 1);
        Plane p2 = planeof(c1, width + 2, 1);
        Plane p3 = planeof(c2, width + 3, 1);
        // `ycctorgb` takes the correction as an argument; `settings.correction` is set as well, to
        // match how the program passes it.
        settings.correction = correction;
        ycctorgb(settings.correction, &p1, &p2, &p3);
        for (std::size_t i = 0; i < row.size(); ++i) {
            SCOPED_TRACE(testing::Message() << row[i].y << " " << row[i].c1 << " " << row[i].c2
                                            << " correction " << correction);
            EXPECT_EQ(p1.data[i], row[i].red);
            EXPECT_EQ(p2.data[i], row[i].green);
            EXPECT_EQ(p3.data[i], row[i].blue);
        }
        // The first spare byte of the luma and chroma 1 planes must still hold 0xEE, the fill of
        // the unused room. This shows the conversion wrote no further than `width`.
        EXPECT_EQ(p1.data[width], 0xEE);
        EXPECT_EQ(p2.data[width + 1], 0xEE);
    }
}

TEST_F(Color, ConversionNeedsValidPlanesAndCorrection)
{
    // The chroma planes are 4 x 3 like the luma; `narrow` is one column short, so pairing it with
    // the others is a size mismatch.
    Plane y = uniformplane(4, 3, 128);
    Plane c = uniformplane(4, 3, 156);
    Plane narrow = uniformplane(3, 3, 137);
    settings.correction = correctlinear;
    // Each refused call is reported as an internal error: a missing chroma 2 plane, then a plane
    // of another width, then a null monochrome plane.
    EXPECT_TRUE(isinternalerror(reportof([&] { ycctorgb(settings.correction, &y, &c, nullptr); })));
    EXPECT_TRUE(isinternalerror(reportof([&] { ycctorgb(settings.correction, &y, &c, &narrow); })));
    EXPECT_TRUE(isinternalerror(reportof([&] { monocorr(settings.correction, nullptr); })));
    settings.correction = correctionunset;
    // Passing `c` as both chroma planes keeps the planes valid, so the unset correction is the
    // only fault.
    EXPECT_TRUE(isinternalerror(reportof([&] { ycctorgb(settings.correction, &y, &c, &c); })));
    EXPECT_TRUE(isinternalerror(reportof([&] { monocorr(settings.correction, &y); })));
    // None of the refused calls touched the luma samples.
    EXPECT_EQ(picture(y), Rows(3, std::vector<int>(4, 128)));
}

// ------------------------------------------------------------ monochrome

TEST_F(Color, MonochromeGrey)
{
    // Monochrome uses luma alone: the index is 1391 * y shifted right by 8. For example, 128 gives
    // 178048 >> 8 = 695, which the linear table maps to 173.
    struct Case {
        int correction;
        int y;
        int grey;
    };
    const Case cases[] = {
        {correctlinear, 128, 173},                           // index 695
        {correctlinear, 188, 255},                           // index 1021
        {correctlinear, 187, 254},                           // index 1016
        {correctlinear, 0, 0},       {correctdarker, 3, 0},  // index 16
        {correctdarker, 4, 1},                               // index 21
        {correctdarker, 59, 28},                             // index 320
        {correctdarker, 165, 196},                           // index 896
        {correctbrighter, 6, 33},                            // index 32
        {correctbrighter, 112, 197},                         // index 608
    };
    for (const Case& c : cases) {
        // Two samples in a plane three wide; the third, spare byte must keep 0xEE afterwards.
        Plane plane = planeof({{c.y, c.y}}, 3, 1);
        settings.correction = c.correction;
        monocorr(settings.correction, &plane);
        EXPECT_EQ(picture(plane), Rows({{c.grey, c.grey}}))
            << c.y << " correction " << c.correction;
        EXPECT_EQ(plane.data[2], 0xEE);
    }
    // Every luma from 189 up clamps to the last index.
    for (int correction : {correctlinear, correctdarker, correctbrighter}) {
        // 1391 * 189 = 262899, which shifts to 1026 and clamps to 1023. Each table holds 255
        // there, so all 67 lumas from 189 to 255 turn white.
        Rows rows(1);
        for (int y = 189; y < 256; ++y)
            rows[0].push_back(y);
        Plane plane = planeof(rows, 67, 1);
        settings.correction = correction;
        monocorr(settings.correction, &plane);
        EXPECT_EQ(picture(plane), Rows(1, std::vector<int>(67, 255)));
    }
}

TEST_F(Color, LaterPicturesUseTheSameTables)
{
    // Luma 112 gives index 608 (darker 91) and luma 4 gives index 21 (darker 1). A second picture
    // must get the same bytes, so using the tables does not change them.
    settings.correction = correctdarker;
    for (int picture = 0; picture < 2; ++picture) {
        Plane plane = planeof({{112, 4}}, 2, 1);
        monocorr(settings.correction, &plane);
        EXPECT_EQ(plane.data[0], 91);
        EXPECT_EQ(plane.data[1], 1);
    }
}

// ------------------------------------------------------------ colconvert

struct Picture {
    // The three planes of a picture together with the geometry `colconvert` reads and updates.
    Plane y, c1, c2;
    ImageGeometry geometry;
};

// Y 128, C1 156 and C2 137 are the neutral grey triple that the linear table turns into 174 in
// every channel. The region is the whole picture and the cut fields keep their defaults.
Picture neutralpicture(std::int32_t width, std::int32_t height)
{
    Picture p{uniformplane(width, height, 128),
              uniformplane(width, height, 156),
              uniformplane(width, height, 137),
              {}};
    p.geometry.regionwidth = width;
    p.geometry.regionheight = height;
    return p;
}

// The cut starts at column 1 of row 2 in a 6-wide plane, so `data` moves to base + 2 * 6 + 1 = 13.
// On uniform grey the sharpening gives 5v - 4v = v, so every sample converts to 174 as if
// unsharpened.
TEST_F(Color, ColconvertCutsSharpensAndConverts)
{
    settings.sharpen = 1;
    settings.outputtype = outppm;
    settings.correction = correctlinear;
    Picture p = neutralpicture(6, 5);
    p.geometry.cutx = 1;
    p.geometry.cuty = 2;
    p.geometry.cutwidth = 4;
    p.geometry.cutheight = 3;
    EXPECT_EQ(traceof([&] { colconvert(p.geometry, &p.y, &p.c1, &p.c2); }),
              "colconvert\nshrink\nsharpit\nycctorgb\n");
    EXPECT_EQ(p.y.data, p.y.base + 2 * 6 + 1);
    for (const Plane* plane : {&p.y, &p.c1, &p.c2})
        EXPECT_EQ(picture(*plane), Rows(3, std::vector<int>(4, 174)));
    // The sample at the plane's start lies outside the cut and keeps its YCC value, so only the
    // cut was converted.
    EXPECT_EQ(p.y.base[0], 128);  // outside the cut: untouched
}

// With the cut fields left at 0, `colconvert` sets them to the region size (3 x 2), and "shrink"
// appears in the trace even though nothing is cut.
TEST_F(Color, ColconvertByOutputType)
{
    struct Case {
        int outputtype;
        int monochrome;
        int correction;
        const char* trace;
        int luma, chroma1;
    };
    // ycc output keeps the samples whatever the tone correction.
    const Case cases[] = {
        {outppm, 0, correctlinear, "colconvert\nshrink\nycctorgb\n", 174, 174},
        {outeps, 0, correctlinear, "colconvert\nshrink\nycctorgb\n", 174, 174},
        {outycc, 0, correctbrighter, "colconvert\nshrink\n", 128, 156},
        {outycc, 0, correctdarker, "colconvert\nshrink\n", 128, 156},
        {outpgm, 1, correctlinear, "colconvert\nshrink\nmonocorr\n", 173, 156},
        {outepsd, 1, correctlinear, "colconvert\nshrink\nmonocorr\n", 173, 156},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputtype);
        // Each case resets `settings` itself, because the fixture resets only around the whole
        // test.
        settings = Settings{};
        settings.outputtype = c.outputtype;
        settings.monochrome = c.monochrome;
        settings.correction = c.correction;
        Picture p = neutralpicture(3, 2);
        // Monochrome cases pass no chroma planes. `p.c1` then keeps 156 while the luma goes
        // through `monocorr` to 173.
        Plane* c1 = c.monochrome ? nullptr : &p.c1;
        Plane* c2 = c.monochrome ? nullptr : &p.c2;
        EXPECT_EQ(traceof([&] { colconvert(p.geometry, &p.y, c1, c2); }), c.trace);
        EXPECT_EQ(p.geometry.cutwidth, 3);
        EXPECT_EQ(p.geometry.cutheight, 2);
        EXPECT_EQ(picture(p.y), Rows(2, std::vector<int>(3, c.luma)));
        EXPECT_EQ(picture(p.c1), Rows(2, std::vector<int>(3, c.chroma1)));
    }
}

// The black top row is cropped. The trace gives the margins and the new 5 x 3 size, and every
// plane moves down one row: C2 now starts 5 samples past its base.
TEST_F(Color, ColconvertCropsWhenAsked)
{
    settings.crop = 1;
    settings.outputtype = outycc;
    Picture p = neutralpicture(5, 4);
    for (std::uint32_t x = 0; x < 5; ++x)
        p.y.data[x] = 0;  // a black top row
    EXPECT_EQ(traceof([&] { colconvert(p.geometry, &p.y, &p.c1, &p.c2); }),
              "colconvert\ncrop\nCut off 1 top, 0 bottom, 0 left, 0 right,  new size is 5x3\n");
    EXPECT_EQ(p.geometry.cutheight, 3);
    EXPECT_EQ(p.c2.data, p.c2.base + 5);
}

// Every refusal must come before any cutting or cropping. `crop` is on so that a crop would
// otherwise have shifted `data`.
TEST_F(Color, ColconvertRefusesBeforeChangingAnything)
{
    struct Case {
        const char* what;
        int outputtype;
        int monochrome;
        bool lumaabsent, chroma2absent, chroma1small;
    };
    const Case cases[] = {
        {"luma absent", outppm, 0, true, false, false},
        {"chroma 2 absent", outppm, 0, false, true, false},
        {"chroma 1 of another size", outycc, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings = Settings{};
        settings.outputtype = c.outputtype;
        settings.monochrome = c.monochrome;
        settings.correction = correctlinear;
        settings.crop = 1;
        Picture p = neutralpicture(4, 3);
        Plane small = uniformplane(4, 2, 156);
        EXPECT_TRUE(isinternalerror(reportof([&] {
            colconvert(p.geometry, c.lumaabsent ? nullptr : &p.y, c.chroma1small ? &small : &p.c1,
                       c.chroma2absent ? nullptr : &p.c2);
        })));
        // The cut fields stay at 0 and `data` stays at `base`, so the geometry and the planes are
        // as they were.
        EXPECT_EQ(p.geometry.cutwidth, 0);
        EXPECT_EQ(p.y.data, p.y.base);
        EXPECT_EQ(picture(p.y), Rows(3, std::vector<int>(4, 128)));
    }
}

// The output type is looked at only when the picture has been cut and
// sharpened, so an unknown one is refused last.
TEST_F(Color, ColconvertRefusesAnUnknownOutputTypeAfterCutting)
{
    // `outputunset` and the value just past `outepsd` are both outside the known output types.
    for (int outputtype : {int{outputunset}, outepsd + 1}) {
        SCOPED_TRACE(outputtype);
        settings = Settings{};
        settings.outputtype = outputtype;
        settings.correction = correctlinear;
        settings.sharpen = 1;
        settings.trace = 1;
        Picture p = neutralpicture(4, 3);
        const std::string err = reportof([&] { colconvert(p.geometry, &p.y, &p.c1, &p.c2); });
        // The trace shows the cut and the sharpening ran before the error was reported.
        EXPECT_EQ(err.rfind("colconvert\nshrink\nsharpit\nInternal error. [color.cpp:", 0), 0u)
            << err;
        EXPECT_EQ(p.geometry.cutwidth, 4);
        // The luma is still 128. Sharpening uniform grey changes nothing, and a conversion would
        // have made it 174, so none took place.
        EXPECT_EQ(picture(p.y), Rows(3, std::vector<int>(4, 128)));
    }
}

// ------------------------------------------------------------- sharpening

// The operator written out directly, from a copy of the picture.
Rows sharpened(const Rows& in)
{
    // Reads only from `in` and writes only to `out`, so no result depends on an already sharpened
    // neighbour. Border rows and columns are copied unchanged.
    Rows out = in;
    for (std::size_t y = 1; y + 1 < in.size(); ++y)
        for (std::size_t x = 1; x + 1 < in[y].size(); ++x)
            out[y][x] = std::clamp(
                5 * in[y][x] - in[y][x - 1] - in[y][x + 1] - in[y - 1][x] - in[y + 1][x], 0, 255);
    return out;
}

TEST_F(Color, SharpenFacts)
{
    struct Case {
        const char* what;
        Rows in;
        Rows out;
    };
    // "0 on 100": each neighbour of the dark sample becomes 5 * 100 - 300 - 0 = 200, while the
    // centre goes to -400 and clamps to 0. "200 on 100" gives 1000 - 400 = 600 and clamps to 255.
    // With two columns or two rows there is no interior sample, so nothing changes.
    const Case cases[] = {
        {"uniform", Rows(4, std::vector<int>(5, 77)), Rows(4, std::vector<int>(5, 77))},
        {"255 on 0", {{0, 0, 0}, {0, 255, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 255, 0}, {0, 0, 0}}},
        {"0 on 100",
         {{100, 100, 100, 100, 100},
          {100, 100, 100, 100, 100},
          {100, 100, 0, 100, 100},
          {100, 100, 100, 100, 100},
          {100, 100, 100, 100, 100}},
         {{100, 100, 100, 100, 100},
          {100, 100, 200, 100, 100},
          {100, 200, 0, 200, 100},
          {100, 100, 200, 100, 100},
          {100, 100, 100, 100, 100}}},
        {"200 on 100",
         {{100, 100, 100}, {100, 200, 100}, {100, 100, 100}},
         {{100, 100, 100}, {100, 255, 100}, {100, 100, 100}}},
        {"borders kept",
         {{0, 255, 0}, {255, 50, 255}, {0, 255, 0}},
         {{0, 255, 0}, {255, 0, 255}, {0, 255, 0}}},
        {"2 columns", {{1, 200}, {50, 3}, {9, 9}, {0, 255}}, {{1, 200}, {50, 3}, {9, 9}, {0, 255}}},
        {"2 rows", {{1, 200, 3, 4}, {50, 3, 70, 8}}, {{1, 200, 3, 4}, {50, 3, 70, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto width = static_cast<std::uint32_t>(c.in[0].size());
        // Two spare columns and one spare row around the picture; the sharpening must leave them
        // alone.
        Plane plane = planeof(c.in, width + 2, static_cast<std::uint32_t>(c.in.size()) + 1);
        EXPECT_EQ(traceof([&] { sharpit(&plane); }), "sharpit\n");
        EXPECT_EQ(picture(plane), c.out);
    }
}

// Results come from the samples before the operation, never from already
// sharpened neighbours.
TEST_F(Color, SharpenUsesTheOriginalNeighbours)
{
    // Random samples, fixed seed. The plane is 16 x 10 around a 13 x 9 picture, so `base[13]` is
    // the first spare byte of row 0 and must keep 0xEE.
    std::mt19937 random(99);
    Rows in(9, std::vector<int>(13));
    for (auto& line : in)
        for (int& sample : line)
            sample = static_cast<int>(random() % 256);
    Plane plane = planeof(in, 16, 10);
    sharpit(&plane);
    EXPECT_EQ(picture(plane), sharpened(in));
    EXPECT_EQ(plane.base[13], 0xEE);
}

TEST_F(Color, SharpenWidthLimit)
{
    // A 3 x 3073 picture of 100 with one brighter sample in the middle row, at column 3071.
    Rows in(3, std::vector<int>(3073, 100));
    in[1][3071] = 110;
    {
        Plane plane = planeof(in, 3073, 3);
        // The visible width is cut to 3072 inside a 3073-wide allocation, so column 3071 becomes
        // the right border.
        plane.width = 3072;
        sharpit(&plane);
        // Row 1 starts at 3073, the allocation width. The border keeps 110, while column 3070
        // becomes 5 * 100 - 100 - 110 - 100 - 100 = 90.
        EXPECT_EQ(plane.data[3073 + 3071], 110);  // the last column is a border
        EXPECT_EQ(plane.data[3073 + 3070], 90);
    }
    Plane plane = planeof(in, 3073, 3);
    const auto before = buffer(plane);
    // At the full width of 3073 the plane is refused as an internal error and its buffer stays
    // byte for byte the same; a null plane is refused too.
    EXPECT_TRUE(isinternalerror(reportof([&] { sharpit(&plane); })));
    EXPECT_EQ(buffer(plane), before);
    EXPECT_TRUE(isinternalerror(reportof([&] { sharpit(nullptr); })));
}

}  // namespace

// Image planes: allocation, halving, interpolation, and crop, shrink and
// paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "geometry.h"
#include "planes.h"
#include "reporter.h"
#include "settings.h"
#include "tools.h"
#include "fastpaths.h"
#include "planetest.h"
#include "testsupport.h"

namespace {

// Unit tests for the plane tools: planealloc and planefill, halve, interpolate and its row-by-row
// reader ChromaRows, crop, shrink and planepaste. Each test builds Planes with planeof or
// makeplane, runs one tool, and reads the result back with picture() or buffer(). A refusal is
// caught through reportof, and isinternalerror checks that its message starts with "Internal
// error. [tools.cpp:". The Tools fixture resets the global settings before and after each test, so
// a trace level set in one test never reaches another.
bool isinternalerror(const std::string& message)
{
    return message.rfind("Internal error. [tools.cpp:", 0) == 0;
}

// Doubling written out directly, into a separate picture.
Rows doubled(const Rows& in)
{
    // A reference doubling, written out directly. Each row is first widened: even columns copy the
    // sample, odd columns take the rounded mean with the right neighbour, and the last odd column
    // repeats its sample, so {10, 20} becomes {10, 15, 20, 20}. The output rows are then built
    // below. in must not be empty, and all its rows are taken to be as wide as in[0].
    const std::size_t h = in.size();
    const std::size_t w = in[0].size();
    Rows wide(h, std::vector<int>(2 * w));
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t x = 0; x < w; ++x) {
            wide[r][2 * x] = in[r][x];
            // (a + b + 1) >> 1 rounds halves up, so the mean of 0 and 1 is 1.
            wide[r][2 * x + 1] = x + 1 < w ? (in[r][x] + in[r][x + 1] + 1) >> 1 : in[r][x];
        }
    }
    Rows out(2 * h, std::vector<int>(2 * w));
    for (std::size_t r = 0; r < h; ++r) {
        out[2 * r] = wide[r];
        // The last row has no row below it, so it is repeated as it is.
        if (r + 1 == h) {
            out[2 * r + 1] = wide[r];
            continue;
        }
        const auto& p = wide[r];
        const auto& q = wide[r + 1];
        for (std::size_t k = 0; k < w; ++k) {
            // Even columns of an in-between row are the rounded mean of the widened rows above and
            // below.
            out[2 * r + 1][2 * k] = (p[2 * k] + q[2 * k] + 1) >> 1;
            // Odd columns take the rounded mean of four samples, adding 2 before the shift. For
            // rows {0, 0, 0, 0} and {0, 1, 2, 2}, column 1 is (0 + 0 + 0 + 2 + 2) >> 2 = 1. The
            // last column averages the two repeated samples.
            out[2 * r + 1][2 * k + 1] =
                k + 1 < w ? (p[2 * k] + p[2 * k + 2] + q[2 * k] + q[2 * k + 2] + 2) >> 2
                          : (p[2 * k + 1] + q[2 * k + 1] + 1) >> 1;
        }
    }
    return out;
}

// The settings are global, so they are reset around each test; otherwise a trace level set by one
// test would change the stderr of later ones.
class Tools : public testing::Test {
protected:
    void SetUp() override { settings = Settings{}; }
    void TearDown() override { settings = Settings{}; }
};

// ---------------------------------------------------------- allocation

TEST_F(Tools, AllocationStartsEmptyAndTraces)
{
    // With trace set to 1, planealloc prints its name on stderr.
    settings.trace = 1;
    Plane plane;
    // The size is set beforehand to show that planealloc resets it to 0.
    plane.width = 9;
    plane.height = 9;
    testing::internal::CaptureStderr();
    planealloc(&plane, 768, 512);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "planealloc\n");
    EXPECT_EQ(plane.allocwidth, 768u);
    EXPECT_EQ(plane.allocheight, 512u);
    EXPECT_EQ(plane.width, 0u);
    EXPECT_EQ(plane.height, 0u);
    ASSERT_NE(plane.base, nullptr);
    EXPECT_EQ(plane.data, plane.base);

    planefill(&plane, 156);
    const auto bytes = buffer(plane);
    EXPECT_EQ(bytes.size(), 768u * 512u);
    // The fill covers the whole allocation of 768 x 512 bytes, even though the plane's width and
    // height are still 0.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 156), static_cast<long>(bytes.size()));
}

// An allocation failure, however it comes, throws std::bad_alloc; the main
// flow reports it as "Not enough memory !" (the end-to-end tests run it).
TEST_F(Tools, AllocationTooLargeFailsAsAnAllocation)
{
    // 0xFFFFFFFF x 0xFFFFFFFF is about 2^64 bytes. Each size must throw std::bad_alloc and leave
    // base null.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{0xFFFFFFFFu, 0xFFFFFFFFu}};
#ifndef __SANITIZE_ADDRESS__
    // 4 EiB: a size the allocator itself refuses (the sanitizer's allocator
    // would end the process instead).
    sizes.push_back({0x80000000u, 0x80000000u});
#endif
    for (const auto& [width, height] : sizes) {
        Plane plane;
        EXPECT_THROW(planealloc(&plane, width, height), std::bad_alloc);
        EXPECT_EQ(plane.base, nullptr);
    }
}

// ------------------------------------------------------------- halving

TEST_F(Tools, HalvingKeepsTheTopLeftOfEachBlock)
{
    struct Case {
        Rows in;
        Rows out;
    };
    // Halving keeps the samples at even rows and columns, and drops an odd last row or column. The
    // 5 x 3 input gives 2 x 1, that is {0, 2}.
    const Case cases[] = {
        {{{0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}, {20, 21, 22, 23, 24}}, {{0, 2}}},
        {{{0, 1, 2, 3}, {10, 11, 12, 13}, {20, 21, 22, 23}, {30, 31, 32, 33}}, {{0, 2}, {20, 22}}},
        {{{7, 7, 7, 7}, {7, 7, 7, 7}}, {{7, 7}}},
    };
    for (const Case& c : cases) {
        // The input sits in a 7 x 5 buffer, larger than the picture.
        Plane plane = planeof(c.in, 7, 5);
        halve(&plane);
        EXPECT_EQ(picture(plane), c.out);
        // Halving works in place and leaves data at base.
        EXPECT_EQ(plane.data, plane.base);
    }
}

// -------------------------------------------------------- interpolation

TEST_F(Tools, InterpolationFacts)
{
    struct Case {
        const char* what;
        Rows in;
        Rows out;
    };
    // In "width 1" the in-between row is (10 + 21 + 1) >> 1 = 16. The "3x2" case checks the
    // four-sample mean: (20 + 31 + 0 + 255 + 2) >> 2 = 77 in row 1.
    const Case cases[] = {
        {"1x1", {{77}}, {{77, 77}, {77, 77}}},
        {"height 1", {{10, 20}}, {{10, 15, 20, 20}, {10, 15, 20, 20}}},
        {"width 1", {{10}, {21}}, {{10, 10}, {16, 16}, {21, 21}, {21, 21}}},
        {"halves round up", {{0, 1}}, {{0, 1, 1, 1}, {0, 1, 1, 1}}},
        {"0 0 0 2 centre",
         {{0, 0}, {0, 2}},
         {{0, 0, 0, 0}, {0, 1, 1, 1}, {0, 1, 2, 2}, {0, 1, 2, 2}}},
        {"0 0 0 1 centre",
         {{0, 0}, {0, 1}},
         {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}}},
        {"3x2",
         {{10, 20, 31}, {50, 0, 255}},
         {{10, 15, 20, 26, 31, 31},
          {30, 20, 10, 77, 143, 143},
          {50, 25, 0, 128, 255, 255},
          {50, 25, 0, 128, 255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto w = static_cast<std::uint32_t>(c.in[0].size());
        const auto h = static_cast<std::uint32_t>(c.in.size());
        // The buffer is exactly twice the picture size, which is the least interpolate accepts.
        Plane plane = planeof(c.in, 2 * w, 2 * h);
        interpolate(&plane);
        EXPECT_EQ(plane.width, 2 * w);
        EXPECT_EQ(plane.height, 2 * h);
        EXPECT_EQ(picture(plane), c.out);
    }
}

// A w x h picture of random samples.
Rows randomrows(int w, int h, std::mt19937& random)
{
    Rows rows(h, std::vector<int>(w));
    for (auto& line : rows)
        for (int& sample : line)
            sample = static_cast<int>(random() % 256);
    return rows;
}

// In place, bottom-up and right to left: any mistake in the order shows on
// random pictures, in buffers wider and taller than needed.
TEST_F(Tools, InterpolationInPlaceMatchesTheDirectForm)
{
    std::mt19937 random(1234);
    const std::pair<int, int> sizes[] = {{1, 5},   {5, 1},  {2, 2},   {7, 3},  {16, 9},
                                         {33, 20}, {65, 4}, {103, 6}, {140, 3}};
    for (const auto& [w, h] : sizes) {
        const Rows in = randomrows(w, h, random);
        // The buffer is 3 columns wider and 2 rows taller than the result. The byte at column 2w +
        // 2 of the first row lies past the doubled width and must not change.
        Plane plane = planeof(in, 2 * w + 3, 2 * h + 2);
        const std::uint8_t padding = plane.base[2 * w + 2];
        interpolate(&plane);
        EXPECT_EQ(picture(plane), doubled(in)) << w << "x" << h;
        EXPECT_EQ(plane.base[2 * w + 2], padding);
    }
}

// A writer reading a half-size chroma plane through ChromaRows sees the rows
// interpolate() would make, and the plane itself is left as it was; a
// full-size plane is read as it is.
TEST_F(Tools, ChromaRowsAreTheInterpolatedRows)
{
    std::mt19937 random(99);
    const std::pair<int, int> sizes[] = {{1, 1},  {1, 5},  {5, 1},   {2, 2},  {7, 3},
                                         {64, 2}, {65, 4}, {103, 6}, {140, 3}};
    for (const auto& [w, h] : sizes) {
        const Rows in = randomrows(w, h, random);
        // The half-size plane sits in a buffer 3 columns wider and 1 row taller than the picture.
        const Plane half = planeof(in, w + 3, h + 1);
        ChromaRows rows(&half, true);
        Rows seen;
        for (int y = 0; y < 2 * h; ++y) {
            const std::uint8_t* row = rows.row(static_cast<std::uint32_t>(y));
            // Each row pointer is read for 2w bytes, the width of the doubled row.
            seen.emplace_back(row, row + 2 * w);
        }
        EXPECT_EQ(seen, doubled(in)) << w << "x" << h;
        // Reading through ChromaRows must leave the half-size plane as it was.
        EXPECT_EQ(picture(half), in) << w << "x" << h;

        ChromaRows direct(&half, false);
        // With false, each row pointer must be the plane's own row, not a copy.
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(direct.row(static_cast<std::uint32_t>(y)), planerow(&half, y));
    }
}

// Every form of the interpolation kernels (the blocks in the wide vectors, in
// the vectors every processor has, the plain blocks) doubles random pictures of every width,
// starting at the start of the buffer and at an odd offset into it, in place
// and through ChromaRows, and stores nothing outside the doubled picture.
TEST_F(Tools, EveryInterpolationKernelDoublesRandomRows)
{
    std::mt19937 random(64);
    // Every byte starts at 0xEE, so a store outside the doubled picture shows as a changed byte.
    constexpr std::uint8_t untouched = 0xEE;
    constexpr int h = 2;
    // Runs every entry of fastpathlevels(), with a FastPathLevel built from its level kept alive
    // for all widths and offsets.
    for (const FastPaths& paths : fastpathlevels()) {
        const FastPathLevel level(paths.level);
        for (int w = 1; w <= widestrow; ++w)
            for (const std::size_t offset : rowoffsets) {
                SCOPED_TRACE(testing::Message()
                             << paths.name << ", width " << w << ", offset " << offset);
                const Rows in = randomrows(w, h, random);
                const Rows expected = doubled(in);
                Plane plane = makeplane(2 * w + 3, 2 * h + 1, w, h, untouched);
                // Moving data by offset starts the picture at an odd or other column within each
                // row of the buffer.
                plane.data += offset;
                for (int y = 0; y < h; ++y)
                    std::copy(in[y].begin(), in[y].end(), planerow(&plane, y));
                // The rows are read through ChromaRows before interpolate runs, because
                // interpolate overwrites the plane in place.
                ChromaRows rows(&plane, true);
                for (int y = 0; y < 2 * h; ++y) {
                    const std::uint8_t* row = rows.row(static_cast<std::uint32_t>(y));
                    ASSERT_EQ(Rows::value_type(row, row + 2 * w), expected[y]) << "row " << y;
                }

                interpolate(&plane);
                ASSERT_EQ(picture(plane), expected);
                const std::vector<std::uint8_t> all = buffer(plane);
                for (std::size_t i = 0; i < all.size(); ++i) {
                    // y and x are measured from the buffer's start. Only the rows were shifted, so
                    // the doubled picture covers rows 0 to 2h - 1 and columns offset to offset +
                    // 2w - 1.
                    const std::size_t y = i / plane.allocwidth;
                    const std::size_t x = i % plane.allocwidth;
                    if (y >= 2 * h || x < offset || x >= offset + 2 * w) {
                        ASSERT_EQ(all[i], untouched) << "row " << y << ", column " << x;
                    }
                }
            }
    }
}

TEST_F(Tools, UniformPlaneStaysUniform)
{
    // The plane goes 20 x 15, then 40 x 30, then 20 x 15, then 40 x 30 again. Rounded means of
    // equal samples stay 93 at every step.
    Plane plane = makeplane(40, 30, 20, 15, 93);
    interpolate(&plane);
    halve(&plane);
    interpolate(&plane);
    EXPECT_EQ(picture(plane), Rows(30, std::vector<int>(40, 93)));
}

TEST_F(Tools, InterpolationNeedsTwiceTheSize)
{
    // A 3 x 2 picture needs a 6 x 4 buffer. The 6 x 4 case works and traces its name; 5 x 4 and 6
    // x 3 are each one short.
    const Rows in = {{1, 2, 3}, {4, 5, 6}};
    {
        Plane plane = planeof(in, 6, 4);
        settings.trace = 1;
        testing::internal::CaptureStderr();
        interpolate(&plane);
        settings.trace = 0;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "interpolate\n");
    }
    const std::pair<std::uint32_t, std::uint32_t> toosmall[] = {{5, 4}, {6, 3}};
    for (const auto& [allocwidth, allocheight] : toosmall) {
        Plane plane = planeof(in, allocwidth, allocheight);
        const auto before = buffer(plane);
        // A refusal must leave both the buffer and the 3 x 2 size unchanged.
        const std::string message = reportof([&] { interpolate(&plane); });
        EXPECT_TRUE(isinternalerror(message)) << message;
        EXPECT_EQ(buffer(plane), before);
        EXPECT_EQ(plane.width, 3u);
        EXPECT_EQ(plane.height, 2u);
    }
    // A default Plane, like a null pointer, is refused by interpolate and by halve.
    Plane empty;
    EXPECT_TRUE(isinternalerror(reportof([&] { interpolate(&empty); })));
    EXPECT_TRUE(isinternalerror(reportof([&] { halve(&empty); })));
    EXPECT_TRUE(isinternalerror(reportof([&] { interpolate(nullptr); })));
}

// ---------------------------------------------------------------- crop

struct Area {
    std::uint32_t x, y, width, height;
    // The sample value written over the whole rectangle.
    std::uint8_t value;
};

struct CropCase {
    const char* what;
    std::uint32_t width, height;
    std::vector<Area> areas;  // non-zero areas on a black luma plane
    // The expected number of rows or columns cut from each side.
    std::uint32_t top, bottom, left, right;
    // The exact line crop is expected to print on stderr after "crop".
    const char* line;
};

TEST_F(Tools, CropCutsTheBlackFrame)
{
    // In "frame" the content starts at column 5 and row 3 and is 763 x 507 on a 768 x 512 plane.
    // The cuts are 5 left, 768 - 5 - 763 = 0 right, 3 top and 512 - 3 - 507 = 2 bottom. An
    // entirely black plane has nothing cut off and keeps its size.
    const CropCase cases[] = {
        {"frame",
         768,
         512,
         {{5, 3, 763, 507, 100}},
         3,
         2,
         5,
         0,
         "Cut off 3 top, 2 bottom, 5 left, 0 right,  new size is 763x507\n"},
        {"no border", 8, 6, {{0, 0, 8, 6, 40}}, 0, 0, 0, 0, "Nothing cut off\n"},
        {"one sample of 1",
         8,
         6,
         {{2, 1, 1, 1, 1}},
         1,
         4,
         2,
         5,
         "Cut off 1 top, 4 bottom, 2 left, 5 right,  new size is 1x1\n"},
        {"only the first row",
         8,
         6,
         {{3, 0, 2, 1, 9}},
         0,
         5,
         3,
         3,
         "Cut off 0 top, 5 bottom, 3 left, 3 right,  new size is 2x1\n"},
        {"bottom-right corner",
         8,
         6,
         {{7, 5, 1, 1, 255}},
         5,
         0,
         7,
         0,
         "Cut off 5 top, 0 bottom, 7 left, 0 right,  new size is 1x1\n"},
        {"diagonal",
         6,
         6,
         {{1, 4, 1, 1, 3}, {4, 1, 1, 1, 3}},
         1,
         1,
         1,
         1,
         "Cut off 1 top, 1 bottom, 1 left, 1 right,  new size is 4x4\n"},
        {"entirely black", 8, 6, {}, 0, 0, 0, 0, "Nothing cut off\n"},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The three planes have different buffer widths, so each plane's new data offset is
        // checked against its own allocwidth.
        Plane y = makeplane(c.width + 2, c.height + 1, c.width, c.height);
        for (const Area& a : c.areas)
            for (std::uint32_t row = a.y; row < a.y + a.height; ++row)
                for (std::uint32_t x = a.x; x < a.x + a.width; ++x)
                    y.data[row * y.allocwidth + x] = a.value;
        // The chroma planes are black everywhere and play no part.
        Plane c1 = makeplane(c.width, c.height, c.width, c.height);
        Plane c2 = makeplane(c.width + 1, c.height, c.width, c.height);
        ImageGeometry geometry;
        geometry.regionwidth = static_cast<std::int32_t>(c.width);
        geometry.regionheight = static_cast<std::int32_t>(c.height);

        settings.trace = 1;
        testing::internal::CaptureStderr();
        crop(geometry, false, &y, &c1, &c2);
        settings.trace = 0;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("crop\n") + c.line);

        const std::uint32_t width = c.width - c.left - c.right;
        const std::uint32_t height = c.height - c.top - c.bottom;
        EXPECT_EQ(geometry.cutwidth, static_cast<std::int32_t>(width));
        EXPECT_EQ(geometry.cutheight, static_cast<std::int32_t>(height));
        for (const Plane* plane : {&y, &c1, &c2}) {
            EXPECT_EQ(plane->width, width);
            EXPECT_EQ(plane->height, height);
            // Each plane's data moves to the first kept row and column of its own buffer; the
            // samples are not copied.
            EXPECT_EQ(plane->data, plane->base + c.top * plane->allocwidth + c.left);
        }
    }
}

TEST_F(Tools, CropRefusesInconsistentPlanes)
{
    Plane y = makeplane(8, 6, 8, 6, 1);
    Plane c1 = makeplane(8, 6, 8, 6);
    Plane c2 = makeplane(8, 6, 8, 6);
    Plane small = makeplane(8, 6, 8, 5);
    ImageGeometry region;
    region.regionwidth = 8;
    region.regionheight = 6;
    ImageGeometry cut = region;
    // A non-zero cutwidth means a subrectangle was given, and crop refuses it.
    cut.cutwidth = 4;

    struct Case {
        const char* what;
        ImageGeometry geometry;
        Plane* y;
        Plane* c1;
        Plane* c2;
    };
    const Case cases[] = {
        {"subrectangle given", cut, &y, &c1, &c2},
        {"luma absent", region, nullptr, &c1, &c2},
        {"luma of another size", region, &small, &c1, &c2},
        {"chroma 1 absent", region, &y, nullptr, &c2},
        {"chroma 2 of another size", region, &y, &c1, &small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageGeometry geometry = c.geometry;
        EXPECT_TRUE(isinternalerror(reportof([&] { crop(geometry, false, c.y, c.c1, c.c2); })));
        // After any refusal the planes keep their data pointer and size.
        EXPECT_EQ(y.data, y.base);
        EXPECT_EQ(y.width, 8u);
        EXPECT_EQ(c1.data, c1.base);
    }

    // Monochrome output hands no chroma planes.
    ImageGeometry geometry = region;
    // With the monochrome flag set, null chroma planes are accepted and the whole 8-wide region is
    // kept.
    crop(geometry, true, &y, nullptr, nullptr);
    EXPECT_EQ(geometry.cutwidth, 8);
}

// --------------------------------------------------------------- shrink

TEST_F(Tools, ShrinkWithoutSubrectangleFixesTheSize)
{
    Plane y = makeplane(12, 9, 10, 8);
    Plane c1 = makeplane(10, 8, 10, 8);
    Plane c2 = makeplane(10, 8, 10, 8);
    ImageGeometry geometry;
    geometry.regionwidth = 10;
    geometry.regionheight = 8;
    settings.trace = 1;
    testing::internal::CaptureStderr();
    // cutwidth is 0 here, so shrink keeps the whole region and sets the cut size to 10 x 8.
    shrink(geometry, false, &y, &c1, &c2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shrink\n");
    EXPECT_EQ(geometry.cutwidth, 10);
    EXPECT_EQ(geometry.cutheight, 8);
    for (const Plane* plane : {&y, &c1, &c2}) {
        EXPECT_EQ(plane->data, plane->base);
        EXPECT_EQ(plane->width, 10u);
        EXPECT_EQ(plane->height, 8u);
    }
}

TEST_F(Tools, ShrinkCutsTheSubrectangleWithinTheRegion)
{
    struct Case {
        std::int32_t cutx, cuty, cutwidth, cutheight;
        bool accepted;
    };
    // Region 10 x 8.
    const Case cases[] = {
        {6, 4, 4, 4, true},                         // touches the bottom-right corner
        {0, 0, 10, 8, true},                        // the whole region
        {2, 1, 1, 1, true},   {7, 4, 4, 4, false},  // one column too far
        {6, 5, 4, 4, false},                        // one row too far
        {0, 0, 0, 4, false},  {0, 0, 4, 0, false},  {0, 0, 11, 8, false}, {0, 0, 10, 9, false},
        {-1, 0, 4, 4, false}, {0, -1, 4, 4, false}, {0, 0, -4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cutx << "," << c.cuty << " " << c.cutwidth << "x" << c.cutheight);
        Plane y = makeplane(12, 9, 10, 8);
        Plane c1 = makeplane(10, 8, 10, 8);
        Plane c2 = makeplane(11, 8, 10, 8);
        ImageGeometry geometry;
        geometry.regionwidth = 10;
        geometry.regionheight = 8;
        geometry.cutx = c.cutx;
        geometry.cuty = c.cuty;
        geometry.cutwidth = c.cutwidth;
        geometry.cutheight = c.cutheight;
        if (c.accepted) {
            shrink(geometry, false, &y, &c1, &c2);
            for (const Plane* plane : {&y, &c1, &c2}) {
                // Each plane's data moves to (cutx, cuty) in its own buffer, and its size becomes
                // the cut size.
                EXPECT_EQ(plane->data, plane->base + c.cuty * plane->allocwidth + c.cutx);
                EXPECT_EQ(plane->width, static_cast<std::uint32_t>(c.cutwidth));
                EXPECT_EQ(plane->height, static_cast<std::uint32_t>(c.cutheight));
            }
        } else {
            EXPECT_TRUE(isinternalerror(reportof([&] { shrink(geometry, false, &y, &c1, &c2); })));
            // A refused cut leaves every plane untouched.
            for (const Plane* plane : {&y, &c1, &c2}) {
                EXPECT_EQ(plane->data, plane->base);
                EXPECT_EQ(plane->width, 10u);
            }
        }
    }
}

TEST_F(Tools, ShrinkRefusesPlanesOfAnotherSize)
{
    Plane y = makeplane(10, 8, 10, 8);
    Plane c1 = makeplane(10, 8, 10, 8);
    Plane narrow = makeplane(10, 8, 9, 8);
    ImageGeometry geometry;
    geometry.regionwidth = 10;
    geometry.regionheight = 8;
    // Refused: a chroma plane narrower than the region, a missing chroma plane, and a narrow luma
    // plane. After all three, cutwidth is still 0.
    EXPECT_TRUE(isinternalerror(reportof([&] { shrink(geometry, false, &y, &c1, &narrow); })));
    EXPECT_TRUE(isinternalerror(reportof([&] { shrink(geometry, false, &y, nullptr, &c1); })));
    EXPECT_TRUE(isinternalerror(reportof([&] { shrink(geometry, false, &narrow, &c1, &c1); })));
    EXPECT_EQ(geometry.cutwidth, 0);
}

// ---------------------------------------------------------------- paste

TEST_F(Tools, PasteRotatesIntoTheCentreOfTheCell)
{
    // The thumbnail is centred in the cell, rounding down. Unturned, 3 x 2 in a 4 x 4 cell at (1,
    // 2) goes to (1 + 0, 2 + 1) = (1, 3). Turned, it is 2 x 3 and goes to (1 + 1, 2 + 0) = (2, 2).
    const Rows source = {{1, 2, 3}, {11, 12, 13}};
    struct Case {
        int orientation;
        std::uint32_t dx, dy;
        Rows block;
    };
    // Into the 4 x 4 cell at (1, 2) of a 6 x 7 destination.
    const Case cases[] = {
        {orientnone, 1, 3, {{1, 2, 3}, {11, 12, 13}}},
        {orientright, 2, 2, {{11, 1}, {12, 2}, {13, 3}}},
        {orientleft, 2, 2, {{3, 13}, {2, 12}, {1, 11}}},
        {orienthead, 1, 3, {{13, 12, 11}, {3, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        // The source sits in a 5 x 3 buffer, so the paste must read rows using its stride.
        Plane thumbnail = planeof(source, 5, 3);
        // Every sample outside the pasted block must keep the fill value 128.
        Plane sheet = makeplane(6, 7, 6, 7, 128);
        planepaste(&sheet, 1, 4, 2, 4, &thumbnail, c.orientation);
        Rows expected(7, std::vector<int>(6, 128));
        for (std::size_t i = 0; i < c.block.size(); ++i)
            for (std::size_t j = 0; j < c.block[i].size(); ++j)
                expected[c.dy + i][c.dx + j] = c.block[i][j];
        EXPECT_EQ(picture(sheet), expected);
    }
}

TEST_F(Tools, PasteThumbnailTurnedRight)
{
    // A 128 x 192 thumbnail turned right is a 192 x 128 block at (4, 36).
    Plane thumbnail = makeplane(128, 192, 128, 192);
    for (std::uint32_t y = 0; y < 192; ++y)
        for (std::uint32_t x = 0; x < 128; ++x)
            thumbnail.data[y * 128 + x] = static_cast<std::uint8_t>(1 + (x + 3 * y) % 250);
    Plane sheet = makeplane(200, 200, 200, 200);
    planepaste(&sheet, 0, 200, 0, 200, &thumbnail, orientright);
    for (std::uint32_t y = 0; y < 200; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            // The block is centred: (200 - 192) / 2 = 4 columns and (200 - 128) / 2 = 36 rows in.
            const bool inside = x >= 4 && x < 196 && y >= 36 && y < 164;
            // Turned right, sheet sample (x, y) inside the block comes from thumbnail row 191 - (x
            // - 4) and column y - 36.
            const int expected = inside ? thumbnail.data[(191 - (x - 4)) * 128 + (y - 36)] : 0;
            ASSERT_EQ(sheet.data[y * 200 + x], expected) << x << "," << y;
        }
    }
}

TEST_F(Tools, PasteRefusesWhatDoesNotFit)
{
    Plane thumbnail = makeplane(3, 2, 3, 2, 50);
    struct Case {
        const char* what;
        std::uint32_t left, width, top, height;
        int orientation;
    };
    // Destination 6 x 7.
    const Case cases[] = {
        {"wider than the cell", 0, 2, 0, 4, orientnone},
        {"turned, taller than the cell", 0, 4, 0, 2, orientright},
        {"cell past the right edge", 4, 3, 0, 4, orientnone},
        {"cell past the bottom edge", 0, 4, 6, 2, orienthead},
        {"turned, past the right edge", 5, 2, 0, 3, orientleft},
        {"offset wrapping around", 0xFFFFFFFFu, 4, 0, 4, orientnone},
        {"orientation 0", 0, 4, 0, 4, 0},
        {"orientation 5", 0, 4, 0, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plane sheet = makeplane(6, 7, 6, 7, 0);
        EXPECT_TRUE(isinternalerror(reportof([&] {
            planepaste(&sheet, c.left, c.width, c.top, c.height, &thumbnail, c.orientation);
        })));
        // Each refusal must leave the whole sheet at 0.
        EXPECT_EQ(picture(sheet), Rows(7, std::vector<int>(6, 0)));
    }
}

}  // namespace

// Overview files made by the synthetic writer, decoded by the built filmscan
// into one -ycc file per thumbnail or one contact sheet.
#include "pcdwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace pcdwriter;

namespace {

// Parses the program's standard output as a PPM. A parse failure is recorded without stopping the
// test, with the program's stderr attached, and the picture is returned as the failed parse left
// it.
YccPicture decoded(const RunResult& run)
{
    YccPicture picture;
    EXPECT_TRUE(parseppm(run.out, picture)) << "not a PPM; stderr: " << run.err;
    return picture;
}

// --- Overview files -------------------------------------------------------------------

// A thumbnail as the decoder outputs it with -ycc: chroma brought to full size.
YccPicture thumbnailpicture(int index)
{
    const YccPicture stored = thumbnail(index);
    // The thumbnail keeps its luma as stored, while both chroma planes are interpolated. This
    // brings them to the luma's size, matching what the decoder writes with -ycc.
    return {stored.luma, interpolate(stored.chroma1), interpolate(stored.chroma2)};
}

// Turned as the attribute byte's low bits say: 1 counter-clockwise, 3 clockwise.
YccPicture turned(const YccPicture& picture, int attribute)
{
    // Any attribute other than 1 or 3, such as 0 or 2, leaves the plane as it is. For 1, output
    // row i is source column width - 1 - i, so the source's right edge becomes the top. For 3,
    // output row i is source column i read from the bottom up. Either way the output plane swaps
    // width and height.
    auto turn = [attribute](const Plane& plane) {
        if (attribute != 1 && attribute != 3)
            return plane;
        Plane out(plane.height, plane.width);
        for (int i = 0; i < out.height; ++i)
            for (int j = 0; j < out.width; ++j)
                out.at(j, i) = attribute == 1 ? plane.at(plane.width - 1 - i, j)
                                              : plane.at(i, plane.height - 1 - j);
        return out;
    };
    // All three planes are turned alike, which works because the chroma planes are already full
    // size.
    return {turn(picture.luma), turn(picture.chroma1), turn(picture.chroma2)};
}

TEST(OverviewRoundTrip, OverviewThumbnailsOneFileEach)
{
    const std::string dir = tempdir();
    // Attribute 1 at index 1 and 3 at index 4 cover both turns; every other thumbnail stays
    // upright.
    const std::vector<std::uint8_t> attributes{0, 1, 0, 0, 3, 0, 0, 0, 0, 0};
    writebytes(dir + "/overview.pcd", makeoverview(10, 7, attributes));  // 3 thumbnails missing
    const RunResult run =
        runprogram({"filmscan", "-ycc", "-0", dir + "/overview.pcd", dir + "/thumb"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < 7; ++i) {
        char name[32];
        // The decoder numbers its files from 1 with four digits, so i = 0 is read from thumb0001.
        std::snprintf(name, sizeof name, "/thumb%04d", i + 1);
        YccPicture picture;
        ASSERT_TRUE(parseppm(readfile(dir + name), picture)) << name;
        EXPECT_EQ(comparepictures(picture, turned(thumbnailpicture(i), attributes[std::size_t(i)])),
                  "")
            << name;
    }
    // The seventh file is the last one, so no thumb0008 may exist.
    EXPECT_FALSE(fileexists(dir + "/thumb0008"));
}

struct SheetCase {
    const char* name;
    std::vector<std::string> options;
    int columns;
    int cellwidth, cellheight;
    std::vector<std::uint8_t> attributes;  // as stored in the overview file
    std::vector<std::uint8_t> placed;      // orientation of each thumbnail in its cell
};

TEST(OverviewRoundTrip, ContactSheetsCentreThumbnailsOnNeutralGrey)
{
    // With -n every thumbnail is placed upright whatever its attribute, in 192 x 128 cells. The
    // automatic case turns them by attribute 1 and 3, in square 192 x 192 cells.
    const SheetCase cases[] = {
        {"forced -n", {"-n", "-C", "3", "n"}, 3, 192, 128, {1, 3, 1, 2, 0}, {0, 0, 0, 0, 0}},
        {"automatic", {"-C", "2", "n"}, 2, 192, 192, {0, 1, 3, 0, 1}, {0, 1, 3, 0, 1}},
    };
    for (const SheetCase& c : cases) {
        const std::string dir = tempdir();
        writebytes(dir + "/overview.pcd", makeoverview(5, 5, c.attributes));
        std::vector<std::string> argv{"filmscan", "-ycc"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir + "/overview.pcd");
        const RunResult run = runprogram(argv);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;

        // This is a ceiling division. Five thumbnails in 3 columns give (5 + 2) / 3 = 2 rows, and
        // in 2 columns give 3 rows.
        const int rows = (5 + c.columns - 1) / c.columns;
        const int width = c.columns * c.cellwidth, height = rows * c.cellheight;
        // Sheet cells without a thumbnail, and the border around each thumbnail, keep this grey of
        // luma 128 and chroma 156 and 137.
        YccPicture expected{Plane(width, height, 128), Plane(width, height, 156),
                            Plane(width, height, 137)};
        for (int i = 0; i < 5; ++i) {
            const YccPicture thumb = turned(thumbnailpicture(i), c.placed[std::size_t(i)]);
            // The thumbnail is centred in its cell, with any odd pixel of slack going right or
            // down. For example, thumbnail 4 in 3 columns sits in column 1, row 1, so left = 192 +
            // (192 - width) / 2.
            const int left = c.cellwidth * (i % c.columns) + (c.cellwidth - thumb.luma.width) / 2;
            const int top = c.cellheight * (i / c.columns) + (c.cellheight - thumb.luma.height) / 2;
            for (int y = 0; y < thumb.luma.height; ++y)
                for (int x = 0; x < thumb.luma.width; ++x) {
                    expected.luma.at(left + x, top + y) = thumb.luma.at(x, y);
                    expected.chroma1.at(left + x, top + y) = thumb.chroma1.at(x, y);
                    expected.chroma2.at(left + x, top + y) = thumb.chroma2.at(x, y);
                }
        }
        EXPECT_EQ(comparepictures(decoded(run), expected), "") << c.name;
    }
}

}  // namespace

// Picture writer: the walks of every orientation and flip, the checks made
// before anything is written, the choice of format writer, and the PPM and
// PGM files.
#include "geometry.h"
#include "output.h"
#include "planes.h"
#include "reporter.h"
#include "settings.h"
#include "streams.h"
#include "fastpaths.h"
#include "outputsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// What the capturing writers saw: the output picture as text, rows separated
// by '/', planes by '|'.
std::string captured;
// Width and height the capturing writers were last called with. After a quarter turn they are the
// source sizes swapped, so a 3 x 2 source reports 2 x 3.
int capturedwidth = 0;
int capturedheight = 0;

// Reads sample (r, c) at start + r*rowstep + c*samplestep. The steps may be negative for flips,
// and the offsets may exceed int for large planes, so both factors are widened to ptrdiff_t before
// multiplying. Each sample is a letter, so the text shows which source sample lands where.
std::string walktext(int width, int height, Walk walk)
{
    std::string text;
    for (int r = 0; r < height; ++r) {
        if (r > 0)
            text += '/';
        for (int c = 0; c < width; ++c)
            text += static_cast<char>(
                walk.start[std::ptrdiff_t{r} * walk.rowstep + std::ptrdiff_t{c} * walk.samplestep]);
    }
    return text;
}

// Has the mono writer's shape but ignores the stream and paper. It records the walked text and the
// size it was called with, so a test can compare orientations without parsing a file.
void capturemono(std::FILE*, int width, int height, Walk walk, const Paper&)
{
    captured = walktext(width, height, walk);
    capturedwidth = width;
    capturedheight = height;
}

// The three planes are walked with the same width and height, each by its own Walk. They are
// joined by '|' so a layout mistake in one plane shows up in its part of the text.
void capturecolor(std::FILE*, int width, int height, Walk plane1, Walk plane2, Walk plane3,
                  const Paper&)
{
    captured = walktext(width, height, plane1) + "|" + walktext(width, height, plane2) + "|" +
               walktext(width, height, plane3);
    capturedwidth = width;
    capturedheight = height;
}

// One byte per character, so a picture can be written as a string such as "abcdef" and read back
// as letters.
std::vector<std::uint8_t> letters(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

class OutputTest : public testing::Test {
protected:
    // Output state is reset both before and after each test, so state changed by one test cannot
    // reach the next. Clearing captured means a writer that is never called leaves empty text
    // rather than an earlier result.
    void SetUp() override
    {
        resetoutputstate();
        captured.clear();
    }
    void TearDown() override { resetoutputstate(); }

    // Passes a null stream, which the capturing writer never touches. Returns the text of the
    // orientmono walk for one orientation and pair of flips.
    std::string walked(Plane* plane, int width, int height, int orientation, bool vert, bool hori)
    {
        orientmono(capturemono, nullptr, width, height, plane, orientation, Flips{vert, hori});
        return captured;
    }
};

// The 3 x 2 picture   a b c
//                     d e f
TEST_F(OutputTest, WalksGiveEveryOrientationAndFlip)
{
    TestPlane source(3, 2, letters("abcdef"));
    struct Case {
        int orientation;
        bool vert, hori;
        const char* expected;
    };
    // Each row lists one orientation with its four flip combinations. For orientright without
    // flips, the first output row is the first source column read bottom up: d then a, giving
    // "da/eb/fc". orientleft without flips equals orientright with both flips, and orienthead
    // equals orientnone with both flips.
    const Case cases[] = {
        {orientnone, false, false, "abc/def"},   {orientnone, true, false, "def/abc"},
        {orientnone, false, true, "cba/fed"},    {orientnone, true, true, "fed/cba"},
        {orientright, false, false, "da/eb/fc"}, {orientright, true, false, "fc/eb/da"},
        {orientright, false, true, "ad/be/cf"},  {orientright, true, true, "cf/be/ad"},
        {orientleft, false, false, "cf/be/ad"},  {orientleft, true, false, "ad/be/cf"},
        {orientleft, false, true, "fc/eb/da"},   {orientleft, true, true, "da/eb/fc"},
        {orienthead, false, false, "fed/cba"},   {orienthead, true, false, "cba/fed"},
        {orienthead, false, true, "def/abc"},    {orienthead, true, true, "abc/def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " vert " << c.vert
                                        << " hori " << c.hori);
        EXPECT_EQ(walked(&source.plane, 3, 2, c.orientation, c.vert, c.hori), c.expected);
        // Only the quarter turns swap the output size; none and head keep 3 x 2.
        const bool turned = c.orientation == orientright || c.orientation == orientleft;
        EXPECT_EQ(capturedwidth, turned ? 2 : 3);
        EXPECT_EQ(capturedheight, turned ? 3 : 2);
    }
}

TEST_F(OutputTest, OrientationsRelateAsRotationsAndMirrors)
{
    // Sizes cover a wide picture, a tall one and the 1 x 1 edge case. Each sample is a distinct
    // character, '0' + i, which stays unique for up to 28 samples.
    for (auto [width, height] : {std::pair{5, 3}, std::pair{4, 7}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        std::vector<std::uint8_t> samples(std::size_t(width) * height);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::uint8_t>('0' + i);
        TestPlane source(width, height, samples);
        Plane* plane = &source.plane;

        // Turning on the head is the same as flipping both ways. Likewise, a quarter turn with
        // both flips equals the opposite quarter turn, checked in the next two pairs.
        EXPECT_EQ(walked(plane, width, height, orienthead, false, false),
                  walked(plane, width, height, orientnone, true, true));
        EXPECT_EQ(walked(plane, width, height, orientright, true, true),
                  walked(plane, width, height, orientleft, false, false));
        EXPECT_EQ(walked(plane, width, height, orientleft, true, true),
                  walked(plane, width, height, orientright, false, false));

        // -l with -vert alone transposes: output (c, r) shows source (r, c).
        std::string transposed;
        // The output is height samples wide and width rows tall. Output row r, column c takes
        // source sample c * width + r.
        for (int r = 0; r < width; ++r) {
            if (r > 0)
                transposed += '/';
            for (int c = 0; c < height; ++c)
                transposed += static_cast<char>(samples[std::size_t(c) * width + r]);
        }
        EXPECT_EQ(walked(plane, width, height, orientleft, true, false), transposed);
    }
}

TEST_F(OutputTest, ColourWalksUseEachPlanesOwnLayout)
{
    // Same picture size, different strides and offsets.
    TestPlane red(3, 2, letters("abcdef"), 0, 0, 0, 0);
    // Green and blue are built with extra layout arguments that differ from red's. If orientcolor
    // reused one plane's layout for all three, their parts of the text would not match the
    // pattern.
    TestPlane green(3, 2, letters("ghijkl"), 5, 3, 1, 0);
    TestPlane blue(3, 2, letters("mnopqr"), 1, 0, 7, 4);
    settings.outputtype = outppm;
    orientcolor(capturecolor, nullptr, 3, 2, &red.plane, &green.plane, &blue.plane, orientright,
                Flips{});
    // All three planes show the same quarter-turn pattern as "abcdef" does in the walk test, each
    // in its own letters.
    EXPECT_EQ(captured, "da/eb/fc|jg/kh/li|pm/qn/ro");
}

TEST_F(OutputTest, LargestPlanesWalkWithoutOverflow)
{
    // A 6144 x 4096 plane turned on its head starts 25 million samples in.
    const int width = 6144, height = 4096;
    // All samples are 7 except the two corners marked below, so the first sample read identifies
    // the start the walk chose.
    TestPlane big(width, height, uniform(width, height, 7), 0, 0, 0, 0);
    // Bottom-right sample, at index 4095 * 6144 + 6143 = 25,165,823. Turning on the head starts
    // here.
    big.plane.data[std::size_t(height - 1) * width + width - 1] = 'z';
    // Bottom-left sample, at index 4095 * 6144 = 25,159,680. A clockwise turn starts its first row
    // at the bottom of the first column, so it starts here.
    big.plane.data[std::size_t(height - 1) * width] = 'y';
    // Records only the sample at walk.start, which avoids walking 25 million samples.
    const MonoWriter firstsample = [](std::FILE*, int, int, Walk walk, const Paper&) {
        captured = std::string(1, char(*walk.start));
    };
    orientmono(firstsample, nullptr, width, height, &big.plane, orienthead, Flips{});
    EXPECT_EQ(captured, "z");
    orientmono(firstsample, nullptr, width, height, &big.plane, orientright, Flips{});
    EXPECT_EQ(captured, "y");
}

// Each faulty call must be refused before the first byte reaches the stream.
TEST_F(OutputTest, BadPlanesAndSettingsAreRefusedBeforeWriting)
{
    struct Case {
        const char* name;
        int outputtype;
        // Changes the pointers or the orientation through references, damaging exactly one thing
        // per case before the call.
        std::function<void(Plane*&, Plane*&, Plane*&, int&)> spoil;
    };
    // Chroma faults are paired with colour output types (ppm, ps, eps, ycc), since only those use
    // chroma. The luma size faults disagree with the 3 x 2 geometry cut or with the plane's own
    // allocation. Auto and unset orientations must already have been resolved before writepicture.
    const Case cases[] = {
        {"luma absent", outpsg, [](Plane*& l, Plane*&, Plane*&, int&) { l = nullptr; }},
        {"luma too wide", outpsg, [](Plane*& l, Plane*&, Plane*&, int&) { l->width = 4; }},
        {"luma too low", outpsg, [](Plane*& l, Plane*&, Plane*&, int&) { l->height = 1; }},
        {"luma without data", outpsg, [](Plane*& l, Plane*&, Plane*&, int&) { l->data = nullptr; }},
        {"luma larger than its buffer", outpsg,
         [](Plane*& l, Plane*&, Plane*&, int&) { l->allocwidth = 2; }},
        {"luma past the end of its buffer", outpsg,
         [](Plane*& l, Plane*&, Plane*&, int&) { l->allocheight = 2; }},
        {"chroma 1 absent", outppm, [](Plane*&, Plane*& c1, Plane*&, int&) { c1 = nullptr; }},
        {"chroma 1 without data", outps,
         [](Plane*&, Plane*& c1, Plane*&, int&) { c1->data = nullptr; }},
        {"chroma 2 too wide", outeps, [](Plane*&, Plane*&, Plane*& c2, int&) { c2->width = 5; }},
        {"chroma 2 absent", outycc, [](Plane*&, Plane*&, Plane*& c2, int&) { c2 = nullptr; }},
        {"output type unset", outputunset, [](Plane*&, Plane*&, Plane*&, int&) {}},
        {"output type past the last", outepsd + 1, [](Plane*&, Plane*&, Plane*&, int&) {}},
        {"automatic orientation, mono", outpgm,
         [](Plane*&, Plane*&, Plane*&, int& o) { o = orientauto; }},
        {"automatic orientation, colour", outppm,
         [](Plane*&, Plane*&, Plane*&, int& o) { o = orientauto; }},
        {"orientation unset", outpsd, [](Plane*&, Plane*&, Plane*&, int& o) { o = orientunset; }},
    };
    // Planes are rebuilt for each case, so a spoiled width or null data does not carry into the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlane y(3, 2, letters("abcdef"));
        TestPlane u(3, 2, letters("ghijkl"));
        TestPlane v(3, 2, letters("mnopqr"));
        Plane* l = &y.plane;
        Plane* c1 = &u.plane;
        Plane* c2 = &v.plane;
        int orientation = orientnone;
        c.spoil(l, c1, c2, orientation);
        settings.outputtype = c.outputtype;
        ImageGeometry geometry;
        geometry.cutwidth = 3;
        geometry.cutheight = 2;
        MemoryStream out;
        testing::internal::CaptureStderr();
        // A refused call reports an internal error and leaves by throwing FilmscanExit rather than
        // returning.
        EXPECT_THROW(writepicture(out.file, geometry, l, c1, c2, orientation, Paper{}),
                     FilmscanExit);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Internal error. [output.cpp:"), std::string::npos) << err;
        // Nothing may reach the stream before the check fails, not even a header.
        EXPECT_EQ(out.take(), "");
    }
}

TEST_F(OutputTest, ChromaIsNeitherCheckedNorWalkedForMonochromeOutput)
{
    TestPlane y(3, 2, letters("abcdef"));
    ImageGeometry geometry;
    geometry.cutwidth = 3;
    geometry.cutheight = 2;
    // Both chroma pointers are null here. The call must still succeed for these grey PostScript
    // types, and the samples appear as hex text: 61 to 66 are 'a' to 'f'.
    for (int type : {outpsg, outepsg}) {
        settings.outputtype = type;
        MemoryStream out;
        writepicture(out.file, geometry, &y.plane, nullptr, nullptr, orientnone, Paper{});
        EXPECT_NE(out.take().find("616263646566"), std::string::npos);
    }
}

// Every output type reaches its own writer; the PPM and PGM writers close
// the stream and say so.
TEST_F(OutputTest, OutputTypesChooseTheirWriters)
{
    struct Case {
        int outputtype;
        const char* start;  // the file begins with this
        const char* contains;
        bool closes;
    };
    // YCC output also starts with a P6 header and closes the stream like PPM and PGM. Each
    // PostScript type is told apart by its header start plus one fragment of its body.
    const Case cases[] = {
        {outppm, "P6", nullptr, true},
        {outpgm, "P5", nullptr, true},
        {outycc, "P6", nullptr, true},
        {outps, "%!PS-Adobe-2.0\n", "false 3 colorimage\n", false},
        {outeps, "%!PS-Adobe-2.0 EPSF-2.0\n", "false 3 colorimage\n", false},
        {outpsg, "%!PS-Adobe-2.0\n", "\n4 4 8\n", false},
        {outepsg, "%!PS-Adobe-2.0 EPSF-2.0\n", "\n4 4 8\n", false},
        {outpsd, "%!PS-Adobe-2.0\n", "\n8 8 1\n", false},
        {outepsd, "%!PS-Adobe-2.0 EPSF-2.0\n", "\n8 8 1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputtype);
        TestPlane y(4, 4, noise(4, 4, 1)), u(4, 4, noise(4, 4, 2)), v(4, 4, noise(4, 4, 3));
        ImageGeometry geometry;
        geometry.cutwidth = 4;
        geometry.cutheight = 4;
        settings.outputtype = c.outputtype;
        // With trace on, writepicture prints its own name to stderr, which shows the call reached
        // it.
        settings.trace = 1;
        MemoryStream out;
        testing::internal::CaptureStderr();
        const StreamAfterWrite after =
            writepicture(out.file, geometry, &y.plane, &u.plane, &v.plane, orientnone, Paper{});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "writepicture\n");
        EXPECT_EQ(after, c.closes ? StreamAfterWrite::closed : StreamAfterWrite::open);
        // A closed stream must be read with takeclosed, an open one with take, so the result of
        // writepicture decides which is used.
        const std::string written = c.closes ? out.takeclosed() : out.take();
        EXPECT_EQ(written.substr(0, std::string(c.start).size()), c.start);
        if (c.contains != nullptr) {
            EXPECT_NE(written.find(c.contains), std::string::npos);
        }
    }
}

TEST_F(OutputTest, PixmapAndGraymapCarryTheWalkedSamples)
{
    struct Case {
        const char* name;
        int outputtype;
        int orientation;
        std::vector<std::uint8_t> plane1, plane2, plane3;
        char kind;
        int width, height;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<std::uint8_t> a = {1, 2, 3, 4, 5, 6};  // 3 x 2
    const std::vector<std::uint8_t> b = {11, 12, 13, 14, 15, 16};
    const std::vector<std::uint8_t> c = {21, 22, 23, 24, 25, 26};
    // The 'pgm extremes' case turns on the head, which reverses all six samples: 0 and 255 pass
    // through unchanged. In the 'ycc neutral grey' case the three planes come out interleaved as
    // given, 128, 156, 137 per pixel.
    const Case cases[] = {
        // Turned clockwise: the first row is the first column read bottom up.
        {"ppm -r",
         outppm,
         orientright,
         a,
         b,
         c,
         '6',
         2,
         3,
         {4, 14, 24, 1, 11, 21, 5, 15, 25, 2, 12, 22, 6, 16, 26, 3, 13, 23}},
        {"pgm -n", outpgm, orientnone, a, {}, {}, '5', 3, 2, {1, 2, 3, 4, 5, 6}},
        {"pgm extremes",
         outpgm,
         orienthead,
         {0, 255, 128, 1, 254, 127},
         {},
         {},
         '5',
         3,
         2,
         {127, 254, 1, 128, 255, 0}},
        {"ycc neutral grey",
         outycc,
         orientnone,
         uniform(3, 2, 128),
         uniform(3, 2, 156),
         uniform(3, 2, 137),
         '6',
         3,
         2,
         {128, 156, 137, 128, 156, 137, 128, 156, 137, 128, 156, 137, 128, 156, 137, 128, 156,
          137}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestPlane y(3, 2, k.plane1);
        // Chroma planes are made only for colour cases. The PGM cases pass null pointers, as a
        // monochrome call would.
        std::unique_ptr<TestPlane> u, v;
        if (!k.plane2.empty()) {
            u = std::make_unique<TestPlane>(3, 2, k.plane2);
            v = std::make_unique<TestPlane>(3, 2, k.plane3);
        }
        ImageGeometry geometry;
        geometry.cutwidth = 3;
        geometry.cutheight = 2;
        settings.outputtype = k.outputtype;
        MemoryStream out;
        writepicture(out.file, geometry, &y.plane, u ? &u->plane : nullptr, v ? &v->plane : nullptr,
                     k.orientation, Paper{});
        const RawImage image = readrawimage(out.takeclosed());
        EXPECT_EQ(image.kind, k.kind);
        EXPECT_EQ(image.width, k.width);
        EXPECT_EQ(image.height, k.height);
        EXPECT_EQ(image.maxval, 255);
        EXPECT_EQ(image.samples, k.expected);
    }
}

// Upright rows are filled by a faster path than turned ones: rows of whole
// blocks and of blocks plus a rest carry every sample in place.
TEST_F(OutputTest, WideUprightRowsCarryEverySample)
{
    // Width 16 fills whole blocks of the upright path; 37 leaves a remainder after the blocks.
    // Both must match the source byte for byte.
    for (int width : {16, 37}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const std::vector<std::uint8_t> samples[3] = {
            noise(width, height, 1), noise(width, height, 2), noise(width, height, 3)};
        TestPlane y(width, height, samples[0]);
        TestPlane u(width, height, samples[1]);
        TestPlane v(width, height, samples[2]);

        MemoryStream grey;
        writepgm(grey.file, width, height, y.walk(), Paper{});
        EXPECT_EQ(readrawimage(grey.takeclosed()).samples, samples[0]);

        // Expected PPM body: for each pixel, one byte from each plane in plane order.
        std::vector<std::uint8_t> interleaved;
        for (std::size_t i = 0; i < samples[0].size(); ++i)
            for (const auto& plane : samples)
                interleaved.push_back(plane[i]);
        MemoryStream colour;
        writeppm(colour.file, width, height, y.walk(), u.walk(), v.walk(), Paper{});
        EXPECT_EQ(readrawimage(colour.takeclosed()).samples, interleaved);
    }
}

// Every form of the interleaving the PPM writers use puts random rows of
// every width, aligned and not, side by side, and stores at most four bytes
// past the row.
TEST(Interleave, EveryKernelPutsTheRowsSideBySide)
{
    // Fixed seed, so a failing width and offset can be reproduced.
    std::mt19937 random(7);
    constexpr std::uint8_t untouched = 0xA5;
    // Bytes the kernel may write past the end of the row. Their contents are not checked, but
    // anything beyond them must stay untouched.
    constexpr std::size_t spare = 4;
    for (const FastPaths& paths : fastpathlevels()) {
        // Kept alive for the loop body, so interleaverow returns the kernel for this level rather
        // than the default one.
        const FastPathLevel level(paths.level);
        const InterleaveRow interleave = interleaverow();
        for (std::size_t width = 1; width <= widestrow; ++width)
            for (const std::size_t offset : rowoffsets) {
                SCOPED_TRACE(testing::Message()
                             << paths.name << ", width " << width << ", offset " << offset);
                std::vector<std::uint8_t> rows[3];
                for (auto& row : rows)
                    row = randombytes(offset + width, random);
                // Leading offset bytes misalign the rows. Sixteen bytes beyond the allowed spare
                // catch stores that run further than four bytes.
                std::vector<std::uint8_t> out(offset + 3 * width + spare + 16, untouched);
                interleave(rows[0].data() + offset, rows[1].data() + offset,
                           rows[2].data() + offset, out.data() + offset, static_cast<int>(width));
                // Bytes inside the row must match the source: byte i comes from plane (i - offset)
                // % 3 at sample (i - offset) / 3. Bytes before the offset or past the spare must
                // still hold the marker.
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if (i >= offset && i < offset + 3 * width) {
                        const std::size_t x = (i - offset) / 3;
                        ASSERT_EQ(out[i], rows[(i - offset) % 3][offset + x]) << "byte " << i;
                    } else if (i >= offset + 3 * width + spare || i < offset) {
                        ASSERT_EQ(out[i], untouched) << "byte " << i;
                    }
                }
            }
    }
}

TEST_F(OutputTest, ClosingLeavesAnotherGlobalStreamAlone)
{
    TestPlane y(3, 2, letters("abcdef"));
    MemoryStream other;
    // The global stream is pointed at a different stream before writepgm closes its own.
    outputstream = other.file;
    MemoryStream out;
    writepgm(out.file, 3, 2, y.walk(), Paper{});
    // Closing out must not reset or replace the global stream.
    EXPECT_EQ(outputstream, other.file);
    EXPECT_FALSE(out.takeclosed().empty());
    // Cleared before other goes out of scope, so the global does not keep pointing at it.
    outputstream = nullptr;
}

}  // namespace

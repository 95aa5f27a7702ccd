// tupletrim: PAM images in, PBM, PGM or PPM out, run through the built program.

#include "mapimages.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mapimages::decode;
using mapimages::makepam;

namespace {

// One conversion case: the PAM header's depth, maxval and tuple type, whether -assume is given,
// and the magic number the output must have.
struct FormatCase {
    int depth;
    std::uint32_t maxval;
    const char* tupletype;
    bool assume;
    const char* magic;  // of the output
};

// A 3 x 2 image of the given depth whose samples run through 0..maxval.
std::vector<std::uint32_t> rampsamples(int depth, std::uint32_t maxval)
{
    std::vector<std::uint32_t> samples;
    for (int index = 0; index < 3 * 2 * depth; ++index)
        samples.push_back(static_cast<std::uint32_t>(index * 7919u % (maxval + 1)));
    return samples;
}

// The program name, with -assume added when the case asks for it.
std::vector<std::string> commandline(bool assume)
{
    std::vector<std::string> argv{"tupletrim"};
    if (assume)
        argv.push_back("-assume");
    return argv;
}

// Depth 1 with maxval 1 gives a bitmap whether the type is GRAYSCALE or BLACKANDWHITE, but
// BLACKANDWHITE with maxval 255 gives a graymap. Depth 3 RGB gives a pixmap at any maxval. With
// -assume, an unknown, empty or lower-case tuple type is accepted. The maxval is carried over
// unchanged in each case.
TEST(Tupletrim, ChoosesTheOutputFormatAndPassesSamplesThrough)
{
    const FormatCase cases[] = {
        {1, 255, "GRAYSCALE", false, "P5"},
        {1, 65535, "GRAYSCALE", false, "P5"},
        {1, 1, "GRAYSCALE", false, "P4"},
        {1, 1, "BLACKANDWHITE", false, "P4"},
        {1, 255, "BLACKANDWHITE", false, "P5"},
        {3, 255, "RGB", false, "P6"},
        {3, 1000, "RGB", false, "P6"},
        {3, 255, "WHATEVER", true, "P6"},
        {1, 1, "", true, "P4"},
        {1, 300, "grayscale", true, "P5"},
        {3, 15, "RGB", true, "P6"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(c.tupletype) + " depth " + std::to_string(c.depth) + " maxval " +
                     std::to_string(c.maxval) + (c.assume ? " -assume" : ""));
        const std::vector<std::uint32_t> samples = rampsamples(c.depth, c.maxval);
        const RunResult result = runprogram(commandline(c.assume),
                                            makepam(3, 2, c.depth, c.maxval, c.tupletype, samples));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const mapimages::Image image = decode(result.out);
        EXPECT_EQ(image.magic, c.magic);
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.depth, c.depth);
        EXPECT_EQ(image.maxval, c.maxval);
        if (image.magic == "P4") {
            // Sample 0 of a bitmap is black, a set bit in the file.
            std::vector<std::uint32_t> bits;
            for (std::uint32_t value : samples)
                bits.push_back(value == 0 ? 1 : 0);
            EXPECT_EQ(image.samples, bits);
        } else {
            EXPECT_EQ(image.samples, samples);
        }
    }
}

TEST(Tupletrim, WritesExactBytes)
{
    // A 10-pixel bitmap row needs a padded second byte.
    const RunResult bitmap = runprogram(
        {"tupletrim"}, makepam(10, 1, 1, 1, "BLACKANDWHITE", {0, 1, 1, 1, 1, 1, 1, 0, 1, 0}));
    ASSERT_EQ(bitmap.status, 0) << bitmap.err;
    // Sample 0 becomes a set bit, most significant bit first. Samples 0 1 1 1 1 1 1 0 give bits
    // 10000001, or 0x81. Samples 1 0 give 01 followed by six zero padding bits, or 0x40.
    EXPECT_EQ(bitmap.out, std::string("P4\n10 1\n") + char(0x81) + char(0x40));

    const RunResult graymap =
        runprogram({"tupletrim"}, makepam(2, 1, 1, 255, "GRAYSCALE", {7, 200}));
    ASSERT_EQ(graymap.status, 0) << graymap.err;
    EXPECT_EQ(graymap.out, mapimages::makepgm(2, 1, 255, {7, 200}));

    // At maxval 65535 the samples, 65535 and 256 among them, must come out exactly as makeppm
    // writes them.
    const RunResult pixmap =
        runprogram({"tupletrim"}, makepam(1, 2, 3, 65535, "RGB", {1, 2, 3, 65535, 256, 0}));
    ASSERT_EQ(pixmap.status, 0) << pixmap.err;
    EXPECT_EQ(pixmap.out, mapimages::makeppm(1, 2, 65535, {1, 2, 3, 65535, 256, 0}));
}

// Without -assume, a tuple type that does not match the depth is refused. That covers lower case,
// extra letters, alpha types, and RGB or GRAYSCALE at the other depth. With -assume, a depth other
// than 1 or 3 is still refused, with the channel-count message instead.
TEST(Tupletrim, RefusesImagesThatAreNotPnm)
{
    const std::string tupletypemessage =
        "PAM image does not have a depth and tuple_type consistent with a PNM\nimage.\n"
        "According to its header, depth is %d and tuple_type is '%s'.\n"
        "Use the -assume option to convert anyway.";
    struct RefusalCase {
        int depth;
        const char* tupletype;
        bool assume;
        std::string message;
    };
    // Fills in the %d and %s of the message text by hand, so the expected text reads as the
    // program's formatted one does.
    auto tupletypeerror = [&](int depth, const std::string& tupletype) {
        std::string text = tupletypemessage;
        text.replace(text.find("%d"), 2, std::to_string(depth));
        text.replace(text.find("%s"), 2, tupletype);
        return text;
    };
    auto channelerror = [](int depth) {
        return "Input image has " + std::to_string(depth) +
               " channels.  To convert to a PNM, it must have 1 or 3.";
    };
    const RefusalCase cases[] = {
        {1, "GRAYSCALE_ALPHA", false, tupletypeerror(1, "GRAYSCALE_ALPHA")},
        {1, "", false, tupletypeerror(1, "")},
        {1, "grayscale", false, tupletypeerror(1, "grayscale")},
        {1, "BLACKANDWHITEX", false, tupletypeerror(1, "BLACKANDWHITEX")},
        {1, "RGB", false, tupletypeerror(1, "RGB")},
        {3, "RGB_ALPHA", false, tupletypeerror(3, "RGB_ALPHA")},
        {3, "GRAYSCALE", false, tupletypeerror(3, "GRAYSCALE")},
        {2, "GRAYSCALE_ALPHA", false, tupletypeerror(2, "GRAYSCALE_ALPHA")},
        {2, "GRAYSCALE_ALPHA", true, channelerror(2)},
        {4, "RGB", true, channelerror(4)},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.tupletype) + " depth " + std::to_string(c.depth) +
                     (c.assume ? " -assume" : ""));
        // Every sample is 1, four pixels of the given depth, which is within maxval 255 at any
        // depth.
        std::vector<std::uint32_t> samples(static_cast<std::size_t>(c.depth) * 4, 1);
        const RunResult result =
            runprogram(commandline(c.assume), makepam(2, 2, c.depth, 255, c.tupletype, samples));
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        // The whole of standard error is compared: the program name, the message and one newline.
        EXPECT_EQ(result.err, "tupletrim: " + c.message + "\n");
    }
}

TEST(Tupletrim, TakesAtMostOneFileArgument)
{
    const std::string directory = tempdir();
    const std::string path = directory + "/in.pam";
    writefile(path, makepam(2, 1, 1, 255, "GRAYSCALE", {5, 6}));

    // With a file named, the text on standard input is never used as an image, and the samples
    // come from the file.
    const RunResult fromfile = runprogram({"tupletrim", path}, "not an image");
    ASSERT_EQ(fromfile.status, 0) << fromfile.err;
    EXPECT_EQ(decode(fromfile.out).samples, (std::vector<std::uint32_t>{5, 6}));

    // An -assume placed after the file name is still accepted.
    const RunResult optionafterfile = runprogram({"tupletrim", path, "-assume"});
    EXPECT_EQ(optionafterfile.status, 0) << optionafterfile.err;

    // A second file name is refused, and the message gives the number of arguments.
    const RunResult two = runprogram({"tupletrim", path, path});
    EXPECT_NE(two.status, 0);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(two.err,
              "tupletrim: Program takes zero or one argument (filename).  You specified 2\n");

    // A file that does not exist fails before anything is written to standard output.
    const RunResult missing = runprogram({"tupletrim", directory + "/absent.pam"});
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.out, "");
}

TEST(Tupletrim, PillowReadsTheOutput)
{
    SKIP_WITHOUT_PILLOW();
    // Pillow shows a bitmap's black as 0 and its white as 255.
    const RunResult bitmap =
        runprogram({"tupletrim"}, makepam(3, 1, 1, 1, "BLACKANDWHITE", {0, 1, 0}));
    ASSERT_EQ(bitmap.status, 0) << bitmap.err;
    const mapimages::PillowView bits = mapimages::pillowview(bitmap.out);
    EXPECT_EQ(bits.mode, "1");
    EXPECT_EQ(bits.samples, (std::vector<std::uint32_t>{0, 255, 0}));

    const RunResult graymap =
        runprogram({"tupletrim"}, makepam(2, 2, 1, 255, "GRAYSCALE", {0, 9, 128, 255}));
    ASSERT_EQ(graymap.status, 0) << graymap.err;
    const mapimages::PillowView grays = mapimages::pillowview(graymap.out);
    EXPECT_EQ(grays.mode, "L");
    EXPECT_EQ(grays.width, 2);
    EXPECT_EQ(grays.samples, (std::vector<std::uint32_t>{0, 9, 128, 255}));

    // Pillow returns depth 3 RGB samples in the same order, pixel by pixel, as they were written.
    const std::vector<std::uint32_t> colours{255, 0, 0, 1, 2, 3};
    const RunResult pixmap = runprogram({"tupletrim"}, makepam(1, 2, 3, 255, "RGB", colours));
    ASSERT_EQ(pixmap.status, 0) << pixmap.err;
    const mapimages::PillowView pixels = mapimages::pillowview(pixmap.out);
    EXPECT_EQ(pixels.mode, "RGB");
    EXPECT_EQ(pixels.height, 2);
    EXPECT_EQ(pixels.samples, colours);
}

}  // namespace

// planemerge: stacking the planes of PAM images, run through the built program.

#include "mapimages.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mapimages::decode;
using mapimages::makepam;

namespace {

// Writes each image to its own file of a fresh directory; returns the paths.
std::vector<std::string> writeinputs(const std::vector<std::string>& images)
{
    const std::string directory = tempdir();
    std::vector<std::string> paths;
    for (std::size_t index = 0; index < images.size(); ++index) {
        // Files are named in0.pam, in1.pam and so on in the order of images, so paths[i] holds
        // images[i].
        paths.push_back(directory + "/in" + std::to_string(index) + ".pam");
        writefile(paths.back(), images[index]);
    }
    return paths;
}

std::vector<std::string> command(std::vector<std::string> options,
                                 const std::vector<std::string>& paths)
{
    // Options go between the program name and the input paths.
    options.insert(options.begin(), "planemerge");
    options.insert(options.end(), paths.begin(), paths.end());
    return options;
}

TEST(Planemerge, OneInputKeepsItsSamplesWithAnEmptyTupleType)
{
    // 2 x 2 pixels of depth 3 make twelve samples, laid out pixel by pixel with each pixel's
    // planes together.
    const std::vector<std::uint32_t> samples{1, 2, 3, 4, 5, 6, 250, 251, 252, 7, 8, 9};
    const auto paths = writeinputs({makepam(2, 2, 3, 255, "RGB", samples)});
    const RunResult result = runprogram(command({}, paths));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "planemerge: Writing 3 channel PAM image\n");
    // The input's tuple type is not carried over: the output is byte for byte the same image with
    // an empty tuple type.
    EXPECT_EQ(result.out, makepam(2, 2, 3, 255, "", samples));
    const mapimages::Image image = decode(result.out);
    EXPECT_EQ(image.tupletype, "");
    EXPECT_EQ(image.samples, samples);
}

TEST(Planemerge, StacksPlanesInTheOrderOfTheInputs)
{
    // A grey image, a colour image and a two-plane image, 2 x 1, 16-bit.
    const auto paths = writeinputs({
        makepam(2, 1, 1, 65535, "GRAYSCALE", {100, 200}),
        makepam(2, 1, 3, 65535, "RGB", {1, 2, 3, 4, 5, 65535}),
        makepam(2, 1, 2, 65535, "GRAYSCALE_ALPHA", {7, 8, 9, 10}),
    });
    // Only the first two files are used: depths 1 and 3 make 4 planes, and -tupletype names the
    // output's type.
    const RunResult result = runprogram(command({"-tupletype", "RGB_ALPHA"}, {paths[0], paths[1]}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "planemerge: Writing 4 channel PAM image\n");
    // For each pixel the grey sample comes first, then the three colour samples: 100,1,2,3 then
    // 200,4,5,65535.
    EXPECT_EQ(result.out, makepam(2, 1, 4, 65535, "RGB_ALPHA", {100, 1, 2, 3, 200, 4, 5, 65535}));

    // With the order changed, the two planes of the third image come first, then grey, then
    // colour, for 2+1+3 = 6 planes.
    const RunResult three = runprogram(command({}, {paths[2], paths[0], paths[1]}));
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(three.err, "planemerge: Writing 6 channel PAM image\n");
    const mapimages::Image image = decode(three.out);
    EXPECT_EQ(image.depth, 6);
    EXPECT_EQ(image.maxval, 65535u);
    EXPECT_EQ(image.samples,
              (std::vector<std::uint32_t>{7, 8, 100, 1, 2, 3, 9, 10, 200, 4, 5, 65535}));
}

TEST(Planemerge, ReadsPnmInputsAndRowsInLockstep)
{
    // A PGM and a PPM of three rows: each output row takes the matching row of both.
    const auto paths = writeinputs({
        mapimages::makepgm(1, 3, 255, {10, 20, 30}),
        mapimages::makeppm(1, 3, 255, {1, 1, 1, 2, 2, 2, 3, 3, 3}),
    });
    // Both inputs are 1 x 3 with maxval 255, so they pass the comparison with image 0 although one
    // is grey and one colour.
    const RunResult result = runprogram(command({}, paths));
    ASSERT_EQ(result.status, 0) << result.err;
    const mapimages::Image image = decode(result.out);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.samples, (std::vector<std::uint32_t>{10, 1, 1, 1, 20, 2, 2, 2, 30, 3, 3, 3}));
}

TEST(Planemerge, AcceptsSixteenInputsAndRefusesASeventeenthName)
{
    std::vector<std::string> images;
    // Each sample is its input's index times 10, which shows which input each output plane came
    // from.
    for (std::uint32_t index = 0; index < 16; ++index)
        images.push_back(makepam(1, 1, 1, 255, "GRAYSCALE", {index * 10}));
    const auto paths = writeinputs(images);
    const RunResult sixteen = runprogram(command({}, paths));
    ASSERT_EQ(sixteen.status, 0) << sixteen.err;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t index = 0; index < 16; ++index)
        expected.push_back(index * 10);
    EXPECT_EQ(decode(sixteen.out).samples, expected);

    // The seventeenth name is refused before any file is opened.
    std::vector<std::string> absent(17, tempdir() + "/absent.pam");
    // The same absent path is given 17 times; opening any file would give a different error than
    // the count refusal expected here.
    const RunResult seventeen = runprogram(command({}, absent));
    EXPECT_NE(seventeen.status, 0);
    EXPECT_EQ(seventeen.out, "");
    EXPECT_EQ(seventeen.err, "planemerge: You may not specify more than 16 input images.\n");
}

TEST(Planemerge, LimitsTheTupleTypeTo255Characters)
{
    const auto paths = writeinputs({makepam(1, 1, 1, 255, "GRAYSCALE", {42})});
    // 255 characters are accepted, and one more is refused with no output.
    const std::string longest(255, 'T');
    const RunResult accepted = runprogram(command({"-tupletype", longest}, paths));
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(decode(accepted.out).tupletype, longest);

    const RunResult refused = runprogram(command({"-tupletype", longest + "T"}, paths));
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(
        refused.err,
        "planemerge: Tuple type name specified is too long.  Maximum of 256 characters allowed.\n");
}

// A line end in the tuple type would add a line of its own to the output's
// header; any control character is refused before anything is written.
TEST(Planemerge, RefusesControlCharactersInTheTupleType)
{
    const auto paths = writeinputs({makepam(1, 1, 1, 255, "GRAYSCALE", {42})});
    // Each case pairs a tuple type with the code of its first control character, which the message
    // must name: newline 10, carriage return 13, tab 9 and delete 127.
    const struct {
        std::string tupletype;
        unsigned code;
    } cases[] = {{"RGB\nWIDTH 9", 10}, {"RGB\r", 13}, {"\tRGB", 9}, {"A\x7f", 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const RunResult refused = runprogram(command({"-tupletype", c.tupletype}, paths));
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err,
                  "planemerge: Tuple type name specified contains a control character (code " +
                      std::to_string(c.code) + "), which a PAM header cannot hold.\n");
    }
    // Characters beyond ASCII are not control characters.
    const RunResult accepted = runprogram(command({"-tupletype", "GR\xc3\x9c"}, paths));
    // The last two bytes are above 127, so they pass and are stored as given.
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(decode(accepted.out).tupletype, "GR\xc3\x9c");
}

TEST(Planemerge, RefusesInputsThatDoNotMatchImageZero)
{
    struct MismatchCase {
        int width, height;
        std::uint32_t maxval;
        const char* message;
    };
    // Input 2 differs; the width is compared first, then the height, then the maxval.
    const MismatchCase cases[] = {
        {3, 2, 255, "Image no. 2 does not have the same width as Image 0."},
        {3, 5, 15, "Image no. 2 does not have the same width as Image 0."},
        {2, 5, 15, "Image no. 2 does not have the same height as Image 0."},
        {2, 2, 15, "Image no. 2 does not have the same maxval as Image 0."},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Input 2 is filled with ones at whatever size the case gives; only its header fields
        // matter.
        std::vector<std::uint32_t> odd(static_cast<std::size_t>(c.width) * c.height, 1);
        // Input 1 has depth 3 against depth 1 for input 0 and is still accepted, so depth is not
        // one of the compared fields.
        const auto paths = writeinputs({
            makepam(2, 2, 1, 255, "GRAYSCALE", {1, 2, 3, 4}),
            makepam(2, 2, 3, 255, "RGB", std::vector<std::uint32_t>(12, 5)),
            makepam(c.width, c.height, 1, c.maxval, "GRAYSCALE", odd),
        });
        const RunResult result = runprogram(command({}, paths));
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("planemerge: ") + c.message + "\n");
    }
}

TEST(Planemerge, ComparesEachInputBeforeOpeningTheNext)
{
    // Input 1 is narrower than input 0, and a third path that does not exist follows them.
    const auto paths = writeinputs({
        makepam(2, 2, 1, 255, "GRAYSCALE", {1, 2, 3, 4}),
        makepam(1, 2, 1, 255, "GRAYSCALE", {1, 2}),
    });
    const RunResult result =
        runprogram(command({}, {paths[0], paths[1], tempdir() + "/absent.pam"}));
    EXPECT_NE(result.status, 0);
    // A width error rather than an open failure shows that input 1 is checked before input 2 is
    // opened.
    EXPECT_EQ(result.err, "planemerge: Image no. 1 does not have the same width as Image 0.\n");
}

TEST(Planemerge, FailsWithoutInputsAndOnBrokenFiles)
{
    // Options alone do not count as inputs.
    const RunResult none = runprogram({"planemerge", "-tupletype", "RGB"});
    EXPECT_NE(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "planemerge: You must specify at least one input PAM image.\n");

    // For a missing file only the status and the empty output are checked; the wording of the open
    // error is left free.
    const RunResult absent = runprogram({"planemerge", tempdir() + "/absent.pam"});
    EXPECT_NE(absent.status, 0);
    EXPECT_EQ(absent.out, "");

    // The second input ends after its first row.
    std::string shortimage = makepam(2, 2, 1, 255, "GRAYSCALE", {1, 2, 3, 4});
    // At width 2, depth 1 and maxval 255 each row is two bytes, so this drops the whole second
    // row.
    shortimage.resize(shortimage.size() - 2);
    const auto paths = writeinputs({makepam(2, 2, 1, 255, "GRAYSCALE", {1, 2, 3, 4}), shortimage});
    const RunResult truncated = runprogram(command({}, paths));
    // For the cut input only a non-zero status is required.
    EXPECT_NE(truncated.status, 0);
}

TEST(Planemerge, RefusesDepthsThatSumBeyondAnInt)
{
    // Eight headers of depth 2^28 add up to 2^31 planes; only headers are read
    // before the refusal, so no raster is needed.
    const auto paths =
        writeinputs({"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 268435456\nMAXVAL 255\nENDHDR\n"});
    // The same header file is given eight times: 8 x 268435456 = 2147483648, one more than the
    // largest 32-bit int.
    const RunResult result = runprogram(command({}, std::vector<std::string>(8, paths[0])));
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        "planemerge: The input images have 2147483648 channels together, more than 2147483647.\n");
}

}  // namespace

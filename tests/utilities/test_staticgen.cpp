// staticgen: white-noise graymaps, run through the built program.

#include "mapimages.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using mapimages::decode;

namespace {

// The exact usage text, including its blank line, that each usage failure writes to standard
// error.
const std::string usage = "usage: staticgen width height\n"
                          "        width and height are picture dimensions in pixels\n\n";

// Sizes are read from the digits each argument starts with, after optional whitespace and a plus
// sign, so "64abc" is 64 and " +5" is 5. The output is a raw P5 graymap with maxval 255, yet no
// sample may go above 254.
TEST(Staticgen, WritesAGraymapOfTheGivenSizeBelowMaxval)
{
    struct SizeCase {
        std::vector<std::string> arguments;
        int width, height;
    };
    const SizeCase cases[] = {
        {{"1", "1"}, 1, 1},   {{"7", "3"}, 7, 3},         {{"64abc", "2x"}, 64, 2},
        {{" +5", "1"}, 5, 1}, {{"300", "200"}, 300, 200},
    };
    for (const SizeCase& c : cases) {
        std::vector<std::string> argv{"staticgen"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        const RunResult result = runprogram(argv);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const mapimages::Image image = decode(result.out);
        EXPECT_EQ(image.magic, "P5");
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.maxval, 255u);
        ASSERT_EQ(image.samples.size(), static_cast<std::size_t>(c.width) * c.height);
        EXPECT_LE(*std::max_element(image.samples.begin(), image.samples.end()), 254u);
    }
}

TEST(Staticgen, SamplesAreNoise)
{
    const RunResult result = runprogram({"staticgen", "300", "200"});
    ASSERT_EQ(result.status, 0) << result.err;
    const mapimages::Image image = decode(result.out);
    // 60000 draws from 255 levels leave next to none unused, and 254 is reached.
    const std::set<std::uint32_t> levels(image.samples.begin(), image.samples.end());
    // The 300 x 200 picture must use at least 250 of the 255 levels from 0 to 254.
    EXPECT_GE(levels.size(), 250u);
    EXPECT_EQ(levels.count(254), 1u);
}

// The pause of 1.1 seconds puts the second run in a later second of the clock, and the two
// pictures must then differ.
TEST(Staticgen, RunsInDifferentSecondsDiffer)
{
    const RunResult first = runprogram({"staticgen", "32", "32"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const RunResult second = runprogram({"staticgen", "32", "32"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(first.out, second.out);
}

// Usage is written for a missing or unreadable size, a lone argument such as "0", or a number that
// overflows, like 99999999999. Two readable sizes that are not both positive give the positive
// message, even with a third argument after them. Any other third argument gives usage. Standard
// output stays empty in every case.
TEST(Staticgen, ChecksItsArgumentsInOrder)
{
    const std::string positive = "staticgen: picture dimensions should be positive numbers\n";
    struct ArgumentCase {
        std::vector<std::string> arguments;
        std::string message;
    };
    const ArgumentCase cases[] = {
        {{}, usage},
        {{"abc"}, usage},
        {{"abc", "5"}, usage},
        {{"5"}, usage},
        {{"0"}, usage},
        {{"5", "x"}, usage},
        {{"-", "5"}, usage},
        {{"99999999999", "5"}, usage},
        {{"0", "10"}, positive},
        {{"10", "-5"}, positive},
        {{"-3", "-3"}, positive},
        // The sizes are checked before the number of arguments.
        {{"0", "10", "3"}, positive},
        {{"1", "2", "3"}, usage},
        {{"1", "2", "x"}, usage},
    };
    for (const ArgumentCase& c : cases) {
        std::vector<std::string> argv{"staticgen"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        const RunResult result = runprogram(argv);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.message);
    }
}

// Pillow must open the output as mode L, 8-bit greyscale, with the same size and samples that
// mapimages decodes.
TEST(Staticgen, PillowReadsTheOutput)
{
    SKIP_WITHOUT_PILLOW();
    const RunResult result = runprogram({"staticgen", "17", "5"});
    ASSERT_EQ(result.status, 0) << result.err;
    const mapimages::PillowView view = mapimages::pillowview(result.out);
    EXPECT_EQ(view.mode, "L");
    EXPECT_EQ(view.width, 17);
    EXPECT_EQ(view.height, 5);
    EXPECT_EQ(view.samples, decode(result.out).samples);
}

}  // namespace

// colorwash: colouring graymaps by a blend or a colour map, run through the
// built program.

#include "mapimages.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mapimages::decode;
using mapimages::makepgm;
using mapimages::makeppm;

namespace {

using Samples = std::vector<std::uint32_t>;

// The exact text expected on standard error for every malformed command line, with nothing on
// standard output.
const std::string usage = "usage: colorwash <colorspec> [pgmfile]\n"
                          "                 <colorspec1>,<colorspec2> [pgmfile]\n"
                          "                 -map mapfile [pgmfile]\n";

// Single-colour cases blend from black. For #ff8000 at grey 128, red is 128 and green 128*128/255
// truncates to 64. Two-colour cases run from the first colour at grey 0 to the second at maxval.
TEST(Colorwash, BlendsBetweenTwoColours)
{
    struct BlendCase {
        const char* colours;
        std::uint32_t maxval;
        Samples grays;
        Samples pixels;
    };
    const BlendCase cases[] = {
        // From black to one colour.
        {"#ffffff", 255, {0, 128, 255}, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
        {"#ff8000", 255, {0, 128, 255}, {0, 0, 0, 128, 64, 0, 255, 128, 0}},
        // From the first colour to the second; 255 down to 0 at 128 gives 127.
        {"#ff0000-#0000ff", 255, {0, 128, 255}, {255, 0, 0, 127, 0, 128, 0, 0, 255}},
        {"#000000-#ffffff", 255, {1, 254}, {1, 1, 1, 254, 254, 254}},
        // At maxval 65535 the products come near 2^32 and must not wrap.
        {"#ffffff-#ffffff", 65535, {0, 32768, 65535}, Samples(9, 65535)},
        {"#ffffff-#000000", 65535, {1, 65534}, {65534, 65534, 65534, 1, 1, 1}},
        // A maxval of 1: the colour scaled to 1.
        {"#ffffff", 1, {0, 1}, {0, 0, 0, 1, 1, 1}},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(std::string(c.colours) + " maxval " + std::to_string(c.maxval));
        // Each case is a one-row graymap whose width is the number of grey levels, and the
        // expected PPM has three samples per grey.
        const int width = static_cast<int>(c.grays.size());
        const RunResult result =
            runprogram({"colorwash", c.colours}, makepgm(width, 1, c.maxval, c.grays));
        ASSERT_EQ(result.status, 0) << result.err;
        // A successful run writes nothing to standard error.
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, makeppm(width, 1, c.maxval, c.pixels));
    }
}

TEST(Colorwash, ReadsTheInputFileNamedAfterTheColour)
{
    const std::string path = tempdir() + "/in.pgm";
    writefile(path, makepgm(2, 2, 255, {0, 255, 255, 0}));
    // Standard input holds garbage, so success shows that the named file was read instead.
    const RunResult result = runprogram({"colorwash", "#00ff00", path}, "not an image");
    ASSERT_EQ(result.status, 0) << result.err;
    // Grey 0 gives black and grey 255 gives full green, pixel by pixel in the 2x2 layout.
    EXPECT_EQ(result.out, makeppm(2, 2, 255, {0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0}));
}

// A colour map whose pixel i is (i mod 65536, i / 65536, 7) at maxval 65535,
// or (i mod 256, i / 256, 7) at smaller maxvals.
std::string numberedmap(int width, int height, std::uint32_t maxval)
{
    // Each map entry's colour encodes its own index, so the output pixel reveals which entry was
    // chosen. For example, at maxval 65535 index 89999 becomes (24463, 1, 7).
    const std::uint32_t base = maxval > 255 ? 65536 : 256;
    Samples samples;
    // width * height is computed in int; the largest map here, 300x300 = 90000, fits.
    for (std::uint32_t index = 0; index < static_cast<std::uint32_t>(width * height); ++index) {
        samples.push_back(index % base);
        samples.push_back(index / base);
        samples.push_back(7);
    }
    return makeppm(width, height, maxval, samples);
}

// Builds the expected output pixels from index numbers, using the same encoding as numberedmap.
Samples numberedpixels(const Samples& indexes, std::uint32_t maxval)
{
    const std::uint32_t base = maxval > 255 ? 65536 : 256;
    Samples pixels;
    for (std::uint32_t index : indexes)
        pixels.insert(pixels.end(), {index % base, index / base, 7});
    return pixels;
}

TEST(Colorwash, ColoursFromAMap)
{
    struct MapCase {
        int mapwidth, mapheight;
        std::uint32_t mapmaxval;
        std::uint32_t inputmaxval;
        Samples grays;
        Samples indexes;
    };
    // Worked values for the 16-entry map: 15*16/255 truncates to 0, and 15*17/255 gives 1. For the
    // 90000-entry map at grey 32768: 89999*32768/65535 truncates to 45000.
    const MapCase cases[] = {
        // 256 pixels at maxval 255: each grey level is its own index.
        {256, 1, 255, 255, {0, 1, 128, 255}, {0, 1, 128, 255}},
        {16, 16, 255, 255, {0, 17, 200, 255}, {0, 17, 200, 255}},
        // 16 pixels: the index is 15 * g / 255, truncated.
        {4, 4, 255, 255, {255, 16, 17, 0}, {15, 0, 1, 0}},
        // One pixel colours everything.
        {1, 1, 255, 255, {0, 100, 255}, {0, 0, 0}},
        // The output keeps the map's maxval.
        {2, 2, 15, 255, {0, 255}, {0, 3}},
        {2, 1, 65535, 3, {0, 1, 2, 3}, {0, 0, 0, 1}},
        // 90000 pixels and 16-bit grey levels: last index * g needs more
        // than 32 bits.
        {300, 300, 65535, 65535, {0, 1, 32768, 65534, 65535}, {0, 1, 45000, 89997, 89999}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE("map " + std::to_string(c.mapwidth) + "x" + std::to_string(c.mapheight));
        // Each case gets its own temporary directory, so map files never collide.
        const std::string mappath = tempdir() + "/map.ppm";
        writefile(mappath, numberedmap(c.mapwidth, c.mapheight, c.mapmaxval));
        const int width = static_cast<int>(c.grays.size());
        const RunResult result =
            runprogram({"colorwash", "-map", mappath}, makepgm(width, 1, c.inputmaxval, c.grays));
        ASSERT_EQ(result.status, 0) << result.err;
        // The output width follows the graymap, while its maxval follows the map.
        EXPECT_EQ(result.out,
                  makeppm(width, 1, c.mapmaxval, numberedpixels(c.indexes, c.mapmaxval)));
    }
}

TEST(Colorwash, ParsesTheCommandLine)
{
    const std::string directory = tempdir();
    const std::string mappath = directory + "/map.ppm";
    const std::string inputpath = directory + "/in.pgm";
    writefile(mappath, numberedmap(2, 1, 255));
    writefile(inputpath, makepgm(2, 1, 255, {0, 255}));
    // With a two-entry map, grey 0 selects index 0, giving (0,0,7), and grey 255 selects index 1,
    // giving (1,0,7).
    const std::string mapped = makeppm(2, 1, 255, {0, 0, 7, 1, 0, 7});

    // "-m" and "-ma" are "-map".
    for (const char* option : {"-m", "-ma", "-map"}) {
        SCOPED_TRACE(option);
        // No standard input is given, so only the named graymap can supply the picture.
        const RunResult result = runprogram({"colorwash", option, mappath, inputpath});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, mapped);
    }

    struct UsageCase {
        std::vector<std::string> arguments;
    };
    // The cases cover: no arguments, -map without a file, an unknown option, spellings that extend
    // or differ from -map, and one file too many after either form.
    const UsageCase usagecases[] = {
        {{}},
        {{"-map"}},
        {{"-x", "#ffffff"}},
        {{"-mapx", mappath}},
        {{"-mop", mappath}},
        {{"#ffffff", inputpath, inputpath}},
        {{"-map", mappath, inputpath, "extra"}},
    };
    for (const UsageCase& c : usagecases) {
        std::vector<std::string> argv{"colorwash"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        // A valid graymap on standard input ensures that any failure comes from the command line
        // alone.
        const RunResult result = runprogram(argv, makepgm(1, 1, 255, {0}));
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage);
    }
}

TEST(Colorwash, MapFromStandardInput)
{
    // Standard input stays open after the map: without a graymap file the
    // graymap follows the map on the same stream.
    const std::string map = numberedmap(2, 1, 255);
    const std::string mapped = makeppm(2, 1, 255, {0, 0, 7, 1, 0, 7});
    const std::string inputpath = tempdir() + "/in.pgm";
    writefile(inputpath, makepgm(2, 1, 255, {0, 255}));
    const std::vector<std::string> commands[] = {
        {"colorwash", "-map", "-", inputpath},
        {"colorwash", "-map", "-"},
        {"colorwash", "-map", "-", "-"},
    };
    for (const auto& argv : commands) {
        SCOPED_TRACE(testing::PrintToString(argv));
        // Standard input carries the map followed by a graymap. When a graymap file is named, the
        // trailing graymap is left unread; both graymaps are {0, 255}, so every command yields the
        // same output.
        const RunResult result = runprogram(argv, map + makepgm(2, 1, 255, {0, 255}));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, mapped);
    }
}

TEST(Colorwash, LeavesColourTextsToTheColourParser)
{
    // A lone "-" is a colour text, and a comma does not separate two colours:
    // both reach the colour parser, which refuses them, without the usage text.
    for (const char* text : {"-", "#ff0000,#0000ff", "nosuchcolour"}) {
        SCOPED_TRACE(text);
        const RunResult result = runprogram({"colorwash", text}, makepgm(1, 1, 255, {0}));
        EXPECT_NE(result.status, 0);
        // Only the absence of the usage text is checked; the parser's own message is left free.
        EXPECT_EQ(result.err.find("usage:"), std::string::npos) << result.err;
    }
}

TEST(Colorwash, FailsOnBrokenInputs)
{
    const std::string directory = tempdir();
    const std::string notanimage = directory + "/text";
    writefile(notanimage, "hello");
    struct FailureCase {
        std::vector<std::string> argv;
        std::string input;
    };
    // The cases are: a missing map, a map that is not an image, a missing graymap, garbage on
    // standard input, and a 2x2 graymap with only three samples.
    const FailureCase cases[] = {
        {{"colorwash", "-map", directory + "/absent.ppm"}, makepgm(1, 1, 255, {0})},
        {{"colorwash", "-map", notanimage}, makepgm(1, 1, 255, {0})},
        {{"colorwash", "#ffffff", directory + "/absent.pgm"}, ""},
        {{"colorwash", "#ffffff"}, "hello"},
        {{"colorwash", "#ffffff"}, makepgm(2, 2, 255, {0, 1, 2})},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const RunResult result = runprogram(c.argv, c.input);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err, "");
    }
}

TEST(Colorwash, PillowReadsTheOutput)
{
    SKIP_WITHOUT_PILLOW();
    const RunResult result =
        runprogram({"colorwash", "#ff0000-#0000ff"}, makepgm(3, 1, 255, {0, 128, 255}));
    ASSERT_EQ(result.status, 0) << result.err;
    const mapimages::PillowView view = mapimages::pillowview(result.out);
    // Pillow reads a P6 file as mode "RGB". The samples match the same blend checked byte for byte
    // above.
    EXPECT_EQ(view.mode, "RGB");
    EXPECT_EQ(view.width, 3);
    EXPECT_EQ(view.height, 1);
    EXPECT_EQ(view.samples, (Samples{255, 0, 0, 127, 0, 128, 0, 0, 255}));
}

}  // namespace

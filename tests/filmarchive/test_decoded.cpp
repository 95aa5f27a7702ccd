// Reading the decoder's picture: a well-formed one gives its samples; a
// malformed one, a wrong size or a short raster fails that picture with a
// reason and the process goes on, also with several threads reading at once;
// the header is read as lumora reads it, random and hostile ones alike.
#include <gtest/gtest.h>

#include <lumora/lumora.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoded.h"
#include "testsupport.h"

namespace {

using namespace filmarchive;

// Six pixels of distinct samples, two rows of three.
const std::string raster = [] {
    std::string bytes;
    for (int i = 0; i < 18; ++i)
        bytes += static_cast<char>(i * 13 + 7);
    return bytes;
}();

struct DecodedCase {
    const char* what;
    std::string contents;  // the file, or "-" for none at all
    PictureSize asked;
    const char* failure;  // "" when it is read
};

const DecodedCase cases[] = {
    {"as asked", "P6\n3 2\n255\n" + raster, {3, 2}, ""},
    {"a comment in the header", "P6\n# ycc\n3 2\n255\n" + raster, {3, 2}, ""},
    {"a sheet up to its bound", "P6\n3 2\n255\n" + raster, {3, 4, true}, ""},
    {"turned",
     "P6\n2 3\n255\n" + raster,
     {3, 2},
     "filmscan wrote a picture of 2 x 3, not of 3 x 2 as asked"},
    {"a sheet too high",
     "P6\n3 2\n255\n" + raster,
     {3, 1, true},
     "filmscan wrote a picture of 3 x 2, not of 3 x 1 as asked"},
    // Refused before a row is allocated: no 12 GB for a hostile header.
    {"huge",
     "P6\n65536 65536\n255\n",
     {3, 2},
     "filmscan wrote a picture of 65536 x 65536, not of 3 x 2 as asked"},
    {"cut short", "P6\n3 2\n255\n" + raster.substr(1), {3, 2}, "filmscan's picture is cut short"},
    {"grey",
     "P5\n3 2\n255\n" + raster.substr(0, 6),
     {3, 2},
     "filmscan wrote no raw PPM of 8-bit samples"},
    {"plain",
     "P3\n3 2\n255\n1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9\n",
     {3, 2},
     "filmscan wrote no raw PPM of 8-bit samples"},
    {"16-bit",
     "P6\n3 2\n65535\n" + raster + raster,
     {3, 2},
     "filmscan wrote no raw PPM of 8-bit samples"},
    {"not a picture", "garbage", {3, 2}, "filmscan wrote no readable picture"},
    {"a broken header", "P6\n3x 2\n255\n" + raster, {3, 2}, "filmscan wrote no readable picture"},
    {"empty", "", {3, 2}, "filmscan wrote no readable picture"},
    {"missing", "-", {3, 2}, "filmscan wrote no picture"},
};

std::vector<std::string> writecases()
{
    const std::string directory = tempdir();
    std::vector<std::string> paths;
    for (const DecodedCase& c : cases) {
        paths.push_back(directory + "/" + std::to_string(paths.size()) + ".ppm");
        if (c.contents != "-")
            writefile(paths.back(), c.contents);
    }
    return paths;
}

// Reads case `index` row by row and checks the outcome; empty when it is as
// expected.
std::string readcase(const std::string& path, const DecodedCase& c)
{
    DecodedPicture picture;
    std::string message;
    const bool read = picture.open(path, c.asked, message);
    if (read != (*c.failure == '\0'))
        return std::string(c.what) + ": " + (read ? "read" : "refused: " + message);
    if (!read)
        return message == c.failure ? "" : std::string(c.what) + ": " + message;
    std::string samples;
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(picture.width()));
    for (int y = 0; y < picture.height(); ++y) {
        if (!picture.readrow(row.data()))
            return std::string(c.what) + ": row " + std::to_string(y) + " refused";
        samples.append(row.begin(), row.end());
    }
    return samples == raster ? "" : std::string(c.what) + ": other samples";
}

TEST(Decoded, ReadOrRefusedWithTheReason)
{
    const std::vector<std::string> paths = writecases();
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readcase(paths[i], cases[i]), "");
}

TEST(Decoded, SeveralThreadsReadAtOnce)
{
    const std::vector<std::string> paths = writecases();
    constexpr int threadcount = 8;
    constexpr int rounds = 4;
    std::vector<std::vector<std::string>> problems(threadcount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadcount; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round)
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    const std::size_t k = (i + std::size_t(t)) % paths.size();
                    if (std::string problem = readcase(paths[k], cases[k]); !problem.empty())
                        problems[t].push_back(problem);
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < threadcount; ++t)
        EXPECT_EQ(problems[t], std::vector<std::string>{}) << "thread " << t;
}

TEST(Decoded, ALargePictureIsReadAcrossItsBlocks)
{
    // Rows that straddle the megabyte blocks the raster is read in.
    constexpr int width = 1001, height = 700;
    std::string contents = "P6\n1001 700\n255\n";
    for (int i = 0; i < 3 * width * height; ++i)
        contents += static_cast<char>((i * 7 + i / 3001) & 0xff);
    const std::string path = tempdir() + "/large.ppm";
    writefile(path, contents);
    DecodedPicture picture;
    std::string message;
    ASSERT_TRUE(picture.open(path, {width, height}, message)) << message;
    std::vector<std::uint8_t> row(3 * width);
    std::string samples;
    for (int y = 0; y < height; ++y) {
        ASSERT_TRUE(picture.readrow(row.data())) << "row " << y;
        samples.append(row.begin(), row.end());
    }
    EXPECT_FALSE(picture.readrow(row.data()));
    EXPECT_EQ(samples, contents.substr(contents.size() - samples.size()));
}

// --- the header beside lumora's reading of it ----------------------------------

struct LumoraExit {};
[[noreturn]] void throwlumoraexit(int) { throw LumoraExit{}; }

// lumora's reading of a header: the same fields, or false where it takes its
// error exit.
bool lumoraheader(const std::string& bytes, PnmHeader& header)
{
    std::FILE* stream = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!stream)
        return false;
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    bool read = true;
    pm_setexithook(throwlumoraexit);
    try {
        ppm_readppminit(stream, &cols, &rows, &maxval, &format);
    } catch (const LumoraExit&) {
        read = false;
    }
    header.kind = static_cast<char>(format & 0xff);
    header.width = static_cast<std::uint32_t>(cols);
    header.height = static_cast<std::uint32_t>(rows);
    header.maxval = maxval;
    header.rasterstart = static_cast<std::size_t>(std::ftell(stream));
    pm_close(stream);
    pm_setexithook(nullptr);
    return read;
}

std::string describe(bool read, const PnmHeader& h)
{
    if (!read)
        return "refused";
    return std::string("P") + h.kind + " " + std::to_string(h.width) + "x" +
           std::to_string(h.height) + " maxval " + std::to_string(h.maxval) + " raster at " +
           std::to_string(h.rasterstart);
}

void expectsamereading(const std::string& bytes)
{
    PnmHeader ours, theirs;
    const bool read = readpnmheader(bytes, ours);
    const bool lumoraread = lumoraheader(bytes, theirs);
    EXPECT_EQ(describe(read, ours), describe(lumoraread, theirs)) << ::testing::PrintToString(bytes);
}

TEST(Decoded, HeadersAreReadAsLumoraReadsThem)
{
    const std::string hostile[] = {
        "P6\n3 2\n255\nraster", "P6 3 2 255 raster", "P63 2 255\n", "P6\n3 2\n255",
        "P6\n3 2\n255#comment\rraster", "P6#c\n3#c\n2#c\n255#c", "P6\n3 2\n255x",
        "P6\n3\n", "P6", "P", "Q6 3 2 255\n", "P7\nWIDTH 3\n", "P4\n8 2\nraster",
        "P1 3 2 1 0 1", "P5\n3 2\n0\n", "P6\n0 2\n255\n", "P6\n3 0\n255\n",
        "P6\n3 2\n65535\n", "P6\n3 2\n65536\n", "P6\n2147483648 2\n255\n",
        "P6\n99999999999999999999 2\n255\n", "P6\n-3 2\n255\n", "P6\n+3 2\n255\n",
        "P6\v3\f2\t255\r", "P6\n0003 002\n00255\n", std::string("P6\n3\0 2\n255\n", 12),
    };
    for (const std::string& header : hostile)
        expectsamereading(header);

    // Random headers made of the pieces hostile ones are made of.
    const char* const magics[] = {"P6", "P5", "P3", "P4", "P1", "P2", "P7", "P0", "P", "p6"};
    const char* const gaps[] = {" ", "\n", "\t", "\r\n", "#c\n", "#\r", "", "  #x y\n\n",
                                "\v", "x", "#"};
    const char* const numbers[] = {"0",     "1",     "3",      "255",        "256",
                                   "65535", "65536", "007",    "4294967296", "2147483648",
                                   "-1",    "12a",   "",       "1 2"};
    std::mt19937 random(20261218);
    const auto pick = [&](const auto& table) {
        return std::string(table[random() % std::size(table)]);
    };
    for (int i = 0; i < 3000; ++i) {
        std::string header = pick(magics);
        for (int field = 0; field < 3; ++field)
            header += pick(gaps) + pick(numbers);
        header += pick(gaps) + "raster";
        expectsamereading(header);
    }
}

}  // namespace

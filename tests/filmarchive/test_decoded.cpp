// Reading the decoder's picture: a well-formed one gives its samples; a
// malformed one, a wrong size or a short raster fails that picture with a
// reason and the process goes on, also with several threads reading at once.
#include <gtest/gtest.h>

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

}  // namespace

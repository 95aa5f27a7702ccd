// Output that cannot be written (/dev/full refuses every write): every
// program must say so and end with a failure status, whether it writes to
// standard output or, for filmscan, to a named file.
#include "robustness.h"

#include <string>
#include <vector>

namespace {

class UnwritableOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new std::string(tempdir());
        writesmallinputs(*dir);
        ASSERT_EQ(runprogram({"pcdmake", "--size", "base", *dir + "/pack.pcd"}).status, 0);
        ASSERT_EQ(runprogram({"pcdmake", "--overview", "2", *dir + "/overview.pcd"}).status, 0);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string* dir;
};

std::string* UnwritableOutput::dir = nullptr;

TEST_F(UnwritableOutput, SmallToolsWritingToAFullDevice)
{
    const std::string& d = *dir;
    const std::vector<std::vector<std::string>> runs = {
        {"runstroke", d + "/bits.pbm"},
        {"deskpage", d + "/bits.pbm"},
        {"rowpacker", d + "/bits.pbm"},
        {"facebits", d + "/face.ybm"},
        {"planemerge", d + "/planes.pam", d + "/planes.pam"},
        {"tupletrim", d + "/planes.pam"},
        {"colorwash", "red", d + "/gray.pgm"},
        {"colorwash", "-map", d + "/map.ppm", d + "/gray.pgm"},
        {"staticgen", "5", "4"},
    };
    for (const std::vector<std::string>& argv : runs) {
        SCOPED_TRACE(argv[0] + " " + argv[1]);
        // The same run with a writable output succeeds, so the failure below
        // is the output's.
        ASSERT_TRUE(succeeded(runwithoutput(argv, "/dev/null")));
        EXPECT_TRUE(refused(runwithoutput(argv, "/dev/full")));
    }
}

TEST_F(UnwritableOutput, FilmscanToAFullDeviceOrFullStandardOutput)
{
    const std::string pack = *dir + "/pack.pcd";
    const std::string overview = *dir + "/overview.pcd";
    const std::vector<std::vector<std::string>> runs = {
        {"filmscan", "-3", "-ppm", pack},       {"filmscan", "-1", "-pgm", pack},
        {"filmscan", "-2", "-ycc", pack},       {"filmscan", "-1", "-ps", pack},
        {"filmscan", "-1", "-epsg", pack},      {"filmscan", "-1", "-psd", pack},
        {"filmscan", "-C", "2", "n", overview},
    };
    for (const std::vector<std::string>& argv : runs) {
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        ASSERT_TRUE(succeeded(runwithoutput(argv, "/dev/null")));
        // Named output file, then standard output. The PPM and PGM files are
        // finished by the library, which ends a failed write with its own
        // status; the PostScript writers fail through filmscan's reporter.
        std::vector<std::string> named = argv;
        named.push_back("/dev/full");
        EXPECT_TRUE(refused(runprogram(named)));
        EXPECT_TRUE(refused(runwithoutput(argv, "/dev/full")));
    }
}

}  // namespace

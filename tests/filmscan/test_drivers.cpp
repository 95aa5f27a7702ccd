// The resolution drivers, the thumbnail and contact-sheet drivers and the
// main flow around them, run end to end on small crafted image packs and
// overview files. The YCC output type writes the planes unconverted, so the
// tests can tell exactly which stored samples reached the output.
#include "input.h"
#include "mainflow.h"
#include "output.h"
#include "state.h"
#include "streams.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using SampleFunction = std::function<int(int x, int y)>;

// A stored plain picture: row pairs of two luma rows and one row of each
// chroma plane at half size.
std::string storedpicture(int width, int height, const SampleFunction& luma,
                          const SampleFunction& chroma1, const SampleFunction& chroma2)
{
    // Each row pair takes 2*width luma bytes plus width/2 for each chroma plane, 3*width in all,
    // so reserving width*height*3/2 is exact for even heights; an odd last row is never written.
    std::string bytes;
    bytes.reserve(std::size_t(width) * height * 3 / 2);
    for (int pair = 0; pair < height / 2; ++pair) {
        for (int y = 2 * pair; y < 2 * pair + 2; ++y)
            for (int x = 0; x < width; ++x)
                bytes += static_cast<char>(luma(x, y));
        for (int x = 0; x < width / 2; ++x)
            bytes += static_cast<char>(chroma1(x, pair));
        for (int x = 0; x < width / 2; ++x)
            bytes += static_cast<char>(chroma2(x, pair));
    }
    return bytes;
}

void place(std::string& file, int sector, const std::string& bytes)
{
    // Sector numbers times sectorsize give byte offsets; the -pos output below shows sectors of
    // 2048 bytes, as 6144 is 3 sectors.
    const std::size_t at = std::size_t(sector) * sectorsize;
    // Grows the file with zero bytes when the new bytes reach past its end, so gaps between placed
    // pictures read as zeros.
    if (file.size() < at + bytes.size())
        file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
}

// Sample functions of the three stored pictures of the crafted pack; level 0
// is Base/16, 1 Base/4, 2 Base.
int packluma(int level, int x, int y) { return (x * 3 + y * 5 + level * 40) & 255; }
// Chroma patterns differ per level so a test can tell which picture's chroma reached the output.
int packchroma1(int level, int x, int y) { return (x + 2 * y + 50 * level) & 255; }
int packchroma2(int level, int x, int y) { return (7 * x + y + 90 + level) & 255; }

// An image pack up to the end of the Base picture: the header sector with the
// given orientation byte and the three stored pictures at sectors 4, 23 and
// 96. Chroma of Base/16 and Base/4 is uniform, so that interpolation keeps it
// exact; the Base/4 and Base chroma planes carry patterns for -x.
std::string imagepack(unsigned char orientation = 0)
{
    // Sector 0 and all gaps stay zero; the pack ends after the Base picture at sector 96 plus 288
    // sectors, byte 786432, the same offset -pos prints for -4.
    std::string file;
    std::string header(sectorsize, '\0');
    // These seven bytes are what -i prints as Id1.
    header.replace(0, 7, "PCD_IPI");
    // Byte 1538 of the header sector holds the orientation read when no orientation option is
    // given.
    header[1538] = static_cast<char>(orientation);
    place(file, 1, header);
    // Base/16, 192 by 128, is 36864 bytes, 18 sectors from 4 to 21.
    place(file, 4,
          storedpicture(
              192, 128, [](int x, int y) { return packluma(0, x, y); }, [](int, int) { return 40; },
              [](int, int) { return 200; }));
    // Base/4, 384 by 256, is 147456 bytes, 72 sectors from 23 to 94.
    place(file, 23,
          storedpicture(
              384, 256, [](int x, int y) { return packluma(1, x, y); },
              [](int x, int y) { return packchroma1(1, x, y); },
              [](int x, int y) { return packchroma2(1, x, y); }));
    // Base, 768 by 512, is 589824 bytes, 288 sectors from 96 to 383.
    place(file, 96,
          storedpicture(
              768, 512, [](int x, int y) { return packluma(2, x, y); },
              [](int x, int y) { return packchroma1(2, x, y); },
              [](int x, int y) { return packchroma2(2, x, y); }));
    return file;
}

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string samples;
    int at(int x, int y, int channel = 0) const
    {
        // Samples are interleaved, so channel c of (x, y) is at (y*width + x)*channels + c; the
        // unsigned char cast gives 0 to 255.
        return static_cast<unsigned char>(
            samples[(std::size_t(y) * width + x) * channels + channel]);
    }
};

// A raw PPM or PGM with maxval 255; width 0 when malformed.
Picture parsepnm(const std::string& text)
{
    Picture picture;
    std::istringstream in(text);
    std::string magic;
    int maxval = 0;
    in >> magic >> picture.width >> picture.height >> maxval;
    // P6 has three channels, P5 one; any other magic leaves 0, which the check below refuses.
    picture.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    // Consumes the single whitespace byte between maxval and the samples.
    in.get();
    const std::size_t size = std::size_t(picture.width) * picture.height * picture.channels;
    // The samples must fill the rest of the text exactly; a short, long or unreadable file returns
    // width 0, which the ASSERT_EQ on width catches before any sample is indexed.
    if (!in || maxval != 255 || picture.channels == 0 ||
        text.size() - std::size_t(in.tellg()) != size)
        return {};
    picture.samples = text.substr(std::size_t(in.tellg()));
    return picture;
}

int countlines(const std::string& text, const std::string& line)
{
    int count = 0;
    std::istringstream in(text);
    // Counts lines equal to the whole word, so trace names match exactly, not as parts of longer
    // lines.
    for (std::string l; std::getline(in, l);)
        count += l == line;
    return count;
}

class Drivers : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own directory and a freshly written pack, so no test sees another's
        // output files.
        directory = tempdir();
        packpath = directory + "/img0001.pcd";
        writefile(packpath, imagepack());
    }

    RunResult run(std::vector<std::string> arguments, const std::string& input = {})
    {
        arguments.insert(arguments.begin(), "filmscan");
        // The directory is the program's working directory, so relative output names land there;
        // input becomes its standard input.
        return runprogram(arguments, input, directory);
    }

    std::string directory;
    std::string packpath;
};

TEST_F(Drivers, StoredPicturesReachTheOutput)
{
    const struct {
        const char* option;
        int level;
        int width;
        int height;
    } cases[] = {{"-1", 0, 192, 128}, {"-2", 1, 384, 256}, {"-3", 2, 768, 512}};
    for (const auto& c : cases) {
        // -ycc writes the planes unconverted and -n keeps the stored orientation, so output
        // samples compare directly with the sample functions.
        const RunResult result = run({c.option, "-ycc", "-n", packpath, "out.ppm"});
        ASSERT_EQ(result.status, 0) << c.option << result.err;
        EXPECT_EQ(result.err, "");
        const Picture picture = parsepnm(readfile(directory + "/out.ppm"));
        ASSERT_EQ(picture.width, c.width) << c.option;
        ASSERT_EQ(picture.height, c.height);
        // Counting wrong samples gives one failure for the plane instead of one per pixel.
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += picture.at(x, y, 0) != packluma(c.level, x, y);
        EXPECT_EQ(wrong, 0) << c.option;
        if (c.level == 0) {
            // Uniform stored chroma stays uniform after interpolation.
            EXPECT_EQ(picture.at(191, 127, 1), 40);
            EXPECT_EQ(picture.at(0, 0, 2), 200);
        } else {
            // Even samples of the interpolated chroma are the stored ones.
            EXPECT_EQ(picture.at(20, 6, 1), packchroma1(c.level, 10, 3));
            EXPECT_EQ(picture.at(20, 6, 2), packchroma2(c.level, 10, 3));
        }
    }
}

TEST_F(Drivers, OverskipTakesChromaFromTheNextPicture)
{
    const struct {
        const char* option;
        int level;
        int width;
        int height;
    } cases[] = {{"-1", 0, 192, 128}, {"-2", 1, 384, 256}};
    // With -x the chroma comes from the next picture: at level 1 the 384 by 256 luma has 192 by
    // 128 chroma planes, the size of level 0's luma, so every sample is compared at once.
    for (const auto& c : cases) {
        const RunResult result = run({"-x", c.option, "-ycc", "-n", packpath, "out.ppm"});
        ASSERT_EQ(result.status, 0) << c.option << result.err;
        const Picture picture = parsepnm(readfile(directory + "/out.ppm"));
        ASSERT_EQ(picture.width, c.width);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += picture.at(x, y, 0) != packluma(c.level, x, y) ||
                         picture.at(x, y, 1) != packchroma1(c.level + 1, x, y) ||
                         picture.at(x, y, 2) != packchroma2(c.level + 1, x, y);
        EXPECT_EQ(wrong, 0) << c.option;
    }
}

TEST_F(Drivers, SubrectangleOfBase)
{
    // "101+50" on the width 768 and "0.5+0.25" on the height 512 give 50 columns from 101 and 128
    // rows from 256, so output (x, y) is stored (x+101, y+256).
    const RunResult result =
        run({"-3", "-ycc", "-n", "-S", "101+50", "0.5+0.25", packpath, "out.ppm"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture picture = parsepnm(readfile(directory + "/out.ppm"));
    ASSERT_EQ(picture.width, 50);
    ASSERT_EQ(picture.height, 128);
    int wrong = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 50; ++x)
            wrong += picture.at(x, y) != packluma(2, x + 101, y + 256);
    EXPECT_EQ(wrong, 0);

    // 700 plus 100 ends past 768; the run fails with the bound message and leaves no output file.
    const RunResult bad = run({"-3", "-S", "700+100", "0+1", packpath, "bad.ppm"});
    EXPECT_EQ(bad.status, 9);
    EXPECT_EQ(bad.err, "Error in Subrectangle Parameters\n");
    EXPECT_FALSE(fileexists(directory + "/bad.ppm"));
}

TEST_F(Drivers, OrientationFromTheHeader)
{
    writefile(packpath, imagepack(0x07));  // low bits 3: clockwise
    // No orientation option, so the header decides; turned clockwise the 192 by 128 picture is
    // written 128 by 192.
    const RunResult result = run({"-ycc", packpath, "out.ppm"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture picture = parsepnm(readfile(directory + "/out.ppm"));
    ASSERT_EQ(picture.width, 128);
    ASSERT_EQ(picture.height, 192);
    // The first output row is the leftmost column read from the bottom up.
    EXPECT_EQ(picture.at(0, 0), packluma(0, 0, 127));
    EXPECT_EQ(picture.at(127, 0), packluma(0, 0, 0));
    // Output (5, 9) is stored column 9 read upward from row 127, so stored row 127-5.
    EXPECT_EQ(picture.at(5, 9), packluma(0, 9, 127 - 5));

    // An explicit orientation wins over the header; -i still prints it.
    const RunResult info = run({"-i", "-n", "-ycc", packpath, "info.ppm"});
    ASSERT_EQ(info.status, 0) << info.err;
    // Only Id1 is set in the header; the zero bytes elsewhere print as empty ids.
    EXPECT_EQ(info.err, "Id1: PCD_IPI \nId2:  \nId3:  \nId4:  \nId5:  \n");
    // Width 192 shows -n kept the stored orientation despite the header.
    EXPECT_EQ(parsepnm(readfile(directory + "/info.ppm")).width, 192);
}

TEST_F(Drivers, StandardInputGivesTheSameResult)
{
    for (const char* resolution : {"-1", "-3"}) {
        // With no output name the picture goes to standard output.
        const RunResult fromfile = run({resolution, "-ycc", packpath});
        const RunResult frompipe = run({resolution, "-ycc", "-"}, readfile(packpath));
        ASSERT_EQ(fromfile.status, 0) << fromfile.err;
        ASSERT_EQ(frompipe.status, 0) << frompipe.err;
        // More than the 36864 stored bytes of Base/16, so an empty pair of outputs cannot pass.
        EXPECT_GT(frompipe.out.size(), 36864u);
        EXPECT_EQ(frompipe.out, fromfile.out) << resolution;
    }
}

TEST_F(Drivers, PositionPrintThenTruncatedInput)
{
    // The position is printed before the picture is read; the empty input
    // then fails at the first read of the driver.
    const struct {
        const char* option;
        // Offsets are sectors of 2048 bytes, 3*2048 = 6144 = 0x1800; sectors 3, 22 and 95 are each
        // one before the pictures at 4, 23 and 96, and 384 is where Base ends.
        const char* expected;
    } cases[] = {
        {"-1", "File-Offset:     6144 =     1800 (hex) = 3 (sec)\n"},
        {"-2", "File-Offset:    45056 =     b000 (hex) = 22 (sec)\n"},
        {"-3", "File-Offset:   194560 =    2f800 (hex) = 95 (sec)\n"},
        {"-4", "File-Offset:   786432 =    c0000 (hex) = 384 (sec)\n"},
    };
    // An empty file; the pipe runs get no input at all.
    writefile(directory + "/empty.pcd", "");
    for (const auto& c : cases) {
        for (const bool pipe : {false, true}) {
            const RunResult result =
                pipe ? run({"-pos", "-n", c.option, "-", "out.ppm"})
                     : run({"-pos", "-n", c.option, directory + "/empty.pcd", "out.ppm"});
            EXPECT_EQ(result.status, 9) << c.option;
            EXPECT_EQ(result.err, std::string(c.expected) + "Error while reading.\n") << c.option;
            // A failed read leaves no output file behind.
            EXPECT_FALSE(fileexists(directory + "/out.ppm"));
        }
    }
}

TEST_F(Drivers, PositionPrintAllocationAndSeekInTheirOrder)
{
    // "Base" prints and moves to its picture before it allocates, the others
    // allocate first. On a pipe the move to the picture already fails.
    const std::string planes = "planealloc\n";
    const std::string failed = "Error while reading.\n";
    const struct {
        const char* option;
        std::string position;
        bool printsfirst;
    } cases[] = {
        {"-1", "File-Offset:     6144 =     1800 (hex) = 3 (sec)\n", false},
        {"-3", "File-Offset:   194560 =    2f800 (hex) = 95 (sec)\n", true},
        {"-4", "File-Offset:   786432 =    c0000 (hex) = 384 (sec)\n", false},
    };
    writefile(directory + "/empty.pcd", "");
    for (const auto& c : cases) {
        const RunResult file =
            run({"-pos", "-m", "-n", "-pgm", c.option, directory + "/empty.pcd", "out.pgm"});
        const RunResult pipe = run({"-pos", "-m", "-n", "-pgm", c.option, "-", "out.pgm"});
        // On a file the seek into the empty file works and the read fails after "readplain"; on a
        // pipe the move fails first, so "readplain" never shows and for Base neither does
        // "planealloc".
        const std::string head = c.printsfirst ? c.position + planes : planes + c.position;
        EXPECT_EQ(file.err, head + "readplain\n" + failed) << c.option;
        EXPECT_EQ(pipe.err, (c.printsfirst ? c.position : head) + failed) << c.option;
        EXPECT_EQ(file.status, 9);
        EXPECT_EQ(pipe.status, 9);
    }
}

TEST_F(Drivers, InputEndingInsideThePicture)
{
    const std::string pack = imagepack();
    const struct {
        const char* option;
        std::size_t length;
    } cases[] = {
        {"-1", 4 * sectorsize + 5000}, {"-2", 23 * sectorsize + 100000}, {"-3", pack.size() - 1},
        {"-4", pack.size() - 1},       {"-5", 96 * sectorsize + 1000},
    };
    for (const auto& c : cases) {
        writefile(packpath, pack.substr(0, c.length));
        for (const bool pipe : {false, true}) {
            const RunResult result = pipe ? run({"-n", c.option, "-"}, pack.substr(0, c.length))
                                          : run({"-n", c.option, packpath});
            EXPECT_EQ(result.status, 9) << c.option;
            EXPECT_EQ(result.err, "Error while reading.\n") << c.option;
            // A failed read writes nothing to standard output.
            EXPECT_EQ(result.out, "") << c.option;
        }
    }
}

TEST_F(Drivers, MonochromeNeverTouchesChroma)
{
    // The -m trace shows every allocation, read and interpolation.
    const struct {
        std::vector<std::string> options;
        // planealloc lines: 1 for monochrome types, which need luma only, otherwise 3.
        int allocations;
        // readplain lines: 2 with -x, which reads luma and chroma from two pictures.
        int reads;
        // interpolate lines: one per chroma plane when chroma is doubled; monochrome and -x need
        // none.
        int interpolations;
    } cases[] = {
        {{"-1", "-pgm"}, 1, 1, 0},  {{"-1", "-ppm"}, 3, 1, 2}, {{"-2", "-psg"}, 1, 1, 0},
        {{"-3", "-epsd"}, 1, 1, 0}, {{"-3", "-ycc"}, 3, 1, 2}, {{"-1", "-x", "-ycc"}, 3, 2, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-m", "-n", packpath, "out"});
        const RunResult result = run(arguments);
        // options[1] names the output type, or -x in the last case, in failure messages.
        ASSERT_EQ(result.status, 0) << c.options[1] << result.err;
        EXPECT_EQ(countlines(result.err, "planealloc"), c.allocations) << c.options[1];
        EXPECT_EQ(countlines(result.err, "readplain"), c.reads) << c.options[1];
        EXPECT_EQ(countlines(result.err, "interpolate"), c.interpolations) << c.options[1];
        // Each run writes exactly one picture.
        EXPECT_EQ(countlines(result.err, "writepicture"), 1);
    }
}

TEST_F(Drivers, PostScriptOutputIsFinished)
{
    const RunResult tostdout = run({"-ps", "-n", packpath});
    EXPECT_EQ(tostdout.status, 0) << tostdout.err;
    EXPECT_EQ(tostdout.err, "");
    // Only a lower size bound is checked; the PostScript text itself is not compared.
    EXPECT_GT(tostdout.out.size(), 192u * 128u * 6u);

    const RunResult tofile = run({"-ps", "-n", packpath, "out.ps"});
    EXPECT_EQ(tofile.status, 0);
    // Writing to a named file gives the same bytes as standard output.
    EXPECT_EQ(readfile(directory + "/out.ps"), tostdout.out);

    // A full disk is a failed run: the buffered end of the file is lost.
    const RunResult full = run({"-eps", "-n", packpath, "/dev/full"});
    EXPECT_EQ(full.status, 9);
    EXPECT_EQ(full.err, "Error while writing.\n");

    // An output that cannot be opened is a writing error, not the "Can't open file" used for the
    // input.
    const RunResult nodirectory = run({"-ps", "-n", packpath, "missing/out.ps"});
    EXPECT_EQ(nodirectory.status, 9);
    EXPECT_EQ(nodirectory.err, "Error while writing.\n");
}

// The whole run in-process, as tests and fuzzers call it.
int runinprocess(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "filmscan");
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // filmscanmain returns the exit status instead of ending the process, 0 or 9 in these tests.
    return filmscanmain(static_cast<int>(arguments.size()), argv.data());
}

TEST_F(Drivers, RepeatedRunsInOneProcess)
{
    // Every run starts from the program's initial state: the options of the
    // previous run are not seen as duplicates, its planes are not reused.
    const std::string first = directory + "/first.pgm";
    const std::string second = directory + "/second.pgm";
    EXPECT_EQ(runinprocess({"-1", "-pgm", "-n", packpath, first}), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runinprocess({"-pgm", "-x", packpath, second}), 9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "These Options are not allowed together.\n");
    EXPECT_EQ(runinprocess({"-2", "-ycc", "-n", packpath, second}), 0);
    EXPECT_EQ(parsepnm(readfile(second)).width, 384);
    // Repeating the first command gives identical bytes, so nothing of the -2 run carried over.
    EXPECT_EQ(runinprocess({"-1", "-pgm", "-n", packpath, second}), 0);
    EXPECT_EQ(readfile(second), readfile(first));
    // After every run both streams are closed and cleared.
    EXPECT_EQ(runinput.stream, nullptr);
    EXPECT_EQ(outputstream, nullptr);
}

// --------------------------------------------------------------- overview

int thumbluma(int index, int x, int y) { return 1 + (x + 2 * y + 37 * index) % 250; }

// An overview file naming `count` thumbnails of which `present` are stored.
// Thumbnail 0 has a black frame of two rows at the top when `frame` is set.
std::string overviewfile(int count, int present, const std::vector<unsigned char>& attributes,
                         bool frame = false)
{
    // One header sector; thumbnails follow from sector 5, 18 sectors apart, each a 192 by 128
    // stored picture of exactly 18 sectors.
    std::string file(sectorsize, '\0');
    // The named count is stored high byte first in bytes 10 and 11.
    file[10] = static_cast<char>(count >> 8);
    file[11] = static_cast<char>(count & 255);
    // One attribute byte per thumbnail from byte 12; unlisted thumbnails keep zero.
    for (std::size_t i = 0; i < attributes.size(); ++i)
        file[12 + i] = static_cast<char>(attributes[i]);
    // Only present thumbnails are stored, so the file ends after the last one even when count
    // names more.
    for (int i = 0; i < present; ++i)
        place(file, 5 + 18 * i,
              storedpicture(
                  192, 128,
                  [i, frame](int x, int y) {
                      // thumbluma gives 1 to 250, so the zero frame rows differ from every picture
                      // sample.
                      return frame && i == 0 && y < 2 ? 0 : thumbluma(i, x, y);
                  },
                  [i](int, int) { return 60 + i; }, [i](int, int) { return 90 + i; }));
    return file;
}

std::string thumbname(const std::string& base, int number)
{
    char digits[8];
    // Four zero-padded digits, as the program numbers its thumbnail files from 1.
    std::snprintf(digits, sizeof digits, "%04d", number);
    return base + digits;
}

TEST_F(Drivers, ThumbnailFilesFollowTheirAttributes)
{
    writefile(directory + "/overview.pcd", overviewfile(3, 3, {0x00, 0x01, 0x07}));
    // No orientation option, so each attribute byte decides: 0x00 keeps the picture, 0x01 turns it
    // counter-clockwise, 0x07 clockwise.
    const RunResult result = run({"-0", "-ycc", "overview.pcd", "thumb"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Thumbnails go only to numbered files; nothing reaches standard output.
    EXPECT_EQ(result.out, "");

    const Picture first = parsepnm(readfile(directory + "/thumb0001"));
    ASSERT_EQ(first.width, 192);
    ASSERT_EQ(first.height, 128);
    EXPECT_EQ(first.at(17, 33, 0), thumbluma(0, 17, 33));
    EXPECT_EQ(first.at(17, 33, 1), 60);
    EXPECT_EQ(first.at(17, 33, 2), 90);

    const Picture second = parsepnm(readfile(directory + "/thumb0002"));  // -l
    ASSERT_EQ(second.width, 128);
    ASSERT_EQ(second.height, 192);
    // Counter-clockwise, the first output row is the stored rightmost column, so (0, 0) is stored
    // (191, 0).
    EXPECT_EQ(second.at(0, 0), thumbluma(1, 191, 0));
    EXPECT_EQ(second.at(5, 9, 1), 61);

    const Picture third = parsepnm(readfile(directory + "/thumb0003"));  // -r
    ASSERT_EQ(third.width, 128);
    EXPECT_EQ(third.at(0, 0), thumbluma(2, 0, 127));
    // Only three thumbnails are named, so there is no fourth file.
    EXPECT_FALSE(fileexists(directory + "/thumb0004"));

    // An orientation option overrides every attribute byte.
    const RunResult turned = run({"-O", "-h", "-ycc", "overview.pcd", "turned"});
    ASSERT_EQ(turned.status, 0) << turned.err;
    for (int i = 1; i <= 3; ++i) {
        const Picture picture = parsepnm(readfile(directory + "/" + thumbname("turned", i)));
        ASSERT_EQ(picture.width, 192);
        // Turned twice, output (0, 0) is the stored bottom-right sample (191, 127).
        EXPECT_EQ(picture.at(0, 0), thumbluma(i - 1, 191, 127));
    }
}

TEST_F(Drivers, ThumbnailWalkStopsQuietlyAtTheEndOfTheFile)
{
    // Ten named but seven stored: the walk ends at the end of the data with status 0 and no
    // message.
    const std::string file = overviewfile(10, 7, {});
    writefile(directory + "/overview.pcd", file);
    for (const bool pipe : {false, true}) {
        const std::string base = pipe ? "piped" : "thumb";
        const RunResult result =
            pipe ? run({"-O", "-pgm", "-", base}, file) : run({"-O", "-pgm", "overview.pcd", base});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(parsepnm(readfile(directory + "/" + thumbname(base, i))).width, 192) << i;
        EXPECT_FALSE(fileexists(directory + "/" + thumbname(base, 8)));
    }
}

TEST_F(Drivers, EachThumbnailIsCroppedOnItsOwn)
{
    writefile(directory + "/overview.pcd", overviewfile(2, 2, {}, true));
    const RunResult result = run({"-O", "-crop", "-n", "-ycc", "overview.pcd", "thumb"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture framed = parsepnm(readfile(directory + "/thumb0001"));
    const Picture plain = parsepnm(readfile(directory + "/thumb0002"));
    // Thumbnail 0 loses its two black rows and starts at stored row 2, while thumbnail 1 keeps all
    // 128 rows, so cropping is decided per thumbnail.
    EXPECT_EQ(framed.height, 126);
    EXPECT_EQ(framed.at(0, 0), thumbluma(0, 0, 2));
    EXPECT_EQ(plain.height, 128);
    EXPECT_EQ(plain.at(0, 0), thumbluma(1, 0, 0));
}

TEST_F(Drivers, PostScriptThumbnailsAreClosedOneByOne)
{
    writefile(directory + "/overview.pcd", overviewfile(3, 3, {}));
    const RunResult result = run({"-O", "-epsg", "-n", "overview.pcd", "thumb"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string first = readfile(directory + "/thumb0001");
    EXPECT_GT(first.size(), 192u * 128u * 2u);
    // Equal sizes show every file was written out and ended the same way as the first.
    for (int i = 2; i <= 3; ++i)
        EXPECT_EQ(readfile(directory + "/" + thumbname("thumb", i)).size(), first.size());
}

TEST_F(Drivers, ThumbnailFileThatCannotBeCreated)
{
    writefile(directory + "/overview.pcd", overviewfile(3, 3, {}));
    // A directory under the second thumbnail's name makes that file impossible to create.
    ASSERT_EQ(mkdir((directory + "/thumb0002").c_str(), 0755), 0);
    const RunResult result = run({"-O", "-ppm", "overview.pcd", "thumb"});
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.err, "Error while writing.\n");
    // The first thumbnail is complete and the walk stops at the failure, so the third is never
    // written.
    EXPECT_EQ(parsepnm(readfile(directory + "/thumb0001")).width, 192);
    EXPECT_FALSE(fileexists(directory + "/thumb0003"));
}

TEST_F(Drivers, ThumbnailNamesOfAnyLength)
{
    writefile(directory + "/overview.pcd", overviewfile(1, 1, {}));
    // A 401-character relative base name plus four digits must work.
    const std::string base = std::string(200, 'n') + "/" + std::string(200, 'm');
    ASSERT_EQ(mkdir((directory + "/" + std::string(200, 'n')).c_str(), 0755), 0);
    const RunResult result = run({"-O", "-pgm", "overview.pcd", base});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fileexists(directory + "/" + base + "0001"));
}

TEST_F(Drivers, OverviewCountsThatCannotBeServed)
{
    // 2037 named is one more than the 2036 the message allows; both modes refuse before writing
    // anything.
    writefile(directory + "/overview.pcd", overviewfile(2037, 1, {}));
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-O"}, std::vector<std::string>{"-C", "4", "n"}}) {
        std::vector<std::string> arguments = mode;
        arguments.insert(arguments.end(), {"overview.pcd", "thumb"});
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 9);
        EXPECT_EQ(result.err,
                  "Overview file lists 2037 thumbnails, more than the 2036 it can hold.\n");
        EXPECT_FALSE(fileexists(directory + "/thumb0001"));
        EXPECT_FALSE(fileexists(directory + "/thumb"));
    }

    // No thumbnails: nothing to write in thumbnail mode, no sheet to make.
    writefile(directory + "/empty.pcd", overviewfile(0, 0, {}));
    const RunResult thumbnails = run({"-O", "empty.pcd", "thumb"});
    EXPECT_EQ(thumbnails.status, 0);
    EXPECT_FALSE(fileexists(directory + "/thumb0001"));
    // A contact sheet of zero thumbnails is an error, unlike the empty thumbnail walk above.
    const RunResult sheet = run({"-C", "3", "n", "empty.pcd", "sheet.ppm"});
    EXPECT_EQ(sheet.status, 9);
    EXPECT_EQ(sheet.err, "Overview file holds no thumbnails: no contact sheet written.\n");
    EXPECT_FALSE(fileexists(directory + "/sheet.ppm"));

    // An overview file shorter than its header sector.
    writefile(directory + "/short.pcd", std::string(100, '\0'));
    // 100 bytes, less than the header sector, is a reading error.
    const RunResult shortfile = run({"-O", "short.pcd", "thumb"});
    EXPECT_EQ(shortfile.status, 9);
    EXPECT_EQ(shortfile.err, "Error while reading.\n");
}

// Reads the contact sheet sample (x, y) in storage orientation back from the
// file written with -l.
int sheetsample(const Picture& output, int sheetwidth, int x, int y, int channel)
{
    // -l turns the sheet counter-clockwise, so sheet sample (x, y) sits in output column y and
    // output row sheetwidth-1-x.
    return output.at(y, sheetwidth - 1 - x, channel);
}

TEST_F(Drivers, ContactSheetLayout)
{
    writefile(directory + "/overview.pcd", overviewfile(12, 12, {}));
    // Five columns of 192 give 960, and 12 thumbnails fill three rows of 128, 384; turned
    // counter-clockwise the file is 384 wide and 960 high.
    const RunResult result = run({"-C", "5", "l", "-n", "-ycc", "overview.pcd", "sheet.ppm"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture sheet = parsepnm(readfile(directory + "/sheet.ppm"));
    ASSERT_EQ(sheet.width, 384);  // 960 x 384 written counter-clockwise
    ASSERT_EQ(sheet.height, 960);
    // Thumbnail 11 in row 2, column 1; the last three cells are background.
    EXPECT_EQ(sheetsample(sheet, 960, 192 + 10, 256 + 20, 0), thumbluma(11, 10, 20));
    EXPECT_EQ(sheetsample(sheet, 960, 192 + 10, 256 + 20, 1), 71);
    EXPECT_EQ(sheetsample(sheet, 960, 0, 0, 0), thumbluma(0, 0, 0));
    // x of 384, 500 and 959 at y 300 fall in row 2, columns 2 to 4, the three cells after
    // thumbnail 11, which hold only background.
    for (const int x : {384, 500, 959}) {
        EXPECT_EQ(sheetsample(sheet, 960, x, 300, 0), 128);
        EXPECT_EQ(sheetsample(sheet, 960, x, 300, 1), 156);
        EXPECT_EQ(sheetsample(sheet, 960, x, 300, 2), 137);
    }
}

TEST_F(Drivers, ContactSheetWithAutomaticCells)
{
    // Square cells; landscape thumbnails get 32 rows of background above and
    // below, portrait ones 32 columns left and right. Only 5 of the 8 named
    // thumbnails are present: the sheet is written all the same.
    writefile(directory + "/overview.pcd", overviewfile(8, 5, {0x00, 0x03}));
    // Three square 192-pixel cells per row and eight named thumbnails make three rows, 576 by 576,
    // written to standard output as no name is given.
    const RunResult result = run({"-C", "3", "n", "-ycc", "overview.pcd"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture sheet = parsepnm(result.out);
    ASSERT_EQ(sheet.width, 576);
    ASSERT_EQ(sheet.height, 576);
    // (192-128)/2 = 32: row 31 is background, thumbnail rows 0 to 127 sit at 32 to 159, and 160 is
    // background again.
    EXPECT_EQ(sheet.at(50, 31), 128);
    EXPECT_EQ(sheet.at(50, 32), thumbluma(0, 50, 0));
    EXPECT_EQ(sheet.at(50, 32 + 127), thumbluma(0, 50, 127));
    EXPECT_EQ(sheet.at(50, 32 + 128), 128);
    // Thumbnail 1, turned clockwise, in cell (1, 0).
    EXPECT_EQ(sheet.at(192 + 31, 10), 128);
    EXPECT_EQ(sheet.at(192 + 32, 0), thumbluma(1, 0, 127));
    EXPECT_EQ(sheet.at(192 + 32 + 127, 0), thumbluma(1, 0, 0));
    EXPECT_EQ(sheet.at(192 + 32 + 128, 0), 128);
    // Cells 5 to 8 stay background.
    EXPECT_EQ(sheet.at(2 * 192 + 100, 192 + 100), 128);
    EXPECT_EQ(sheet.at(100, 2 * 192 + 100, 2), 137);

    // -pgm writes a one-channel sheet; turning twice keeps the square 576 by 576 size.
    const RunResult grey = run({"-C", "3", "h", "-pgm", "overview.pcd", "sheet.pgm"});
    ASSERT_EQ(grey.status, 0) << grey.err;
    const Picture greysheet = parsepnm(readfile(directory + "/sheet.pgm"));
    EXPECT_EQ(greysheet.channels, 1);
    EXPECT_EQ(greysheet.width, 576);
}

}  // namespace

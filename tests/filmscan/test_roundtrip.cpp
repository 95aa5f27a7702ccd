// Round trips through the built filmscan: image packs made by the synthetic
// writer are decoded with -ycc, and the YCC samples must be those the writer
// derived from its own pictures: the stored pictures, and above Base the
// truth wherever its residuals fit.
#include "pcdwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pcdwriter;

namespace {

// Round-trip tests that run the built filmscan on synthetic image packs from makepack and compare
// its -ycc PPM output with expectedpicture or expectedcut, which are built from the same Pack.
// packs() builds one shared pack of each kind on first use and writes both to a temporary folder,
// so tests can read them by path or pipe the same bytes through text() to standard input. Tests
// that need other header options or damage build their own pack and pass it on standard input.
// decoded() turns the output into a YccPicture, and comparepictures returns an empty string when
// two pictures match.
std::string text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Packs written once for the whole program.
struct Packs {
    // Members are initialised in declaration order, so directory must come before the two paths
    // and truth16 before pack16; moving a member above what it uses would read an empty or unbuilt
    // value.
    std::string directory = tempdir();
    YccPicture truth16 = drawpicture(Level::SixteenBase);
    Pack pack16 = makepack(truth16);
    std::string path16 = directory + "/pack16.pcd";
    Pack pack4 = makepack(drawpicture(Level::FourBase, 2));
    std::string path4 = directory + "/pack4.pcd";

    // The files are written in the constructor, so any test that reads path16 or path4 after
    // calling packs() finds them on disk.
    Packs()
    {
        writebytes(path16, pack16.bytes);
        writebytes(path4, pack4.bytes);
    }
};

const Packs& packs()
{
    // A function-local static is built on the first call to packs() and then shared by every test
    // in the program.
    static const Packs instance;
    return instance;
}

YccPicture decoded(const RunResult& run)
{
    YccPicture picture;
    // EXPECT is used because gtest's ASSERT only works in void functions; on a parse failure the
    // picture comes back empty, the following comparison fails too, and this message shows the
    // program's stderr.
    EXPECT_TRUE(parseppm(run.out, picture)) << "not a PPM; stderr: " << run.err;
    return picture;
}

// --- Stored pictures and residual resolutions ------------------------------------

struct LevelCase {
    // The resolution flag handed to filmscan, such as "-3".
    const char* option;
    Level level;
    // When true, "-x" is added to the command line and expectedpicture is told the picture was
    // read with overskip.
    bool overskip;
};

TEST(RoundTrip, EveryResolutionOfAPackDecodesToTheWritersPicture)
{
    const LevelCase cases[] = {
        {"-1", Level::Base16, false},      {"-2", Level::Base4, false},
        {"-3", Level::Base, false},        {"-4", Level::FourBase, false},
        {"-5", Level::SixteenBase, false}, {"-1", Level::Base16, true},
        {"-2", Level::Base4, true},        {"-3", Level::Base, true},
        {"-4", Level::FourBase, true},
    };
    for (const LevelCase& c : cases) {
        std::vector<std::string> argv{"filmscan", "-ycc", "-n", c.option, packs().path16};
        // "-x" goes right after the program name, giving for example {"filmscan", "-x", "-ycc",
        // "-n", "-1", path16}.
        if (c.overskip)
            argv.insert(argv.begin() + 1, "-x");
        const RunResult run = runprogram(argv);
        ASSERT_EQ(run.status, 0) << c.option << " " << run.err;
        EXPECT_EQ(run.err, "");
        // The rectangle is the whole picture of that level, from (0, 0) and at its full width and
        // height.
        const YccPicture expected = expectedpicture(
            packs().pack16, c.level, {0, 0, levelwidth(c.level), levelheight(c.level)}, c.overskip);
        EXPECT_EQ(comparepictures(decoded(run), expected), "")
            << c.option << (c.overskip ? " -x" : "");
    }
}

TEST(RoundTrip, SixteenBaseFromStandardInputIsTheTruthWhereResidualsFit)
{
    // "-" makes filmscan read standard input, and the pack bytes are passed as that input.
    const RunResult run =
        runprogram({"filmscan", "-ycc", "-n", "-5", "-"}, text(packs().pack16.bytes));
    ASSERT_EQ(run.status, 0) << run.err;
    const YccPicture picture = decoded(run);
    EXPECT_EQ(comparepictures(picture, expectedpicture(packs().pack16, Level::SixteenBase)), "");
    // Only the samples whose residuals were clamped differ from the drawn picture.
    std::uint64_t differences = 0;
    // Counts the luma samples that differ from the drawn truth. The count must equal the first
    // entry of clamped16, and it must be non-zero so that clamping really happens in this picture.
    for (std::size_t i = 0; i < picture.luma.samples.size(); ++i)
        differences += picture.luma.samples[i] != packs().truth16.luma.samples[i];
    EXPECT_EQ(differences, packs().pack16.clamped16[0]);
    EXPECT_GT(differences, 0u);
}

TEST(RoundTrip, FourBasePackFromAFileAndFromStandardInput)
{
    const YccPicture expected = expectedpicture(packs().pack4, Level::FourBase);
    // A file and standard input must give the same picture.
    for (bool fromstdin : {false, true}) {
        const RunResult run =
            fromstdin ? runprogram({"filmscan", "-ycc", "-n", "-4", "-"}, text(packs().pack4.bytes))
                      : runprogram({"filmscan", "-ycc", "-n", "-4", packs().path4});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(comparepictures(decoded(run), expected), "") << (fromstdin ? "stdin" : "file");
    }
}

TEST(RoundTrip, OverskipFindsTheSixteenBaseSectionByScanning)
{
    // Sector 387 points into the 4Base data; the 16Base section is the first
    // sector after it that starts with more than 30 bytes 0xFF.
    PackOptions options;
    // With this option the pack's pointer lands in the 4Base data, as the comment above says, so
    // the 16Base section can only be found by scanning.
    options.pointerbefore = 3;
    const Pack pack = makepack(drawpicture(Level::SixteenBase, 4), options);
    const RunResult run = runprogram({"filmscan", "-ycc", "-n", "-x", "-3", "-"}, text(pack.bytes));
    ASSERT_EQ(run.status, 0) << run.err;
    // The expected picture is the whole 768 x 512 Base level, with overskip set.
    EXPECT_EQ(
        comparepictures(decoded(run), expectedpicture(pack, Level::Base, {0, 0, 768, 512}, true)),
        "");
}

TEST(RoundTrip, DifferentialPicturesShowOnlyTheResiduals)
{
    struct Case {
        const char* option;
        Level level;
    };
    for (const Case& c : {Case{"-4", Level::FourBase}, Case{"-5", Level::SixteenBase}}) {
        const RunResult run =
            runprogram({"filmscan", "-ycc", "-n", "-d", c.option, packs().path16});
        ASSERT_EQ(run.status, 0) << run.err;
        // The last argument asks expectedpicture for the differential form that -d outputs.
        const YccPicture expected =
            expectedpicture(packs().pack16, c.level,
                            {0, 0, levelwidth(c.level), levelheight(c.level)}, false, true);
        EXPECT_EQ(comparepictures(decoded(run), expected), "") << c.option;
    }
}

struct CutCase {
    const char* option;
    Level level;
    // The fields follow the order of the two -S arguments: column and width, then row and height.
    int x, width, y, height;
};

TEST(RoundTrip, SubrectanglesAtUnalignedBounds)
{
    // Start points and sizes are unaligned. The 4Base case ends at 1203 + 333 = 1536 and 1 + 1023
    // = 1024, and the last case ends at 2900 + 172 = 3072 and 1950 + 98 = 2048.
    const CutCase cases[] = {
        {"-1", Level::Base16, 3, 50, 7, 21},
        {"-3", Level::Base, 101, 50, 250, 131},
        {"-4", Level::FourBase, 1203, 333, 1, 1023},
        {"-5", Level::SixteenBase, 1001, 517, 13, 301},
        {"-5", Level::SixteenBase, 2900, 172, 1950, 98},  // to the bottom right corner
    };
    for (const CutCase& c : cases) {
        // -S takes "x+width" and "y+height", for example "101+50" and "250+131".
        const std::string h = std::to_string(c.x) + "+" + std::to_string(c.width);
        const std::string v = std::to_string(c.y) + "+" + std::to_string(c.height);
        const RunResult run =
            runprogram({"filmscan", "-ycc", "-n", c.option, "-S", h, v, packs().path16});
        ASSERT_EQ(run.status, 0) << c.option << " " << run.err;
        const YccPicture expected =
            expectedcut(packs().pack16, c.level, c.x, c.width, c.y, c.height);
        EXPECT_EQ(comparepictures(decoded(run), expected), "")
            << c.option << " -S " << h << " " << v;
    }
}

TEST(RoundTrip, HeaderOrientationTurnsThePicture)
{
    PackOptions options;
    options.orientation = 0xFD;  // low bits 1: counter-clockwise
    const Pack pack = makepack(drawpicture(Level::Base), options);
    // -1 asks for the 192 x 128 Base16 picture; turned, it comes out 128 wide and 192 tall.
    const RunResult run = runprogram({"filmscan", "-ycc", "-1", "-"}, text(pack.bytes));
    ASSERT_EQ(run.status, 0) << run.err;
    const YccPicture picture = decoded(run);
    ASSERT_EQ(picture.luma.width, 128);
    ASSERT_EQ(picture.luma.height, 192);
    // Output (j, i) is stored (191 - i, j).
    for (int i : {0, 77, 191})
        for (int j : {0, 5, 127})
            EXPECT_EQ(picture.luma.at(j, i), pack.base16.luma.at(191 - i, j)) << j << "," << i;
}

TEST(RoundTrip, HeaderFieldsArePrintedUpToTheirFirstZero)
{
    PackOptions options;
    // The third id is 68 bytes long and the fifth is empty. In the expected text each value is
    // followed by one space, so the empty fifth id prints as "Id5:" and two spaces.
    options.ids = {"PCD_IPI", "synthetic", std::string(68, 'c'), "lumora", ""};
    const Pack pack = makepack(drawpicture(Level::Base), options);
    // -i prints the header ids on standard error.
    const RunResult run = runprogram({"filmscan", "-ycc", "-i", "-n", "-1", "-"}, text(pack.bytes));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "Id1: PCD_IPI \nId2: synthetic \nId3: " + std::string(68, 'c') +
                           " \nId4: lumora \nId5:  \n");
}

// --- Damage and truncation ---------------------------------------------------------

struct DamageCase {
    Damage kind;
    Level section;
    // The channel of the section that is damaged.
    int channel;
    // The row of that channel where the damage is placed.
    int row;
    const char* option;
};

TEST(RoundTrip, DamagedSequencesFailOrAreRepaired)
{
    const DamageCase cases[] = {
        {Damage::MissingSync, Level::FourBase, 0, 300, "-4"},
        {Damage::Undecodable, Level::FourBase, 0, 12, "-4"},
        {Damage::WrongLength, Level::FourBase, 0, 1000, "-4"},
        {Damage::TagOne, Level::FourBase, 0, 512, "-4"},
        {Damage::LineNumber, Level::FourBase, 0, 7, "-4"},
        {Damage::NoStartSync, Level::FourBase, 0, 0, "-4"},
        {Damage::Undecodable, Level::SixteenBase, 0, 2000, "-5"},
        {Damage::MissingSync, Level::SixteenBase, 1, 600, "-5"},
        {Damage::LineNumber, Level::SixteenBase, 2, 3, "-5"},
    };
    for (const DamageCase& c : cases) {
        PackOptions options;
        // Damage is placed only in the section being read, so the requested resolution meets it.
        options.damage = {c.kind, c.section, c.channel, c.row, 700};
        const Pack pack = makepack(drawpicture(c.section, 3), options);
        const std::string input = text(pack.bytes);
        const Level level = c.section;

        const RunResult failing = runprogram({"filmscan", "-ycc", "-n", c.option, "-"}, input);
        // Without -rep every damage kind must end with status 9, print exactly the pack's
        // damagefailure text and write nothing on standard output.
        EXPECT_EQ(failing.status, 9) << pack.damagefailure;
        EXPECT_EQ(failing.err, pack.damagefailure);
        EXPECT_EQ(failing.out, "");

        const RunResult repaired =
            runprogram({"filmscan", "-ycc", "-n", "-rep", c.option, "-"}, input);
        ASSERT_EQ(repaired.status, 0) << repaired.err;
        EXPECT_EQ(repaired.err, pack.damagemessages);
        EXPECT_EQ(comparepictures(decoded(repaired), expectedpicture(pack, level)), "")
            << pack.damagemessages;
    }
}

TEST(RoundTrip, TruncatedPacksAreReadErrors)
{
    const Pack& pack = packs().pack16;
    // s is the byte offset where the 16Base section starts: sixteenbasestart sectors of sectorsize
    // bytes each.
    const std::size_t s = std::size_t(pack.sixteenbasestart) * sectorsize;
    // The cuts range from empty input up to one byte short of the whole pack. They fall inside the
    // early sectors, around s, in the 16Base section, and halfway through it at (s + size) / 2.
    const std::size_t cuts[] = {0,
                                100,
                                2048 + 1537,
                                4 * 2048 + 5,
                                96 * 2048 + 300000,
                                388 * 2048 + 10,
                                389 * 2048 + 77777,
                                s - 1,
                                s + 12 * 2048 + 100,
                                s + 14 * 2048 + 1,
                                (s + pack.bytes.size()) / 2,
                                pack.bytes.size() - 1};
    for (std::size_t cut : cuts) {
        const std::string input(pack.bytes.begin(), pack.bytes.begin() + std::ptrdiff_t(cut));
        const std::string path = packs().directory + "/cut.pcd";
        // Every cut overwrites the same cut.pcd, which is then read once by path and once from
        // standard input.
        writefile(path, input);
        for (bool fromstdin : {false, true}) {
            const RunResult run = fromstdin ? runprogram({"filmscan", "-ycc", "-5", "-"}, input)
                                            : runprogram({"filmscan", "-ycc", "-5", path});
            // Every cut, by either route, must give status 9, "Error while reading." and no
            // output.
            EXPECT_EQ(run.status, 9) << cut;
            EXPECT_EQ(run.err, "Error while reading.\n") << cut;
            EXPECT_EQ(run.out, "") << cut;
        }
    }
}

}  // namespace

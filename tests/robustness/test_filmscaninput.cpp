// filmscan on hostile input: image packs cut at every structural boundary,
// subrectangle bounds too large for any integer, an overview that claims
// 65535 thumbnails, 64Base information files with huge offsets or cut short,
// and inputs longer than 2 GiB. Every run either fails with a message and
// status 9 or gives the right picture.
#include "robustness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Pack offsets are counted in sectors of 2048 bytes, so sector n starts at byte n * 2048.
constexpr std::size_t sector = 2048;

// Reads two bytes big-endian. The unsigned char casts keep bytes of 0x80 and above from
// sign-extending; for example 0x01 0x80 gives 384.
unsigned big16(const std::string& bytes, std::size_t at)
{
    return unsigned(static_cast<unsigned char>(bytes[at])) << 8 |
           static_cast<unsigned char>(bytes[at + 1]);
}

// The first two bytes form the high half and the next two the low half.
std::uint32_t big32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t(big16(bytes, at)) << 16 | big16(bytes, at + 2);
}

// Writes the low 16 bits big-endian; the char conversions drop anything above them.
void putbig16(std::string& bytes, std::size_t at, unsigned value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

// The high half goes first at `at` and the low half at at + 2, the reverse of big32.
void putbig32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    putbig16(bytes, at, value >> 16);
    putbig16(bytes, at + 2, value & 0xFFFF);
}

// The exact standard error that filmscan must print when it refuses damaged or short data.
const char readerror[] = "Error while reading.\n";

// The synthetic writer's packs, made once for the whole program.
class FilmscanInput : public ::testing::Test {
protected:
    // Makes a 16Base pack, kept in memory so each test can cut or patch copies, and a
    // two-thumbnail overview that the tests reread from disk.
    static void SetUpTestSuite()
    {
        dir = new std::string(tempdir());
        ASSERT_EQ(runprogram({"pcdmake", "--size", "16base", *dir + "/pack.pcd"}).status, 0);
        pack = new std::string(readfile(*dir + "/pack.pcd"));
        ASSERT_EQ(runprogram({"pcdmake", "--overview", "2", *dir + "/overview.pcd"}).status, 0);
    }
    static void TearDownTestSuite()
    {
        delete pack;
        delete dir;
    }
    // First sector of the pack's 16Base section, from the pointer at sector 387.
    static std::size_t sixteenbase() { return 385 + big16(*pack, 387 * sector + 510); }

    // The shared fixture directory; each test writes its own file names inside it.
    static std::string* dir;
    // The whole pack as read back; the tests only take copies of it or substrings of it.
    static std::string* pack;
};

std::string* FilmscanInput::dir = nullptr;
std::string* FilmscanInput::pack = nullptr;

TEST_F(FilmscanInput, PackCutAtEveryStructuralBoundary)
{
    // For example, a pointer value of 10 would put the 16Base section at sector 395.
    const std::size_t s = sixteenbase();
    // Lengths in increasing order through the pack's layout; each must be shorter than the whole
    // pack, which the ASSERT_LT checks.
    const struct {
        const char* where;
        std::size_t length;
    } cuts[] = {
        {"empty file", 0},
        {"inside the header sector", 4095},
        {"after the header sector", 4096},
        {"inside the Base picture", 96 * sector + 1000},
        {"before the 4Base section", 384 * sector},
        {"inside the 4Base table", 388 * sector + 100},
        {"before the 4Base residuals", 389 * sector},
        {"inside the 4Base residuals", 390 * sector},
        {"at the 16Base section", s * sector},
        {"inside the 16Base tables", (s + 12) * sector + 10},
        {"before the 16Base residuals", (s + 14) * sector},
        {"inside the 16Base residuals", (s + 15) * sector + 7},
    };
    const std::string cutpath = *dir + "/cut.pcd";
    const std::string output = *dir + "/cut.pgm";
    // A 64 by 64 region of the largest picture as PGM; the cut file and the output path are
    // appended per run.
    const std::vector<std::string> command = {"filmscan", "-5", "-pgm", "-S", "0+64", "0+64"};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.where);
        ASSERT_LT(cut.length, pack->size());
        // The same cut.pcd is overwritten each iteration.
        writefile(cutpath, pack->substr(0, cut.length));

        std::vector<std::string> argv = command;
        argv.insert(argv.end(), {cutpath, output});
        const RunResult strict = runprogram(argv);
        EXPECT_TRUE(refused(strict));
        EXPECT_EQ(strict.status, 9);
        EXPECT_EQ(strict.err, readerror);

        // The same from standard input, which skips by reading.
        std::vector<std::string> piped = command;
        // "-" makes filmscan read the cut bytes from the pipe that runprogram feeds.
        piped.insert(piped.end(), {"-", output});
        const RunResult fromstdin = runprogram(piped, pack->substr(0, cut.length));
        EXPECT_TRUE(refused(fromstdin));
        EXPECT_EQ(fromstdin.status, 9);
        EXPECT_EQ(fromstdin.err, readerror);

        // Repair mode steps over a sequence cut short, but nothing else.
        argv.insert(argv.begin() + 1, "-rep");
        // Removes the previous output, so a file left by an earlier iteration cannot pass the
        // header check below.
        std::filesystem::remove(output);
        const RunResult repair = runprogram(argv);
        // Only the last two cuts, at or inside the 16Base residuals, reach this branch. There
        // repair must succeed, print "Read error", and still write a 64 by 64 PGM. Every shorter
        // cut is refused, possibly after other lines, so only the ending is checked.
        if (cut.length >= (s + 14) * sector) {
            EXPECT_TRUE(succeeded(repair));
            EXPECT_NE(repair.err.find("Read error\n"), std::string::npos) << repair.err;
            EXPECT_EQ(readfile(output).substr(0, 13), "P5\n64 64\n255\n");
        } else {
            EXPECT_TRUE(refused(repair));
            EXPECT_EQ(repair.status, 9);
            EXPECT_TRUE(repair.err.ends_with(readerror)) << repair.err;
        }
    }
    // The whole pack, for contrast.
    std::vector<std::string> argv = command;
    // The uncut pack with the same command must succeed, which shows the refusals come from the
    // cuts.
    argv.insert(argv.end(), {*dir + "/pack.pcd", output});
    EXPECT_TRUE(succeeded(runprogram(argv)));
}

TEST_F(FilmscanInput, SubrectangleBoundsBeyondEveryInteger)
{
    const std::string packpath = *dir + "/pack.pcd";
    const struct {
        const char* horizontal;
        const char* vertical;
    } bounds[] = {
        {"1234567890123456789012345678901234567890+5", "0+5"},
        {"0+1234567890123456789012345678901234567890", "0+5"},
        {"0-1234567890123456789012345678901234567890", "0+5"},
        {"0+5",
         "1234567890123456789012345678901234567890-1234567890123456789012345678901234567891"},
        // 2^32 + 10: a scan that wraps would take it for 10.
        {"0+4294967306", "0+5"},
        {"4294967296+5", "0+5"},
        {"0+5", "0+18446744073709551626"},
    };
    // Each pair must fail with exactly the subrectangle message. 4294967296 is 2^32 and
    // 18446744073709551626 is 2^64 + 10.
    for (const auto& bound : bounds) {
        SCOPED_TRACE(std::string(bound.horizontal) + " " + bound.vertical);
        const RunResult run = runprogram(
            {"filmscan", "-3", "-S", bound.horizontal, bound.vertical, packpath, "/dev/null"});
        EXPECT_TRUE(refused(run));
        EXPECT_EQ(run.status, 9);
        EXPECT_EQ(run.err, "Error in Subrectangle Parameters\n");
    }
    // A fraction may have as many digits as it likes.
    const RunResult fraction =
        runprogram({"filmscan", "-3", "-pgm", "-S",
                    "0.1234567890123456789012345678901234567890+0.5", "0+4", packpath});
    // No output path is given, so the picture is read from captured standard output.
    EXPECT_TRUE(succeeded(fraction));
    EXPECT_EQ(fraction.out.substr(0, 13), "P5\n384 4\n255\n");
}

// An overview of two thumbnails (sectors 5 and 23, 18 sectors each) cut
// short: without its header sector it is refused; after that the walk ends
// quietly at the first thumbnail that is not complete.
TEST_F(FilmscanInput, OverviewCutAtEveryStructuralBoundary)
{
    // The overview is reread here because the fixture keeps only the pack in memory.
    const std::string overview = readfile(*dir + "/overview.pcd");
    const struct {
        const char* where;
        std::size_t length;
        int thumbnails;  // files written, or -1 for a refusal
    } cuts[] = {
        {"empty file", 0, -1},
        {"inside the header sector", 2047, -1},
        {"after the header sector", 2048, 0},
        {"inside the first thumbnail", 5 * sector + 100, 0},
        {"after the first thumbnail", 23 * sector, 1},
        {"one byte short of the second", 41 * sector - 1, 1},
        {"whole", 41 * sector, 2},
    };
    const std::string path = *dir + "/cut-overview.pcd";
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.where);
        ASSERT_LE(cut.length, overview.size());
        writefile(path, overview.substr(0, cut.length));
        // A fresh directory per cut, so thumbnails from an earlier cut cannot count.
        const std::string thumbs = tempdir();
        // Colour output: a monochrome run skips the chroma rows by seeking.
        const RunResult thumbnails = runprogram({"filmscan", "-0", path, thumbs + "/t"});
        // The contact sheet goes to standard output, so its header is checked from run.out.
        const RunResult sheet = runprogram({"filmscan", "-C", "2", "n", path});
        if (cut.thumbnails < 0) {
            // Both runs must refuse in the same way when the header sector is incomplete.
            for (const RunResult& run : {thumbnails, sheet}) {
                EXPECT_TRUE(refused(run));
                EXPECT_EQ(run.status, 9);
                EXPECT_EQ(run.err, readerror);
            }
            continue;
        }
        EXPECT_TRUE(succeeded(thumbnails));
        // For example, with one thumbnail t0001 must exist and t0002 must not.
        for (int i = 1; i <= 2; ++i)
            EXPECT_EQ(fileexists(thumbs + "/t000" + std::to_string(i)), i <= cut.thumbnails) << i;
        EXPECT_TRUE(succeeded(sheet));
        // The sheet keeps the same size whether zero, one or two thumbnails were read.
        EXPECT_EQ(sheet.out.substr(0, 15), "P6\n384 192\n255\n");
    }
}

// Page sizes, resolutions and factors at the edges of the doubles: each run
// writes its PostScript or refuses the parameters, nothing else.
TEST_F(FilmscanInput, ExtremePrintingParameters)
{
    // Each run either writes PostScript to captured standard output or refuses with exactly the
    // printing-parameter message. The test does not fix which outcome a given set of values takes.
    const std::string packpath = *dir + "/pack.pcd";
    const std::vector<std::vector<std::string>> parameters = {
        {"-psd", "-dpi", "1e300"},
        {"-psd", "-dpi", "1e-300"},
        {"-psd", "-dpi", "inf"},
        {"-epsd", "-pw", "1e-300"},
        {"-psd", "-pw", "1e300", "-dpi", "1e300"},
        {"-epsd", "-fak", "1000", "-ph", "1e300"},
        {"-psd", "-fak", "1e-300"},
        {"-psd", "-ph", "-1"},
        {"-eps", "-pw", "0"},
        {"-ps", "-pw", "nan"},
        {"-psg", "-ph", "1e400"},
        {"-ps", "-pl", "1e308", "-pb", "-1e308"},
    };
    // Builds "filmscan -1 <options> <pack>", with no output path.
    for (const std::vector<std::string>& options : parameters) {
        std::vector<std::string> argv = {"filmscan", "-1"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(packpath);
        std::string text;
        for (const std::string& word : options)
            text += word + " ";
        SCOPED_TRACE(text);
        const RunResult run = runprogram(argv);
        if (run.status == 0) {
            EXPECT_TRUE(succeeded(run));
            EXPECT_EQ(run.out.substr(0, 10), "%!PS-Adobe");
        } else {
            EXPECT_TRUE(refused(run));
            EXPECT_EQ(run.status, 9);
            EXPECT_EQ(run.err, "Bad printing parameters\n");
        }
    }
}

// Printing values the dithered writers refuse are found before the output
// file is created: an existing file keeps its contents.
TEST_F(FilmscanInput, RefusedPrintingValuesLeaveAnExistingOutputUntouched)
{
    // Each case puts a file under the name the run would write, then checks that a refused run
    // leaves it byte for byte.
    const std::string packpath = *dir + "/pack.pcd";
    const std::string overviewpath = *dir + "/overview.pcd";
    const struct {
        std::vector<std::string> options;
        const char* input;
        const char* written;  // the output file the run would write
    } cases[] = {
        {{"-1", "-psd", "-fak", "0.004"}, "pack", "keep.ps"},
        {{"-1", "-epsd", "-fak", "0.004"}, "pack", "keep.ps"},
        {{"-1", "-psd", "-fak", "1e-300"}, "pack", "keep.ps"},
        {{"-3", "-epsd", "-pw", "1", "-dpi", "1"}, "pack", "keep.ps"},
        {{"-0", "-psd", "-fak", "0.004"}, "overview", "th0001"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& word : c.options)
            text += word + " ";
        SCOPED_TRACE(text);
        // A fresh directory per case keeps each case's existing file separate.
        const std::string outputs = tempdir();
        const std::string existing = outputs + "/" + c.written;
        writefile(existing, "the user's file\n");
        std::vector<std::string> argv = {"filmscan"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // A pack run is given the existing file as its output. An overview run is given the prefix
        // "th", from which it would name the thumbnail th0001, the file placed there.
        argv.push_back(std::string(c.input) == "pack" ? packpath : overviewpath);
        argv.push_back(std::string(c.input) == "pack" ? existing : outputs + "/th");
        const RunResult run = runprogram(argv);
        EXPECT_TRUE(refused(run));
        EXPECT_EQ(run.status, 9);
        EXPECT_EQ(run.err, "Bad printing parameters\n");
        // Unchanged contents show the file was neither truncated nor written before the refusal.
        EXPECT_EQ(readfile(existing), "the user's file\n");
    }
}

// A section pointer that points behind what has been read is damaged data,
// reported like unreadable data, from a file and from standard input.
TEST_F(FilmscanInput, SectionPointerBackwardsIsAReadError)
{
    const std::size_t s = sixteenbase();
    std::string pointerzero = *pack;
    // These are the two bytes that sixteenbase() reads, so the pointer becomes 0.
    pointerzero[387 * sector + 510] = 0;
    pointerzero[387 * sector + 511] = 0;
    std::string chromazero = *pack;  // the 16Base chroma residuals at the section's start
    // The two bytes at offset 2 of sector s + 10 are zeroed.
    chromazero[(s + 10) * sector + 2] = 0;
    chromazero[(s + 10) * sector + 3] = 0;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"16Base pointer zero", pointerzero},
        {"chroma offset zero", chromazero},
        {"800000 zero bytes", std::string(800000, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *dir + "/back.pcd";
        writefile(path, c.bytes);
        // Each damaged file is tried both as a named file and through standard input, which must
        // give the same message.
        for (const bool fromstdin : {false, true}) {
            const RunResult run =
                fromstdin ? runprogram({"filmscan", "-3", "-x", "-"}, c.bytes)
                          : runprogram({"filmscan", "-3", "-x", path, *dir + "/back.ppm"});
            EXPECT_TRUE(refused(run)) << fromstdin;
            EXPECT_EQ(run.status, 9);
            EXPECT_EQ(run.err, readerror) << fromstdin;
        }
    }
}

// An allocation that fails ends with the reporter's message and status 9,
// never a signal: 40 MB of address space start the program but do not hold
// the 72 MiB of 64Base planes. The limit cannot work under the sanitizer,
// which reserves its shadow memory up front.
TEST_F(FilmscanInput, OutOfMemoryIsReportedNotASignal)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "address space limits do not apply under the sanitizer";
#else
    // ulimit -v counts KiB, so this is about 40 MB of address space. exec keeps the status the
    // program's own, and $0 is the program path passed next.
    const std::string command = "ulimit -v 40000; exec \"$0\" \"$@\" >/dev/null";
    const RunResult run =
        runprogram({"/bin/sh", "-c", command, programpath("filmscan"), "-6", *dir + "/pack.pcd"});
    EXPECT_TRUE(refused(run));
    EXPECT_EQ(run.status, 9);
    // The whole of standard error must be the allocation message, so a partial picture or a second
    // message fails the test.
    EXPECT_EQ(run.err, "Not enough memory !\n");
#endif
}

TEST_F(FilmscanInput, OverviewClaimingMoreThumbnailsThanItsHeaderHolds)
{
    // The two bytes at offset 10 are set to 65535, the count the test name refers to; the rest of
    // the overview is unchanged.
    std::string overview = readfile(*dir + "/overview.pcd");
    putbig16(overview, 10, 65535);
    const std::string path = *dir + "/huge-count.pcd";
    writefile(path, overview);
    const std::string thumbs = *dir + "/thumbs";
    // The thumbnail runs need an existing directory for their prefix "t".
    std::filesystem::create_directories(thumbs);
    const std::vector<std::vector<std::string>> runs = {
        {"filmscan", "-0", path, thumbs + "/t"},
        {"filmscan", "-0", "-pgm", "-r", path, thumbs + "/t"},
        {"filmscan", "-C", "1", "n", path, "/dev/null"},
        {"filmscan", "-C", "100", "h", "-epsg", path, "/dev/null"},
    };
    // Each run, whether thumbnails, PGM thumbnails, a sheet or EPS, must refuse with status 9; the
    // message is not fixed.
    for (const std::vector<std::string>& argv : runs) {
        // argv[1] and argv[2] name the run, for example "-C 1".
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        const RunResult run = runprogram(argv);
        EXPECT_TRUE(refused(run));
        EXPECT_EQ(run.status, 9);
    }
}

// A 64Base directory next to the pack: <dir>/images/img0001.pcd and
// <dir>/ipe/img0001/64base.
class ExtensionInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // pcdmake writes the pack under images; the readfile of infopath() below relies on it
        // having also written the extension files under ipe.
        dir = new std::string(tempdir());
        std::filesystem::create_directories(*dir + "/images");
        ASSERT_EQ(runprogram({"pcdmake", "--size", "64base", *dir + "/images/img0001.pcd"}).status,
                  0);
        // Every test patches or cuts copies of this original information file.
        info = new std::string(readfile(infopath()));
    }
    static void TearDownTestSuite()
    {
        delete info;
        delete dir;
    }
    // The information file that each run64base call overwrites.
    static std::string infopath() { return *dir + "/ipe/img0001/64base/info.ic"; }
    // A small region at the top, so that each run reads little.
    static RunResult run64base(const std::string& infofile)
    {
        // The file is replaced on every call, so a test always runs on the bytes it passes in;
        // out.pgm is removed so a stale picture cannot pass.
        writefile(infopath(), infofile);
        std::filesystem::remove(*dir + "/out.pgm");
        return runprogram({"filmscan", "-6", "-pgm", "-S", "0+32", "0+32",
                           *dir + "/images/img0001.pcd", *dir + "/out.pgm"});
    }
    static std::string* dir;
    static std::string* info;
};

std::string* ExtensionInput::dir = nullptr;
std::string* ExtensionInput::info = nullptr;

TEST_F(ExtensionInput, InformationFileWithHugeOffsetsAndCounts)
{
    // Offsets read from the unpatched file; the bytes at 44 and 48 hold the channel and file list
    // positions that later patches overwrite.
    const std::size_t channels = big32(*info, 44);
    const std::size_t files = big32(*info, 48);
    const std::size_t rowtable = big32(*info, channels + 2 + 14);
    // The untouched file must give a picture, so each refusal below comes from its patch.
    ASSERT_TRUE(succeeded(run64base(*info)));

    struct Patch {
        const char* what;
        std::size_t at;
        int size;  // 2 or 4 bytes, big-endian
        std::uint32_t value;
    };
    const Patch patches[] = {
        {"channel list offset", 44, 4, 0xFFFFFFF0u},
        {"file list offset", 48, 4, 0xFFFFFFFFu},
        {"Huffman table block offset", 56, 4, 0x7FFFFFFFu},
        {"channel count", channels, 2, 65535},
        {"file count", files, 2, 65535},
        {"luma row table offset", channels + 2 + 14, 4, 0xFFFFFFF0u},
        {"file index of the first row", rowtable, 2, 65535},
        {"file index past the list", rowtable, 2, 8},
        {"file index of the first row above that of the last", rowtable, 2, 3},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.what);
        std::string patched = *info;
        // The size field chooses the two-byte or the four-byte writer for the value.
        if (patch.size == 2)
            putbig16(patched, patch.at, patch.value);
        else
            putbig32(patched, patch.at, patch.value);
        const RunResult run = run64base(patched);
        EXPECT_TRUE(refused(run));
        EXPECT_EQ(run.status, 9);
    }
}

TEST_F(ExtensionInput, RowStartBeyondTheEndOfItsFile)
{
    // The channel's files hold nothing at that offset: the decoder finds no
    // data and the picture keeps its interpolated samples.
    const std::size_t channels = big32(*info, 44);
    const std::size_t rowtable = big32(*info, channels + 2 + 14);
    std::string patched = *info;
    // The four bytes after the first row's two-byte file index get an offset far past any file's
    // end.
    putbig32(patched, rowtable + 2, 0xFFFFFF00u);
    const RunResult run = run64base(patched);
    // Either outcome is accepted, but only a clean refusal with status 9 or a clean 32 by 32
    // picture.
    if (run.status != 0) {
        EXPECT_TRUE(refused(run));
        EXPECT_EQ(run.status, 9);
    } else {
        EXPECT_TRUE(succeeded(run));
        EXPECT_EQ(readfile(*dir + "/out.pgm").substr(0, 13), "P5\n32 32\n255\n");
    }
}

TEST_F(ExtensionInput, InformationFileCutAtEveryStructuralBoundary)
{
    const std::size_t channels = big32(*info, 44);
    const std::size_t files = big32(*info, 48);
    const std::size_t tables = big32(*info, 56);
    const std::size_t rowtable = big32(*info, channels + 2 + 14);
    // Lengths at and around each structure the offsets locate: the header, the channel list, the
    // file list, the row table and the Huffman tables.
    const std::size_t cuts[] = {0,
                                59,
                                channels,
                                channels + 1,
                                channels + 2,
                                channels + 2 + 22,
                                channels + 2 + 3 * 22 - 1,
                                files,
                                files + 1,
                                files + 2 + 16 * 3,
                                rowtable,
                                rowtable + 5,
                                tables,
                                tables + 4};
    for (std::size_t length : cuts) {
        SCOPED_TRACE("info.ic cut to " + std::to_string(length) + " bytes");
        // Every cut must end with exactly the read error.
        const RunResult run = run64base(info->substr(0, length));
        EXPECT_TRUE(refused(run));
        EXPECT_EQ(run.status, 9);
        EXPECT_EQ(run.err, readerror);
    }
}

// A sparse copy of the pack whose 16Base section starts past 2 GiB: the
// search for it in "Base" overskip mode reads through the hole. Made once;
// the two tests read it from a file and from a pipe.
class LargeInput : public FilmscanInput {
protected:
    // (2^20 + 9) sectors of 2048 bytes put the section at byte 2147502080.
    static constexpr std::size_t farsector = (std::size_t(1) << 20) + 9;  // 2 GiB + 9 sectors

    static std::string sparsepack(bool withsection)
    {
        // Each file is made on the first call and reused afterwards, so the two tests share it.
        const std::string path = *dir + (withsection ? "/far.pcd" : "/hole.pcd");
        if (fileexists(path))
            return path;
        const std::size_t s = sixteenbase();
        const int file = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(file, 0);
        // The pack up to its 16Base section is copied to offset 0.
        EXPECT_EQ(pwrite(file, pack->data(), s * sector, 0), ssize_t(s * sector));
        const std::size_t sectionsize = pack->size() - s * sector;
        // With the section, the rest of the pack goes at farsector and the gap reads back as
        // zeros. Without it, ftruncate gives the same total length with no section at all, so the
        // search finds only zeros.
        if (withsection)
            EXPECT_EQ(
                pwrite(file, pack->data() + s * sector, sectionsize, off_t(farsector * sector)),
                ssize_t(sectionsize));
        else
            EXPECT_EQ(ftruncate(file, off_t(farsector * sector + sectionsize)), 0);
        close(file);
        return path;
    }

    static std::string expected()
    {
        const std::string path = *dir + "/expected.ppm";
        // pcdmake writes the picture filmscan should give for this region, as a PPM at path.
        EXPECT_EQ(runprogram({"pcdmake", "--size", "16base", "--expect", "base", "--overskip",
                              "--region", "0,0,64,32", path})
                      .status,
                  0);
        return readfile(path);
    }
};

TEST_F(LargeInput, SectionFoundPastTwoGibibytesInAFileAndThroughAPipe)
{
    const std::string path = sparsepack(true);
    const std::string want = expected();
    const std::string output = *dir + "/far.ppm";
    const RunResult fromfile =
        runprogram({"filmscan", "-3", "-x", "-ycc", "-n", "-S", "0+64", "0+32", path, output});
    ASSERT_TRUE(succeeded(fromfile));
    EXPECT_TRUE(readfile(output) == want);

    std::filesystem::remove(output);
    // Through cat the input is a pipe, so filmscan must read rather than seek across the 2 GiB.
    // $0, $1 and $2 are the pack, the program and the output.
    const RunResult frompipe =
        runprogram({"/bin/sh", "-c", "cat \"$0\" | \"$1\" -3 -x -ycc -n -S 0+64 0+32 - \"$2\"",
                    path, programpath("filmscan"), output});
    ASSERT_TRUE(succeeded(frompipe));
    EXPECT_TRUE(readfile(output) == want);
}

TEST_F(LargeInput, SearchRunningOffTheEndPastTwoGibibytes)
{
    const std::string path = sparsepack(false);
    // With nothing past the hole, the search must end in the read error from the file and from the
    // pipe alike.
    const RunResult fromfile =
        runprogram({"filmscan", "-3", "-x", "-S", "0+64", "0+32", path, "/dev/null"});
    EXPECT_TRUE(refused(fromfile));
    EXPECT_EQ(fromfile.status, 9);
    EXPECT_EQ(fromfile.err, readerror);

    const RunResult frompipe =
        runprogram({"/bin/sh", "-c", "cat \"$0\" | \"$1\" -3 -x -S 0+64 0+32 - /dev/null", path,
                    programpath("filmscan")});
    EXPECT_TRUE(refused(frompipe));
    EXPECT_EQ(frompipe.status, 9);
    EXPECT_EQ(frompipe.err, readerror);
}

}  // namespace

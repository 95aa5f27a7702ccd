// The drivers that build on residuals: Base and 4Base with -x, -d on 4Base
// and 16Base, the 16Base core, and 64Base with its extension directory. The
// image packs come from the synthetic writer, which also says what a decoder
// must produce from them.
#include "pcdwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pcdwriter::Level;

// Copies the bytes one to one into a string, so a pack can be written with writefile or fed to the
// program as standard input.
std::string bytesof(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Counts the lines of text that equal line exactly, so a line with extra text or a trailing
// carriage return does not count. The tests use it to tally trace lines such as planealloc in the
// error output.
int countlines(const std::string& text, const std::string& line)
{
    int count = 0;
    std::istringstream in(text);
    // getline drops the newline, so each comparison is against the bare line, and a last line with
    // no newline still counts.
    for (std::string l; std::getline(in, l);)
        count += l == line;
    return count;
}

// Clamps before narrowing, so 128 + 200 = 328 becomes 255 and 128 - 300 becomes 0 instead of
// wrapping around.
std::uint8_t clampsample(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// A flat plane plus residuals: what -d shows.
pcdwriter::Plane neutralplus(const pcdwriter::Residuals& residuals, int neutral)
{
    // Sized from the residuals, so the plane covers exactly the residual grid.
    pcdwriter::Plane plane(residuals.width, residuals.height);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x)
            plane.at(x, y) = clampsample(neutral + residuals.at(x, y));
    return plane;
}

// One pack up to 16Base, shared by the tests of this suite.
class ResidualDrivers : public testing::Test {
protected:
    // Runs once before the suite's tests. It builds a pack up to 16Base and writes it as img.pcd
    // in a fresh temporary directory, which every run then uses as its working directory.
    static void SetUpTestSuite()
    {
        // Kept behind static pointers so the pack is built once, and its residuals and offsets
        // stay available for computing expected outputs.
        pack =
            new pcdwriter::Pack(pcdwriter::makepack(pcdwriter::drawpicture(Level::SixteenBase, 3)));
        directory = new std::string(tempdir());
        pcdwriter::writebytes(*directory + "/img.pcd", pack->bytes);
    }
    // Frees both objects after the last test; the temporary directory on disk is left in place.
    static void TearDownTestSuite()
    {
        delete pack;
        delete directory;
    }

    // Puts the program name in front of the arguments and runs in the suite's directory, so
    // relative names like img.pcd resolve there; input is passed as standard input.
    static RunResult run(std::vector<std::string> arguments, const std::string& input = {})
    {
        arguments.insert(arguments.begin(), "filmscan");
        return runprogram(arguments, input, *directory);
    }

    static pcdwriter::Pack* pack;
    static std::string* directory;
};

// Null until SetUpTestSuite has run; every test dereferences it.
pcdwriter::Pack* ResidualDrivers::pack = nullptr;
std::string* ResidualDrivers::directory = nullptr;

TEST_F(ResidualDrivers, OverskipTakesChromaFromThe16BaseSection)
{
    const struct {
        const char* option;
        Level level;
    } cases[] = {{"-3", Level::Base}, {"-4", Level::FourBase}};
    // Both Base and 4Base are run with -x, and each result is compared with the expected picture
    // built with the final flag set to true.
    for (const auto& c : cases) {
        const RunResult result = run({"-x", c.option, "-ycc", "-n", "img.pcd"});
        ASSERT_EQ(result.status, 0) << c.option << result.err;
        // The rectangle starts at 0,0 and spans the full width and height of the level, so the
        // whole picture is compared.
        const pcdwriter::YccPicture expected = pcdwriter::expectedpicture(
            *pack, c.level, {0, 0, pcdwriter::levelwidth(c.level), pcdwriter::levelheight(c.level)},
            true);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not dump the whole image into
        // the log.
        EXPECT_TRUE(result.out == pcdwriter::yccppm(expected)) << c.option;
        // Without -x the chroma is the interpolated Base chroma, which differs.
        const RunResult plain = run({c.option, "-ycc", "-n", "img.pcd"});
        // Only a difference is required here, not any particular plain output.
        EXPECT_FALSE(plain.out == result.out) << c.option;
    }
}

TEST_F(ResidualDrivers, DifferentialShowsOnlyTheResiduals)
{
    // With -d at 4Base the expected luma is 128 plus the 4Base residuals, and both chroma planes
    // are flat, at 156 and 137 over 1536 by 1024, with no residual added.
    const RunResult four = run({"-d", "-4", "-ycc", "-n", "img.pcd"});
    ASSERT_EQ(four.status, 0) << four.err;
    pcdwriter::YccPicture expected;
    expected.luma = neutralplus(pack->residual4, 128);
    expected.chroma1 = pcdwriter::Plane(1536, 1024, 156);
    expected.chroma2 = pcdwriter::Plane(1536, 1024, 137);
    EXPECT_TRUE(four.out == pcdwriter::yccppm(expected));

    // At 16Base all three channels carry residuals. The chroma residuals are offset by 156 and 137
    // and then passed through interpolate to reach the output size.
    const RunResult sixteen = run({"-d", "-5", "-ycc", "-n", "img.pcd"});
    ASSERT_EQ(sixteen.status, 0) << sixteen.err;
    expected.luma = neutralplus(pack->residual16[0], 128);
    expected.chroma1 = pcdwriter::interpolate(neutralplus(pack->residual16[1], 156));
    expected.chroma2 = pcdwriter::interpolate(neutralplus(pack->residual16[2], 137));
    EXPECT_TRUE(sixteen.out == pcdwriter::yccppm(expected));

    // For grey output with -d, the trace must show exactly one plane allocation.
    const RunResult grey = run({"-d", "-4", "-pgm", "-n", "-m", "img.pcd", "grey.pgm"});
    EXPECT_EQ(grey.status, 0) << grey.err;
    EXPECT_EQ(countlines(grey.err, "planealloc"), 1);
}

TEST_F(ResidualDrivers, SixteenBaseFromStandardInput)
{
    // The file run is checked against the expected 16Base picture, and the piped run must match it
    // byte for byte.
    const RunResult fromfile = run({"-5", "-ycc", "-n", "img.pcd"});
    ASSERT_EQ(fromfile.status, 0) << fromfile.err;
    EXPECT_TRUE(fromfile.out ==
                pcdwriter::yccppm(pcdwriter::expectedpicture(*pack, Level::SixteenBase)));
    // The name "-" makes the program read the pack from standard input, which here is the raw pack
    // bytes.
    const RunResult frompipe = run({"-5", "-ycc", "-n", "-"}, bytesof(pack->bytes));
    ASSERT_EQ(frompipe.status, 0) << frompipe.err;
    EXPECT_TRUE(frompipe.out == fromfile.out);
}

TEST_F(ResidualDrivers, StepsShownByTheTrace)
{
    const struct {
        std::vector<std::string> options;
        int allocations;
        int interpolations;
        int halvings;
        // Each row gives the options and the expected counts of planealloc, interpolate, halve and
        // decode lines. For example, grey 16Base allocates one plane and interpolates twice, while
        // colour 16Base allocates three and interpolates eight times; only -x at Base halves,
        // twice.
        int decodes;
    } cases[] = {
        {{"-5", "-pgm"}, 1, 2, 0, 2},       {{"-5", "-ppm"}, 3, 8, 0, 2},
        {{"-4", "-psg"}, 1, 1, 0, 1},       {{"-4", "-ycc"}, 3, 5, 0, 1},
        {{"-4", "-x", "-ycc"}, 3, 5, 0, 2}, {{"-3", "-x", "-ycc"}, 3, 4, 2, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        // The trace option, -n, the input and the output name out are appended after each case's
        // options.
        arguments.insert(arguments.end(), {"-m", "-n", "img.pcd", "out"});
        const RunResult result = run(arguments);
        // Joins the case's options into one string that labels failure messages.
        std::string shown;
        for (const std::string& o : c.options)
            shown += o + " ";
        ASSERT_EQ(result.status, 0) << shown << result.err;
        EXPECT_EQ(countlines(result.err, "planealloc"), c.allocations) << shown;
        EXPECT_EQ(countlines(result.err, "interpolate"), c.interpolations) << shown;
        EXPECT_EQ(countlines(result.err, "halve"), c.halvings) << shown;
        EXPECT_EQ(countlines(result.err, "decode"), c.decodes) << shown;
    }
}

TEST_F(ResidualDrivers, PositionPrintOf4Base)
{
    const RunResult result = run({"-pos", "-4", "-n", "img.pcd", "out.ppm"});
    EXPECT_EQ(result.status, 0);
    // The offset is printed in bytes, in hex and in 2048-byte sectors: 786432 = 0xc0000 = 384 ×
    // 2048.
    EXPECT_EQ(result.err, "File-Offset:   786432 =    c0000 (hex) = 384 (sec)\n");
}

TEST_F(ResidualDrivers, InputEndingInsideTheResiduals)
{
    const std::string whole = bytesof(pack->bytes);
    // Each cut ends the file inside residual data, measured in 2048-byte sectors. For example, 389
    // * 2048 + 5000 lies 5000 bytes into sector 389, and the 16Base cut lies 11 sectors past
    // sixteenbasestart.
    const std::size_t cuts[] = {
        388 * 2048 + 100,                                        // inside the 4Base table sector
        389 * 2048 + 5000,                                       // inside the 4Base residuals
        std::size_t(pack->sixteenbasestart) * 2048 + 11 * 2048,  // before the 16Base tables
        whole.size() - 3000,                                     // inside the 16Base residuals
    };
    for (const std::size_t cut : cuts) {
        // Each pass overwrites cut.pcd with a shorter copy of the pack.
        writefile(*directory + "/cut.pcd", whole.substr(0, cut));
        const RunResult result = run({"-5", "-n", "cut.pcd"});
        // Every cut must fail the same way: status 9, the read error message, and nothing on
        // standard output.
        EXPECT_EQ(result.status, 9) << cut;
        EXPECT_EQ(result.err, "Error while reading.\n") << cut;
        EXPECT_EQ(result.out, "") << cut;
    }
}

// ------------------------------------------------------------------ 64Base

std::uint32_t bigendian(const std::string& bytes, std::size_t at, int size)
{
    // Reads size bytes starting at at, most significant first; bytes 01 02 give 0x0102 = 258. The
    // cast through unsigned char keeps bytes above 127 from sign-extending, and size above 4 would
    // shift bits out.
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
    return value;
}

// Writes the low size bytes of value, most significant first, as the inverse of bigendian. The
// string must already reach at + size.
void putbigendian(std::string& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + std::size_t(i)] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

// A 64Base pack with its extension directory, laid out as on a disc:
// <root>/images/img0001.pcd and <root>/ipe/img0001/64base/.
class SixtyFourBase : public testing::Test {
protected:
    // Writes the 64Base pack under images/ and its extension files into the directory that
    // extensiondirectory derives from the pack path.
    static void SetUpTestSuite()
    {
        pack = new pcdwriter::Pack(
            pcdwriter::makepack(pcdwriter::drawpicture(Level::SixtyFourBase, 1)));
        root = new std::string(tempdir());
        std::filesystem::create_directories(*root + "/images");
        pcdwriter::writebytes(*root + "/images/img0001.pcd", pack->bytes);
        pcdwriter::write64base(*pack, pcdwriter::extensiondirectory(*root + "/images/img0001.pcd"));
    }
    static void TearDownTestSuite()
    {
        delete pack;
        delete root;
    }

    // The information file that the tests read, damage and restore.
    static std::string infopath() { return *root + "/ipe/img0001/64base/info.ic"; }

    // Works like ResidualDrivers::run, but always with empty standard input.
    static RunResult run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "filmscan");
        return runprogram(arguments, "", *root);
    }

    // The rows 2000 to 2063 and columns 992 to 1103: an aligned region in
    // the middle of the picture.
    static std::vector<std::string> regionarguments(const char* type)
    {
        // -S takes start+length for each axis: columns 992+112, then rows 2000+64.
        return {"-6", type, "-n", "-S", "992+112", "2000+64", "images/img0001.pcd"};
    }
    static std::string expectedregion()
    {
        // The expected output covers exactly x 992, y 2000, width 112, height 64.
        return pcdwriter::yccppm(
            pcdwriter::expectedpicture(*pack, Level::SixtyFourBase, {992, 2000, 112, 64}));
    }

    static pcdwriter::Pack* pack;
    static std::string* root;
};

pcdwriter::Pack* SixtyFourBase::pack = nullptr;
std::string* SixtyFourBase::root = nullptr;

TEST_F(SixtyFourBase, OpensOnlyTheFilesOfTheRegionsRows)
{
    // The files that hold the region's rows (and the row after it), read
    // from the row tables; every other extension file is moved away.
    const std::string info = readfile(infopath());
    // The header holds big-endian offsets of the channel list at byte 44 and the file list at byte
    // 48. The file list begins with a two-byte file count.
    const std::uint32_t channellist = bigendian(info, 44, 4);
    const std::uint32_t filelist = bigendian(info, 48, 4);
    const int files = static_cast<int>(bigendian(info, filelist, 2));
    std::vector<bool> needed(static_cast<std::size_t>(files), false);
    // The chroma rows are the luma rows halved: 2000..2064 becomes 1000..1032. The last row is one
    // past the region, because the row after it is also read.
    const int firstrow[3] = {2000, 1000, 1000};
    const int lastrow[3] = {2064, 1032, 1032};
    for (int channel = 0; channel < 3; ++channel) {
        // Channel entries are 22 bytes each after a two-byte count, and the row table offset sits
        // 14 bytes into each entry.
        const std::uint32_t table = bigendian(info, channellist + 2 + 22 * channel + 14, 4);
        for (int row = firstrow[channel]; row <= lastrow[channel]; ++row)
            needed[bigendian(info, table + 24 * std::size_t(row), 2)] = true;
    }
    const std::string extension = *root + "/ipe/img0001/64base/";
    std::vector<std::string> movedaway;
    for (int f = 0; f < files; ++f)
        if (!needed[std::size_t(f)]) {
            // File list entries are 16 bytes each after the count, and the first 9 bytes are taken
            // as the file name.
            const std::string name = info.substr(filelist + 2 + 16 * std::size_t(f), 9);
            // Renaming the unneeded files makes the run fail if it opens any of them.
            std::filesystem::rename(extension + name, extension + name + ".aside");
            movedaway.push_back(name);
        }
    const RunResult result = run(regionarguments("-ycc"));
    // The files are restored before any assertion, so a failing check cannot leave the shared
    // directory altered for later tests.
    for (const std::string& name : movedaway)
        std::filesystem::rename(extension + name + ".aside", extension + name);
    // At least four files must have been moved away for the test to show anything.
    EXPECT_GE(movedaway.size(), 4u);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == expectedregion());
}

TEST_F(SixtyFourBase, UpperCaseNamesAreUsedInLowerCase)
{
    // The input path keeps its case; the names from the file list and
    // "info.ic" are lower case.
    const std::string upper = tempdir();
    std::filesystem::create_directories(upper + "/IMAGES");
    pcdwriter::writebytes(upper + "/IMAGES/IMG0001.PCD", pack->bytes);
    pcdwriter::ExtensionOptions options;
    options.uppercase = true;
    pcdwriter::write64base(*pack, upper + "/ipe/IMG0001/64base", options);
    const RunResult result = runprogram(
        {"filmscan", "-6", "-ycc", "-n", "-S", "992+112", "2000+64", "IMAGES/IMG0001.PCD"}, "",
        upper);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out == expectedregion());
}

TEST_F(SixtyFourBase, MissingDirectory)
{
    // img0002 gets no extension directory, so the 64Base files cannot be opened.
    writefile(*root + "/images/img0002.pcd", bytesof(pack->bytes));
    const RunResult result = run({"-6", "-n", "-S", "0+16", "0+16", "images/img0002.pcd"});
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.err, "Can't open file\n");
    EXPECT_EQ(result.out, "");
}

// Each case damages the information file in one way; the file is restored
// after the run.
struct InfoDamage {
    const char* what;
    // Edits a copy of the information file in place.
    std::function<void(std::string&)> damage;
    const char* type;
    // The whole expected error output, compared exactly.
    const char* expectederr;
};

TEST_F(SixtyFourBase, InformationFileIsChecked)
{
    const std::string original = readfile(infopath());
    const std::uint32_t channellist = bigendian(original, 44, 4);
    const std::uint32_t filelist = bigendian(original, 48, 4);
    // The row table offset of channel 0, read from the first channel entry; the other cases take
    // it as the luma rows.
    const std::uint32_t lumarows = bigendian(original, channellist + 2 + 14, 4);
    // Entry 0 names a file the region does not need, entry 2 one it needs.
    auto setname = [filelist](const std::string& name, int entry = 0) {
        return [filelist, name, entry](std::string& info) {
            std::string field = name;
            field.resize(12, '\0');
            info.replace(filelist + 2 + 16 * std::size_t(entry), 12, field);
        };
    };
    const char* const cantopen = "Can't open file\n";
    const char* const reading = "Error while reading.\n";
    const char* const implausible = "Error in Huffman-Sequence, try option -rep\n";
    const InfoDamage cases[] = {
        {"name ..", setname(".."), "-ppm", cantopen},
        {"name .", setname("."), "-ppm", cantopen},
        {"empty name", setname(""), "-ppm", cantopen},
        {"name with a slash", setname("../ipe00.ext"), "-ppm", cantopen},
        {"absolute name", setname("/etc/passwd"), "-ppm", cantopen},
        {"name with a backslash", setname("a\\ipe00.ext"), "-ppm", cantopen},
        {"absent file", setname("absent.ext", 2), "-ppm", cantopen},
        {"two channels, colour",
         [channellist](std::string& info) { putbigendian(info, channellist, 2, 2); }, "-ppm",
         implausible},
        {"no channel", [channellist](std::string& info) { putbigendian(info, channellist, 0, 2); },
         "-pgm", implausible},
        {"four channels",
         [channellist](std::string& info) { putbigendian(info, channellist, 4, 2); }, "-pgm",
         implausible},
        {"eleven files", [filelist](std::string& info) { putbigendian(info, filelist, 11, 2); },
         "-pgm", implausible},
        {"two files, colour", [filelist](std::string& info) { putbigendian(info, filelist, 2, 2); },
         "-ppm", implausible},
        {"first row in no file",
         [lumarows](std::string& info) { putbigendian(info, lumarows + 24 * 2000, 8, 2); }, "-pgm",
         implausible},
        {"last row in an earlier file",
         [lumarows](std::string& info) { putbigendian(info, lumarows + 24 * 2064, 0, 2); }, "-pgm",
         implausible},
        {"start beyond the file",
         [lumarows](std::string& info) {
             // A row start far past the end of any extension file must give a read error, not a
             // crash.
             putbigendian(info, lumarows + 24 * 2000 + 2, 0xFFFFFF00u, 4);
         },
         "-pgm", reading},
        {"row table beyond the file",
         [channellist](std::string& info) {
             putbigendian(info, channellist + 2 + 14, 0xFFFFFF00u, 4);
         },
         "-pgm", reading},
        {"channel list beyond the file",
         [](std::string& info) { putbigendian(info, 44, 0x7FFFFFF0u, 4); }, "-pgm", reading},
        {"tables at the end of the file",
         [](std::string& info) {
             // Points the field at byte 56 to four bytes before the end of the information file,
             // so reading from there runs past its end.
             putbigendian(info, 56, static_cast<std::uint32_t>(info.size() - 4), 4);
         },
         "-pgm", reading},
        {"header cut short", [](std::string& info) { info.resize(50); }, "-pgm", reading},
        {"file list cut short", [filelist](std::string& info) { info.resize(filelist + 2 + 20); },
         "-pgm", reading},
    };
    // Each case starts from the original bytes, so the damages never build on one another.
    for (const InfoDamage& c : cases) {
        std::string info = original;
        c.damage(info);
        writefile(infopath(), info);
        const RunResult result = run(regionarguments(c.type));
        EXPECT_EQ(result.status, 9) << c.what;
        EXPECT_EQ(result.err, c.expectederr) << c.what;
        EXPECT_TRUE(result.out.empty()) << c.what;
    }
    // Restores the information file for the tests that follow.
    writefile(infopath(), original);
}

TEST_F(SixtyFourBase, MonochromeReadsTheLumaChannelOnly)
{
    // Two channels and an unreadable chroma file are no obstacle to grey
    // output; the luma samples are those of the colour run.
    const std::string original = readfile(infopath());
    std::string info = original;
    // Writes 1 into the two-byte count at the start of the channel list.
    putbigendian(info, bigendian(original, 44, 4), 1, 2);
    writefile(infopath(), info);
    const std::string extension = *root + "/ipe/img0001/64base/";
    // Moves ipe05.ext away, so the grey run must succeed without opening it.
    std::filesystem::rename(extension + "ipe05.ext", extension + "aside05");
    std::vector<std::string> arguments = regionarguments("-pgm");
    arguments.push_back("grey.pgm");
    arguments.insert(arguments.begin(), "-m");
    const RunResult grey = run(arguments);
    std::filesystem::rename(extension + "aside05", extension + "ipe05.ext");
    writefile(infopath(), original);
    ASSERT_EQ(grey.status, 0) << grey.err;
    // Exactly one decodex line and one planealloc line: a single channel decoded into a single
    // plane.
    EXPECT_EQ(countlines(grey.err, "decodex"), 1);
    EXPECT_EQ(countlines(grey.err, "planealloc"), 1);
}

}  // namespace

// filmscan's command line: option words, value scanning, the option checks,
// the -S bounds, the error messages and the usage text.
#include "commandline.h"
#include "geometry.h"
#include "input.h"
#include "output.h"
#include "reporter.h"
#include "settings.h"
#include "state.h"
#include "statefixture.h"
#include "streams.h"
#include "testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The exact usage text the program prints after the "Error in Arguments !" header; every argument
// error below is compared to it byte for byte, so any change to the program's usage must be copied
// here and the newline count in the first test kept in step.
const char* const usagetext =
    "Usage: filmscan [options] pcd-file [ppm-file]\n"
    "       ( - means stdin )\n"
    "Opts:         [ -> = Default ] \n\n"
    "     -x     Overskip mode (tries to improve color quality.)\n"
    "     -s     Apply simple sharpness-operator on the Luma-channel.\n"
    "     -d     Show differential picture only.\n"
    "     -i     Give some (buggy) informations from fileheader.\n"
    "     -m     Show the decoding steps to stderr.\n"
    "     -crop  Try to cut off the black frame.\n"
    "     -pos   Print file position of image to stderr.\n"
    "     -rep   Try to jump over defects in the Huffman Code.\n"
    "     -vert  Flip image vert.\n"
    "     -hori  Flip image horiz.\n"
    "     -S h v Decode subrectangle with hori. and vert. boundaries h,v,\n"
    "            h,v of the form a-b or a+b, a and b integer or float [0.0...1.0]\n"
    "\n"
    "     -n     Don't rotate.\n"
    "     -r     Rotate clockwise for portraits.\n"
    "     -l     Rotate counter-clockwise for portraits.\n"
    "     -h     Rotate twice, turn on head.\n"
    " ->  -a     Try to find out orientation automatically.\n"
    "\n"
    " ->  -ppm   output rgb  (ppm-format). \n"
    "     -pgm   output gray (pgm-format). \n"
    "     -ycc   output ycc  (ppm-format). \n"
    "     -ps    output postscript (rgb). \n"
    "     -eps   output encapsulated postscript (rgb). \n"
    "     -psg   output postscript (grayscale). \n"
    "     -epsg  output encapsulated postscript (grayscale). \n"
    "     -psd   output postscript (b&w dithered). \n"
    "     -epsd  output encapsulated postscript (b&w dithered).\n"
    "     -pl  f Postscript paper left position    [ Def:    50.000 ]\n"
    "     -pb  f Postscript paper bottom position  [ Def:    50.000 ]\n"
    "     -pw  f Postscript paper width            [ Def:   500.000 ]\n"
    "     -ph  f Postscript paper height           [ Def:   750.000 ]\n"
    "     -dpi f Postscript resolution for dith.   [ Def:   300.000 ]\n"
    "     -fak f Scaling factor for dith.          [ Def:     1.0   ]\n"
    "\n"
    " ->  -c0    don't correct (linear).\n"
    "     -c-    correct darker.\n"
    "     -c+    correct brighter.\n"
    "\n"
    "     -0     Extract thumbnails from Overview file.\n"
    "     -C d s Extract contact sheet from Overview file, d images width,\n"
    "            with contact sheet orientation s ( one of n l r h).\n"
    " ->  -1     Extract  128x192   from Image file.\n"
    "     -2     Extract  256x384   from Image file.\n"
    "     -3     Extract  512x768   from Image file.\n"
    "     -4     Extract 1024x1536  from Image file.\n"
    "     -5     Extract 2048x3072  from Image file.\n"
    "     -6     Extract 4096x6144  from Image file and 64Base-Directory.\n"
    "\n";

// Expected standard error for any argument error: the header, a blank line, then the whole usage;
// unknown options put one line of their own in front.
const std::string argumenterror = std::string("Error in Arguments !\n\n") + usagetext;
// Printed alone, with status 9, when each word parses but a pair of options or an option's value
// fails the later checks.
const std::string notallowed = "These Options are not allowed together.\n";
// Seeing this shows the command line was accepted, because the tests always name an input file
// that does not exist.
const std::string cantopen = "Can't open file\n";

TEST(Usage, HasFiftyTwoLinesAfterTheMessage)
{
    // Line 3 carries a blank line of its own, hence one newline more.
    const std::string text = usagetext;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 53);
    // With no arguments at all there is no input name, which is an argument error: status 9, the
    // full usage on standard error and nothing on standard output.
    const RunResult run = runprogram({"filmscan"});
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.err, argumenterror);
    EXPECT_EQ(run.out, "");
}

// Every case runs the program; "missing" is a file that does not exist, so
// an accepted command line ends with "Can't open file".
struct CommandCase {
    // The words after the program name, in order; the loop below puts "filmscan" in front.
    std::vector<std::string> arguments;
    // The whole standard error the run must produce, compared exactly.
    std::string expectederr;
};

TEST(CommandLine, MessagesAndStatus)
{
    // Check order shows in "-x -d -5": it breaks both the -x/-d pairing and the -x resolution
    // limit, yet prints notallowed, so the pairing is checked first. -C takes a width from 1 to
    // 100 (0, 101 and a 20-digit value give notallowed) and exactly one of n l r h; a bad letter
    // or a non-number is an argument error. -dpi and -fak need a dithered type, -fak lies above 0
    // and at most 1000, and -O needs an output name. -PPM and -EPSD are accepted while -Ycc and
    // -base are unknown.
    const CommandCase cases[] = {
        // argument errors
        {{"-pgm", "-ppm", "missing"}, argumenterror},
        {{"-n", "-n", "missing"}, argumenterror},
        {{"-n", "-r", "missing"}, argumenterror},
        {{"-c0", "-c+", "missing"}, argumenterror},
        {{"-3", "-Base", "missing"}, argumenterror},
        {{"-x", "-x", "missing"}, argumenterror},
        {{"-crop", "-crop", "missing"}, argumenterror},
        {{"--x", "missing"}, "Unknown option: --x\n" + argumenterror},
        {{"-Ycc", "missing"}, "Unknown option: -Ycc\n" + argumenterror},
        {{"-base", "missing"}, "Unknown option: -base\n" + argumenterror},
        {{"missing", "out", "-x"}, argumenterror},
        {{"-3"}, argumenterror},
        {{"-pl"}, argumenterror},
        {{"-pl", "abc", "missing"}, argumenterror},
        {{"-pw", "0x", "-ps", "missing"}, argumenterror},  // a prefix of a number is none
        {{"-dpi", "", "missing"}, argumenterror},
        {{"-S", "0-1"}, argumenterror},
        {{"-S", "0-1", "0-1", "-S", "0-1", "0-1", "missing"}, argumenterror},
        {{"-C", "5"}, argumenterror},
        {{"-C", "5", "a", "missing"}, argumenterror},
        {{"-C", "5", "nn", "missing"}, argumenterror},
        {{"-C", "x", "n", "missing"}, argumenterror},
        {{"-3", "-C", "5", "n", "missing"}, argumenterror},
        {{"-C", "5", "n", "-3", "missing"}, argumenterror},
        {{"-O", "missing"}, argumenterror},
        {{"-C", "2", "n", "-crop", "missing"}, argumenterror},
        // forbidden combinations, in the order they are checked
        {{"-x", "-d", "-5", "missing"}, notallowed},
        {{"-d", "-3", "missing"}, notallowed},
        {{"-x", "-5", "missing"}, "Can't read this resolution in overskip-mode\n"},
        {{"-x", "-O", "missing", "out"}, "Can't read this resolution in overskip-mode\n"},
        {{"-pos", "-5", "missing"}, notallowed},
        {{"-i", "-0", "missing", "out"}, notallowed},
        {{"-pgm", "-x", "missing"}, notallowed},
        {{"-C", "101", "n", "missing"}, notallowed},
        {{"-C", "0", "n", "missing"}, notallowed},
        {{"-C", "99999999999999999999", "n", "missing"}, notallowed},
        {{"-S", "0-1", "0-1", "-O", "missing", "out"}, notallowed},
        {{"-S", "0-1", "0-1", "-crop", "missing"}, notallowed},
        {{"-pw", "100", "missing"}, notallowed},
        {{"-pw", "1", "-dpi", "1", "-fak", "1", "-psd", "missing"}, notallowed},
        {{"-dpi", "300", "-ps", "missing"}, notallowed},
        {{"-fak", "2", "-epsg", "missing"}, notallowed},
        // printing values out of range
        {{"-dpi", "0", "-psd", "missing"}, notallowed},
        {{"-dpi", "-5", "-psd", "missing"}, notallowed},
        {{"-fak", "1000.5", "-psd", "missing"}, notallowed},
        {{"-fak", "0", "-psd", "missing"}, notallowed},
        {{"-fak", "nan", "-psd", "missing"}, notallowed},
        // accepted: the run goes on to open the input
        {{"missing"}, cantopen},
        {{"-pl", "10", "-pl", "20", "-ppm", "missing"}, cantopen},
        {{"-fak", "1000", "-psd", "missing"}, cantopen},
        {{"-pw", "1", "-dpi", "1", "-psd", "missing"}, cantopen},
        {{"-dpi", " 72dpi", "-fak", "0.5", "-epsd", "missing"}, cantopen},
        {{"-C", "100", "n", "missing"}, cantopen},
        {{"-C", "1", "h", "-pgm", "missing", "out"}, cantopen},
        {{"-PPM", "-c-", "-l", "-vert", "-hori", "-s", "-m", "-rep", "missing"}, cantopen},
        {{"-x", "-pos", "-i", "-4", "missing"}, cantopen},
        {{"-d", "-6", "-EPSD", "missing"}, cantopen},
        {{"-S", "-x", "-y", "missing"}, cantopen},  // values are taken whatever they look like
        {{"-O", "-crop", "missing", "thumb"}, cantopen},
        {{"-4096x6144", "missing"}, cantopen},
        {{"-128x192", "-", "out"}, "Error while reading.\n"},
        // standard input is refused for 64Base before anything is read
        {{"-6", "-"}, cantopen},
    };
    // Each case runs the whole program in the temporary directory with empty standard input, so
    // "missing" names no file and a lone "-" reads nothing.
    for (const CommandCase& c : cases) {
        std::vector<std::string> argv{"filmscan"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Quoting each word makes empty and space-padded arguments visible in a failure message.
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += "'" + a + "' ";
        const RunResult run = runprogram(argv, "", tempdir());
        // Every case, accepted ones included, ends at some error with status 9, and none may write
        // to standard output.
        EXPECT_EQ(run.status, 9) << shown;
        EXPECT_EQ(run.err, c.expectederr) << shown;
        EXPECT_EQ(run.out, "") << shown;
    }
}

// In-process runs of the option parser, to see the settings it leaves.
class Options : public testing::Test {
protected:
    // The settings are shared by the whole test binary; resetting before and after keeps one
    // test's options from being seen as repeats or leftovers in the next.
    void SetUp() override { resetstate(); }
    void TearDown() override { resetstate(); }

    // Builds an argv the way main receives it, then runs the parser and the defaults, so the
    // settings checked are the ones a real run would go on with.
    void parse(std::vector<std::string> arguments)
    {
        // The strings live in storage so the char pointers stay valid while parsing; pointers are
        // taken only after the program name is inserted, because inserting may move the strings
        // and their data.
        storage = std::move(arguments);
        storage.insert(storage.begin(), "filmscan");
        pointers.clear();
        for (std::string& a : storage)
            pointers.push_back(a.data());
        // A null entry after the last word, as argv[argc] is in a real program.
        pointers.push_back(nullptr);
        parseoptions(static_cast<int>(storage.size()), pointers.data());
        applydefaults();
    }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

TEST_F(Options, DefaultsAndDerivedFlags)
{
    // A lone non-option word becomes the input name; with no second name the output path stays
    // null.
    parse({"in"});
    EXPECT_EQ(settings.resolution, resbase16);
    EXPECT_EQ(settings.outputtype, outppm);
    EXPECT_EQ(settings.correction, correctlinear);
    EXPECT_EQ(settings.orientation, orientauto);
    EXPECT_EQ(settings.monochrome, 0);
    EXPECT_EQ(settings.postscript, 0);
    EXPECT_STREQ(settings.inputpath, "in");
    EXPECT_EQ(settings.outputpath, nullptr);

    // monochrome follows from PGM and from the grey and dithered PostScript types, postscript from
    // every PS and EPS type; -ycc sets neither.
    const struct {
        const char* option;
        int monochrome;
        int postscript;
    } types[] = {{"-ppm", 0, 0}, {"-pgm", 1, 0},  {"-ycc", 0, 0}, {"-ps", 0, 1},  {"-eps", 0, 1},
                 {"-psg", 1, 1}, {"-epsg", 1, 1}, {"-psd", 1, 1}, {"-epsd", 1, 1}};
    for (const auto& type : types) {
        // Each type is parsed from a reset state, so no output type from the previous round is
        // still set.
        resetstate();
        parse({type.option, "in", "out"});
        EXPECT_EQ(settings.monochrome, type.monochrome) << type.option;
        EXPECT_EQ(settings.postscript, type.postscript) << type.option;
        EXPECT_STREQ(settings.outputpath, "out");
    }
}

TEST_F(Options, ValuesAreScannedLikeTheFormattedScan)
{
    // Values are scanned like a formatted scan: leading spaces are skipped and trailing text
    // ignored, so " 20.5mm" gives 20.5 and " 7x" gives 7, and "-3e1" gives -30. A repeated -pl
    // keeps the later value. -pw is not given and keeps 500 while sizegiven is still set; one -dpi
    // sets both directions; -C switches the resolution to the contact sheet.
    parse({"-pl", "10", "-pl", " 20.5mm", "-pb", "-3e1", "-ph", "7", "-dpi", "72", "-fak", "2.5",
           "-C", " 7x", "l", "in", "out"});
    EXPECT_DOUBLE_EQ(settings.paper.left, 20.5);
    EXPECT_DOUBLE_EQ(settings.paper.bottom, -30.0);
    EXPECT_DOUBLE_EQ(settings.paper.height, 7.0);
    EXPECT_DOUBLE_EQ(settings.paper.width, 500.0);
    EXPECT_TRUE(settings.paper.sizegiven);
    EXPECT_DOUBLE_EQ(settings.paper.dpihori, 72.0);
    EXPECT_DOUBLE_EQ(settings.paper.dpivert, 72.0);
    EXPECT_TRUE(settings.paper.dpigiven);
    EXPECT_DOUBLE_EQ(settings.paper.ditherfactor, 2.5);
    EXPECT_TRUE(settings.paper.factorgiven);
    EXPECT_EQ(settings.resolution, rescontact);
    EXPECT_EQ(settings.sheetwidth, 7);
    EXPECT_EQ(settings.sheetorientation, orientleft);
}

TEST_F(Options, ResolutionWords)
{
    // Three spellings for each resolution, plus the three overview words, each parsed on its own.
    const struct {
        const char* word;
        int resolution;
    } words[] = {
        {"-Base/16", resbase16},    {"-1", resbase16},   {"-128x192", resbase16},
        {"-Base/4", resbase4},      {"-2", resbase4},    {"-256x384", resbase4},
        {"-Base", resbase},         {"-3", resbase},     {"-512x768", resbase},
        {"-4Base", res4base},       {"-4", res4base},    {"-1024x1536", res4base},
        {"-16Base", res16base},     {"-5", res16base},   {"-2048x3072", res16base},
        {"-64Base", res64base},     {"-6", res64base},   {"-4096x6144", res64base},
        {"-Overview", resoverview}, {"-0", resoverview}, {"-O", resoverview},
    };
    // Reset between words, because two resolution words in one parse are an argument error.
    for (const auto& w : words) {
        resetstate();
        parse({w.word, "in"});
        EXPECT_EQ(settings.resolution, w.resolution) << w.word;
    }
}

TEST_F(Options, LoneDashIsTheInputName)
{
    // A single dash is taken as the input name, not as an option; the drivers tests use it for
    // standard input.
    parse({"-n", "-", "out"});
    EXPECT_STREQ(settings.inputpath, "-");
    EXPECT_STREQ(settings.outputpath, "out");
    EXPECT_EQ(settings.orientation, orientnone);
}

// -S bounds against one dimension.
struct BoundCase {
    // The -S value: a-b gives start and end, a+b start and length; a written with a dot is a
    // fraction of size.
    const char* text;
    // Number of samples in the dimension the bound applies to.
    int size;
    // The decoded region starts and ends on multiples of this.
    int alignment;
    // Expected as aligned start, aligned length, offset of the asked start inside that region, and
    // asked length, the four numbers makegeometry puts in regionx, regionwidth, cutx and cutwidth.
    Bound expected;
};

TEST(ParseBound, Accepted)
{
    // Worked case "101+50" at alignment 4: start 101 rounds down to 100, leaving 1 sample to cut,
    // and 1 plus 50 rounds up to 52. "0.1-0.9" of 768: 76.8 becomes 77 and 691.2 becomes 691, so
    // 614 samples at offset 1 of a region of 616 starting at 76. Leading zeros are plain digits.
    const BoundCase cases[] = {
        {"101+50", 768, 4, {100, 52, 1, 50}},
        {"0.5+0.25", 512, 4, {256, 128, 0, 128}},
        {"3+5", 768, 4, {0, 8, 3, 5}},
        {"0-1.0", 768, 4, {0, 768, 0, 768}},
        {"0+512", 512, 4, {0, 512, 0, 512}},
        {"767-768", 768, 4, {764, 4, 3, 1}},
        {"0.1-0.9", 768, 4, {76, 616, 1, 614}},  // 77 to 691
        {"5+6", 3072, 8, {0, 16, 5, 6}},
        {"17+30", 6144, 16, {16, 32, 1, 30}},
        {"000100+050", 768, 4, {100, 52, 0, 50}},
    };
    for (const BoundCase& c : cases)
        EXPECT_EQ(parsebound(c.text, c.size, c.alignment), c.expected) << c.text;
}

TEST(ParseBound, Refused)
{
    // Signs, exponents, a dot with a digit on only one side and any trailing text, even one space,
    // are refused, as is a region reaching past the size or of length zero or less.
    const char* const cases[] = {
        "0.5-0.5",  // length 0
        "10-5",     // negative length
        ".5+10",    // leading dot
        "5.+10",    // dot without a digit
        "5*10",     // other separator
        "5+10x",    // text after the second number
        "5+10 ",
        "700+100",  // beyond the right edge
        "769+1",    // start beyond the size
        "1.5+0.1",  // fraction above 1
        "-1+5",     // signs are not numbers
        "+1+5",
        "1+-5",
        "1e2+5",
        "",
        "5",
        "5+",
        "4294967297+1",                                // wraps to 1 in 32 bits
        "0+1234567890123456789012345678901234567890",  // 40 digits
    };
    for (const char* text : cases) {
        // Capturing per case ties each message to the text that caused it; every refusal prints
        // the one line and throws FilmscanExit, which the test catches.
        testing::internal::CaptureStderr();
        EXPECT_THROW(parsebound(text, 768, 4), FilmscanExit) << text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in Subrectangle Parameters\n")
            << text;
    }
}

TEST(MakeGeometry, WholePictureAndSubrectangle)
{
    // cutx starts at 99 to show that the whole-picture call clears the cut fields instead of
    // keeping old values.
    ImageGeometry geometry;
    geometry.cutx = 99;
    // Null bounds mean the whole 768 by 512 picture: region equals full size and nothing is cut.
    makegeometry(geometry, 768, 512, 4, nullptr, nullptr);
    EXPECT_EQ(geometry.fullwidth, 768);
    EXPECT_EQ(geometry.fullheight, 512);
    EXPECT_EQ(geometry.regionx, 0);
    EXPECT_EQ(geometry.regionwidth, 768);
    EXPECT_EQ(geometry.regiony, 0);
    EXPECT_EQ(geometry.regionheight, 512);
    EXPECT_EQ(geometry.cutx, 0);
    EXPECT_EQ(geometry.cutwidth, 0);
    EXPECT_EQ(geometry.cutheight, 0);

    // The first bound applies to the width, the second to the height: "0.5+0.25" of 512 gives rows
    // 256 to 383, already on multiples of 4, so cuty stays 0.
    makegeometry(geometry, 768, 512, 4, "101+50", "0.5+0.25");
    EXPECT_EQ(geometry.regionx, 100);
    EXPECT_EQ(geometry.regionwidth, 52);
    EXPECT_EQ(geometry.cutx, 1);
    EXPECT_EQ(geometry.cutwidth, 50);
    EXPECT_EQ(geometry.regiony, 256);
    EXPECT_EQ(geometry.regionheight, 128);
    EXPECT_EQ(geometry.cuty, 0);
    EXPECT_EQ(geometry.cutheight, 128);
}

class Reporter : public ConverterTest {};

// The reporter's messages for the codes that name a unit and a line, and
// for the codes with two lines.
TEST_F(Reporter, Messages)
{
    // Codes whose message carries the caller's file and line in brackets, the two-line messages,
    // and values outside the enumeration, which print their number.
    const struct {
        ErrorCode code;
        const char* expected;
    } cases[] = {
        {ErrorCode::internal, "Internal error. [tools.cpp:77]\n"},
        {ErrorCode::notimplemented, "Sorry, Not yet implemented. [tools.cpp:77]\n"},
        {ErrorCode::orientation,
         "Sorry, can't determine orientation for this file.\nPlease give orientation "
         "parameters. \n"},
        {ErrorCode::config,
         "Something is wrong with your configuration [see tools.cpp:77]\nEdit the config "
         "and recompile...\n"},
        {ErrorCode::fileposition, "Error in file-position\n"},
        {ErrorCode::orientoverview, "Can't determine the orientation in overview mode\n"},
        {ErrorCode::printing, "Bad printing parameters\n"},
        {static_cast<ErrorCode>(25), "Unknown error 25 ???  [tools.cpp:77]\n"},
        {static_cast<ErrorCode>(-1), "Unknown error -1 ???  [tools.cpp:77]\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        try {
            reporterror(c.code, "tools.cpp", 77);
            // reporterror must not return for any code but none; returning is a test failure.
            ADD_FAILURE() << "code " << static_cast<unsigned>(c.code) << " returned";
        } catch (const FilmscanExit& exit) {
            // Leaving is a thrown FilmscanExit carrying status 9, so the test process lives on.
            EXPECT_EQ(exit.status, 9);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST_F(Reporter, ZeroReturnsSilently)
{
    testing::internal::CaptureStderr();
    // ErrorCode::none is a no-op for both calls: nothing printed, nothing thrown.
    report(ErrorCode::none);
    reporterror(ErrorCode::none, "x", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Reporter, NamesTheCallersFileAndLine)
{
    testing::internal::CaptureStderr();
    // The call sits on the next line and report must name the caller's file and line, not its own,
    // so these two lines have to stay adjacent.
    const int line = __LINE__ + 1;
    EXPECT_THROW(report(ErrorCode::internal), FilmscanExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal error. [test_commandline.cpp:" + std::to_string(line) + "]\n");
}

TEST_F(Reporter, ClosesTheInputAndFlushesTheOutput)
{
    const std::string directory = tempdir();
    writefile(directory + "/in", "data");
    ASSERT_TRUE(openinput(runinput, (directory + "/in").c_str()));
    ASSERT_TRUE(openoutput((directory + "/out").c_str()));
    // The descriptor is saved now because the reporter leaves runinput.stream null.
    const int inputfd = fileno(runinput.stream);
    std::fputs("partial picture", outputstream);

    testing::internal::CaptureStderr();
    // A reading error closes the opened input and flushes and closes the output before leaving.
    EXPECT_THROW(report(ErrorCode::reading), FilmscanExit);
    // Checked before the captured text is fetched: fetching opens a file, which could take the
    // freed descriptor number and hide the close.
    const bool inputclosed = fcntl(inputfd, F_GETFD) == -1;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error while reading.\n");
    EXPECT_TRUE(inputclosed);
    EXPECT_EQ(runinput.stream, nullptr);
    EXPECT_EQ(outputstream, nullptr);
    // Bytes written before the error are in the file, so the output was flushed before being
    // closed.
    EXPECT_EQ(readfile(directory + "/out"), "partial picture");
}

TEST_F(Reporter, LeavesStandardInputOpen)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::FILE* pipein = fdopen(fds[0], "rb");
    // Marked as standard input, the stream is not closed by the reporter even though the run ends
    // with an error.
    runinput.isstdin = true;
    runinput.stream = pipein;
    testing::internal::CaptureStderr();
    EXPECT_THROW(report(ErrorCode::reading), FilmscanExit);
    // Only ends the capture; the text is not checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    // The test closes both pipe ends itself, since the reporter left the read end open.
    std::fclose(pipein);
    close(fds[1]);
}

}  // namespace

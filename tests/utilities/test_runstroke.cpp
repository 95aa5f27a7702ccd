// runstroke: PBM to PostScript line art. The page text is checked exactly on
// small pictures, and Ghostscript renders the page back into pixels that must
// be the picture's black pixels.

#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Rows of '#' (black) and '.' (white) as a plain PBM.
std::string plainpbm(const std::vector<std::string>& rows)
{
    // The width comes from the first row only, and an empty picture gives the header "P1" with
    // size 0 0. Any character other than '#' becomes a 0 sample. For example, {"#."} gives "P1\n2
    // 1\n1 0 \n".
    std::string out = "P1\n" + std::to_string(rows.empty() ? 0 : rows[0].size()) + " " +
                      std::to_string(rows.size()) + "\n";
    for (const std::string& row : rows) {
        for (const char c : row)
            out += c == '#' ? "1 " : "0 ";
        out += "\n";
    }
    return out;
}

// Calls black once per pixel, with y counted from the top and x from the left, and turns the
// answers into the '#'/'.' rows that plainpbm takes.
std::vector<std::string> picture(int width, int height,
                                 const std::function<bool(int x, int y)>& black)
{
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += black(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Splits at newlines. std::getline gives no empty entry after a final newline, so the entries are
// exactly the 17 prologue lines, one line per picture row and the 2 trailer lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The expected page text before the first row's command, 17 lines in all. The scale makes one unit
// one picture pixel, with y growing downward. Each run is written as its length, then its gap.
// Procedure a moves right by the gap of white pixels and draws the run, b moves to the start of
// the next row, and c does both for a row's last run. Procedures m, n and o stroke the path drawn
// so far, start a new path at the same point, and then act as a, b and c.
std::string prologue(const std::string& title, const std::string& box, const std::string& translate,
                     const std::string& resolution)
{
    return "%!PS-Adobe-2.0 EPSF-2.0\n"
           "%%Creator: runstroke\n"
           "%%Title: " +
           title +
           "\n"
           "%%BoundingBox: " +
           box +
           "\n"
           "%%EndComments\n"
           "%%EndProlog\n"
           "gsave\n" +
           translate +
           " translate\n"
           "72 " +
           resolution +
           " div dup neg scale\n"
           "/a { 0 rmoveto 0 rlineto } def\n"
           "/b { 0 row 1 add dup /row exch def moveto } def\n"
           "/c { a b } def\n"
           "/m { currentpoint stroke newpath moveto a } def\n"
           "/n { currentpoint stroke newpath moveto b } def\n"
           "/o { currentpoint stroke newpath moveto c } def\n"
           "/row 0 def\n"
           "newpath 0 0 moveto\n";
}

// Strokes the path still open after the last row, then ends the page. It is two lines.
const std::string trailer = "stroke grestore showpage\n%%Trailer\n";

TEST(Runstroke, WholePages)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> rows;
        std::string expected;
    };
    // An all-white 300 x 300 picture. No row has a run, so the body is one "b" line per row.
    const std::vector<std::string> square = picture(300, 300, [](int, int) { return false; });
    std::string blankrows;
    for (int i = 0; i < 300; ++i)
        blankrows += "b\n";
    // In the first case, 300 pixels at 300 dpi is 72 points, centred at 306,396 on the 612 x 792
    // page. The top-left corner, which is the translation, is therefore 270,432. The box runs from
    // 269,359 to 342,432, one point further left and down than the picture.
    const Case cases[] = {
        {"300 x 300 at the default resolution",
         {},
         square,
         prologue("noname", "269 359 342 432", "270.000000 432.000000", "300.000000") + blankrows +
             trailer},
        // The page extents are single precision: in double precision the
        // translation would print as 300.857143 401.142857.
        {"extents in single precision",
         {"-dpi", "7"},
         {"#"},
         prologue("noname", "300 390 311 401", "300.857147 401.142853", "7.000000") + "1 0 c\n" +
             trailer},
        {"a short, wide picture",
         {"-dpi", "600"},
         picture(1000, 3, [](int x, int y) { return x == y; }),
         prologue("noname", "245 395 366 396", "246.000000 396.179993", "600.000000") +
             "1 0 c\n1 1 c\n1 2 c\n" + trailer},
        {"text that is not a number leaves 300",
         {"-dpi", "abc"},
         square,
         prologue("noname", "269 359 342 432", "270.000000 432.000000", "300.000000") + blankrows +
             trailer},
    };
    // Each case runs the program with its arguments after the program name and the picture on
    // standard input, then compares the whole of standard output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"runstroke"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runprogram(argv, plainpbm(c.rows));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
}

// One-row pictures, so the row's command is the first line after the prologue. A gap counts the
// white pixels since the previous run's end or the row's start. White pixels after the last run
// are not written, and a row with no run is just "b".
TEST(Runstroke, RowCommands)
{
    struct Case {
        const char* row;
        const char* line;
    };
    const Case cases[] = {
        {"......", "b"},
        {"######", "6 0 c"},
        {"#..##.", "1 0 a 2 2 c"},
        {"..#.#.....", "1 2 a 1 1 c"},
        {".###.#.##", "3 1 a 1 1 a 2 1 c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const RunResult result = runprogram({"runstroke"}, plainpbm({c.row}));
        ASSERT_EQ(result.status, 0) << result.err;
        const auto out = lines(result.out);
        // That is 17 prologue lines, the one row and the 2 trailer lines.
        ASSERT_EQ(out.size(), 20u);
        EXPECT_EQ(out[17], c.line);
    }
}

TEST(Runstroke, EveryFiveHundredthCommandStrokes)
{
    // Row 0 holds 600 runs (commands 1 to 600); the white rows after it are
    // commands 601 on, so the 1000th command is the 400th white row.
    const auto rows = picture(1200, 501, [](int x, int y) { return y == 0 && x % 2 == 0; });
    const RunResult result = runprogram({"runstroke"}, plainpbm(rows));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    // That is 17 prologue lines, one line for each of the 501 rows and the 2 trailer lines.
    ASSERT_EQ(out.size(), 17u + 501u + 2u);

    std::istringstream first(out[17]);
    std::vector<std::string> letters;
    // Row 0's line is read as triples of length, gap and command letter. Black pixels at even
    // columns make every run 1 pixel long, with a gap of 1 after the first run.
    for (std::string length, gap, letter; first >> length >> gap >> letter;) {
        EXPECT_EQ(length, "1");
        EXPECT_EQ(gap, letters.empty() ? "0" : "1");
        letters.push_back(letter);
    }
    ASSERT_EQ(letters.size(), 600u);
    for (std::size_t i = 0; i < letters.size(); ++i)
        EXPECT_EQ(letters[i], i == 499 ? "m" : i == 599 ? "c" : "a") << "command " << i + 1;
    // White rows 1 to 500 are commands 601 to 1100. The 400th of them is command 1000, written as
    // "n", the stroking form of "b".
    for (int row = 1; row <= 500; ++row)
        EXPECT_EQ(out[17 + row], row == 400 ? "n" : "b") << "row " << row;
}

TEST(Runstroke, StrokingFormOfTheRowEnd)
{
    // 500 rows of one run each: the 500th command is a row end.
    const auto rows = picture(3, 501, [](int x, int) { return x == 1; });
    const RunResult result = runprogram({"runstroke"}, plainpbm(rows));
    ASSERT_EQ(result.status, 0) << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 17u + 501u + 2u);
    // Every row is the single run "1 1 c". Row 499 carries command 500 and so takes the stroking
    // form "o", while the rows on each side keep "c".
    EXPECT_EQ(out[17 + 498], "1 1 c");
    EXPECT_EQ(out[17 + 499], "1 1 o");
    EXPECT_EQ(out[17 + 500], "1 1 c");
}

TEST(Runstroke, TitleIsTheFileName)
{
    // Standard input is left empty, so the picture can only come from face.pbm, which is named
    // relative to dir, the directory handed to runprogram.
    const std::string dir = tempdir();
    writefile(dir + "/face.pbm", plainpbm({"#"}));
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"face.pbm"}, {"-dpi", "72", "face.pbm"}}) {
        std::vector<std::string> argv = {"runstroke"};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult result = runprogram(argv, "", dir);
        ASSERT_EQ(result.status, 0) << result.err;
        // The title, on the page's third line, repeats the file name exactly as given, with or
        // without -dpi before it.
        EXPECT_EQ(lines(result.out)[2], "%%Title: face.pbm");
    }
}

// Every case must end with status 1 and a standard error text that contains the given piece. The
// inputs cover an empty stream and a plain graymap. They also cover a bitmap cut short (16 x 3
// needs 6 bytes, only 3 are given), dimensions with no pixel data, and a plain sample that is
// neither 0 nor 1.
TEST(Runstroke, RefusedCommandLinesAndInput)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    const std::string usage = "usage: runstroke [ -dpi n ] [ pbmfile ]\n";
    const std::string onepixel = plainpbm({"#"});
    // At 1e-5 dpi the 30000-pixel row (3750 packed P4 bytes) would be 3e9 inches wide, so the page
    // extent is refused under "resolution".
    const Case cases[] = {
        {{"-dpi"}, onepixel, usage},
        {{"a.pbm", "b.pbm"}, onepixel, usage},
        {{"-dpi", "72", "a.pbm", "b.pbm"}, onepixel, usage},
        {{"a.pbm", "-dpi"}, onepixel, usage},  // "-dpi" counts as a file name here
        {{"-DPI", "72"}, onepixel, usage},
        {{"-dpi", "0"}, onepixel, "resolution"},
        {{"-dpi", "-72"}, onepixel, "resolution"},
        {{"-dpi", "nan"}, onepixel, "resolution"},
        {{"-dpi", "inf"}, onepixel, "resolution"},
        {{"-dpi", "1e-50"}, onepixel, "resolution"},  // zero in single precision
        {{"-dpi", "1e-5"},
         "P4\n30000 1\n" + std::string(3750, '\0'),
         "resolution"},  // page too large
        {{"/nonexistent/in.pbm"}, "", "/nonexistent/in.pbm"},
        {{}, "", "runstroke: "},
        {{}, "P2\n1 1\n255\n0\n", "runstroke: "},
        {{}, "P4\n16 3\n\xFF\xFF\x00", "runstroke: "},
        {{}, "P4\n99999999 99999999\n", "runstroke: "},
        {{}, "P1\n2 1\n1 7\n", "runstroke: "},
    };
    for (const Case& c : cases) {
        // The trace shows the arguments and the first 12 bytes of the input, which is enough to
        // tell the cases apart.
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.input.substr(0, 12));
        std::vector<std::string> argv = {"runstroke"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runprogram(argv, c.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// Ghostscript renders the page at the picture's resolution, one device pixel
// per picture pixel; the picture then sits at a known place on the page.
TEST(Runstroke, GhostscriptDrawsTheBlackPixels)
{
    // findcommand's result is empty when gs cannot be found, and the test is skipped in that case.
    const auto gs = findcommand("gs");
    if (!gs)
        GTEST_SKIP() << "Ghostscript (gs) is not installed; the page cannot be rendered";
    struct Case {
        int resolution;
        std::vector<std::string> rows;
    };
    // Odd heights and even widths put the rows on whole device pixels; the
    // resolutions keep 72 / resolution exact in binary, so that no run end
    // lands a rounding error past a pixel edge.
    const Case cases[] = {
        {72, picture(40, 21, [](int x, int y) { return (x * 7 + y * 5) % 9 < 4; })},
        {72,
         picture(18, 201,
                 [](int x, int y) { return (x + y) % 3 == 0 || y % 50 == 0; })},  // stroking forms
        {144,
         picture(64, 33,
                 [](int x, int y) { return x == 0 || x == 63 || y == 16 || (x * y) % 7 == 1; })},
        {288, picture(50, 15, [](int x, int y) { return x >= y && x < 2 * y + 10; })},
    };
    for (const Case& c : cases) {
        const int width = static_cast<int>(c.rows[0].size());
        const int height = static_cast<int>(c.rows.size());
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " +
                     std::to_string(c.resolution));
        const std::string dir = tempdir();
        const RunResult page =
            runprogram({"runstroke", "-dpi", std::to_string(c.resolution)}, plainpbm(c.rows));
        ASSERT_EQ(page.status, 0) << page.err;
        // The EPS text is saved to a file for Ghostscript to read.
        writefile(dir + "/page.eps", page.out);

        // The whole letter page at the resolution, as a plain bitmap.
        const int pagewidth = 612 * c.resolution / 72, pageheight = 792 * c.resolution / 72;
        // -g together with -dFIXEDMEDIA keeps the device at the page's size whatever the EPS asks
        // for. The -c code runs before the file, turning stroke adjustment off so strokes are not
        // shifted to fit the pixel grid.
        const RunResult render =
            runprogram({*gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbm",
                        "-r" + std::to_string(c.resolution),
                        "-g" + std::to_string(pagewidth) + "x" + std::to_string(pageheight),
                        "-dFIXEDMEDIA", "-sOutputFile=" + dir + "/page.pbm", "-c",
                        "false setstrokeadjust", "-f", dir + "/page.eps"});
        ASSERT_EQ(render.status, 0) << render.err;

        std::istringstream in(readfile(dir + "/page.pbm"));
        std::string magic;
        int renderedwidth = 0, renderedheight = 0;
        in >> magic >> std::ws;
        // Skips any comment lines Ghostscript writes after the magic number, before the size is
        // read.
        while (in.peek() == '#')
            in.ignore(1 << 20, '\n');
        in >> renderedwidth >> renderedheight;
        ASSERT_EQ(magic, "P1");
        ASSERT_EQ(renderedwidth, pagewidth);
        ASSERT_EQ(renderedheight, pageheight);
        std::vector<std::string> rendered(pageheight, std::string(pagewidth, '.'));
        // Reading a char with >> skips whitespace, so the bits are read the same way whether or
        // not they are separated.
        for (int y = 0; y < pageheight; ++y)
            for (int x = 0; x < pagewidth; ++x) {
                char bit;
                ASSERT_TRUE(in >> bit);
                rendered[y][x] = bit == '1' ? '#' : '.';
            }

        // The picture's centre is the page's centre.
        const int left = (pagewidth - width) / 2, top = (pageheight - height) / 2;
        // Counts every black pixel on the page, so a total equal to the picture's shows that
        // nothing was drawn outside it.
        int blackonpage = 0;
        for (const std::string& row : rendered)
            for (const char pixel : row)
                blackonpage += pixel == '#';
        int blackinpicture = 0;
        for (int y = 0; y < height; ++y) {
            // Each picture row must appear unchanged in the render at the picture's place.
            EXPECT_EQ(rendered[top + y].substr(left, width), c.rows[y]) << "row " << y;
            for (const char pixel : c.rows[y])
                blackinpicture += pixel == '#';
        }
        EXPECT_EQ(blackonpage, blackinpicture) << "black pixels outside the picture";
    }
}

}  // namespace

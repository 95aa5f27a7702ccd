// deskpage: PBM to MicroDesign page. Small pages are checked byte for byte;
// larger ones are decoded again by a page reader written here from the format.

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Every page starts with this text, and decodepage requires zero bytes after it up to offset 128.
const std::string headertext = ".MDA deskpage Unixv1.00\r\n  GPL  \r\n";

// Row-major, one byte per pixel.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // 1 black
    // There is no bounds check; callers keep x and y inside the picture.
    bool black(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x] != 0; }
};

Bitmap makebitmap(int width, int height, const std::function<bool(int x, int y)>& black)
{
    Bitmap bitmap{width, height,
                  std::vector<unsigned char>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.pixels[static_cast<std::size_t>(y) * width + x] = black(x, y) ? 1 : 0;
    return bitmap;
}

// Builds a raw P4 file whose rows are padded to whole bytes, with bit 7 the leftmost pixel and a
// set bit black. For example, at width 13 pixel 8 sets 0x80 in the row's second byte.
std::string rawpbm(const Bitmap& bitmap)
{
    std::string out =
        "P4\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    const int bytes = (bitmap.width + 7) / 8;
    for (int y = 0; y < bitmap.height; ++y) {
        std::string row(bytes, '\0');
        for (int x = 0; x < bitmap.width; ++x)
            if (bitmap.black(x, y))
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

// A page as read back: its height in rows, width in bytes and the unpacked
// row bytes (a set bit is white unless the page was written inverted).
struct Page {
    int height = 0;
    int width = 0;
    std::vector<Bytes> rows;
};

// A MicroDesign page reader. Runs must end inside their row and the file must
// end with the last row; anything else gives nothing.
std::optional<Page> decodepage(const std::string& file)
{
    // The minimum size is 128 header bytes plus four size bytes.
    if (file.size() < 132 || file.compare(0, headertext.size(), headertext) != 0)
        return std::nullopt;
    for (std::size_t i = headertext.size(); i < 128; ++i)
        if (file[i] != '\0')
            return std::nullopt;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
    Page page;
    // Height and width are little-endian 16-bit values, with the width counted in bytes.
    page.height = byte(128) | byte(129) << 8;
    page.width = byte(130) | byte(131) << 8;
    std::size_t at = 132;
    // A byte other than 0x00 or 0xFF stands for itself once. 0x00 or 0xFF is followed by a repeat
    // count, where 0 means 256; for example, FF 5A gives 90 bytes of 0xFF.
    for (int r = 0; r < page.height; ++r) {
        Bytes row;
        while (row.size() < static_cast<std::size_t>(page.width)) {
            if (at >= file.size())
                return std::nullopt;
            const unsigned char value = byte(at++);
            std::size_t count = 1;
            if (value == 0x00 || value == 0xFF) {
                if (at >= file.size())
                    return std::nullopt;
                count = byte(at++);
                if (count == 0)
                    count = 256;
            }
            // A run that would cross the end of its row makes the whole page invalid.
            if (row.size() + count > static_cast<std::size_t>(page.width))
                return std::nullopt;
            row.insert(row.end(), count, value);
        }
        page.rows.push_back(row);
    }
    // Any bytes after the last row also make the page invalid.
    if (at != file.size())
        return std::nullopt;
    return page;
}

Bytes bytesof(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The page expected for a picture: which input row feeds each output row,
// rows past the picture white.
void expectpage(const Page& page, const Bitmap& picture, bool halve, bool invert)
{
    // Halving keeps rows 0, 2, 4 and so on. The height then rounds up to a multiple of 4: 5
    // becomes 8, 9 halves to 4 and stays 4, and 10 halves to 5 and becomes 8.
    int height = halve ? picture.height / 2 : picture.height;
    height = (height + 3) / 4 * 4;
    ASSERT_EQ(page.height, height);
    // The width truncates to whole bytes, so a 13-pixel picture gives 1 byte and its last 5 pixels
    // vanish.
    ASSERT_EQ(page.width, picture.width / 8);
    for (int k = 0; k < page.height; ++k) {
        const int source = halve ? 2 * k : k;
        for (int x = 0; x < page.width * 8; ++x) {
            // Padding rows past the picture count as white.
            const bool black = source < picture.height && picture.black(x, source);
            const bool set = (page.rows[k][x / 8] >> (7 - x % 8)) & 1;
            // By default a set bit means white; inverted, a set bit means black.
            ASSERT_EQ(set, invert ? black : !black) << "row " << k << " column " << x;
        }
    }
}

TEST(Deskpage, HeaderAndSizes)
{
    // Columns 0–7 are white and 8–12 black. The first byte is all white, coded as the run FF 01,
    // and this also covers the three padding rows.
    const Bitmap picture = makebitmap(13, 5, [](int x, int) { return x >= 8; });
    const RunResult result = runprogram({"deskpage"}, rawpbm(picture));
    ASSERT_EQ(result.status, 0) << result.err;
    Bytes expected = bytesof(headertext);
    // Zero-fills the header text up to offset 128.
    expected.resize(128, 0);
    // Height 5 rounds up to 8 rows, width 13 gives one byte; the five pixels
    // past it are dropped.
    expected.insert(expected.end(), {8, 0, 1, 0});
    for (int r = 0; r < 8; ++r)
        expected.insert(expected.end(), {0xFF, 0x01});
    EXPECT_EQ(bytesof(result.out), expected);
}

struct RowCase {
    const char* name;
    std::vector<std::string> args;
    Bytes row;    // packed pixels, a set bit black
    Bytes coded;  // the first coded row
};

TEST(Deskpage, RowCoding)
{
    const auto fill = [](std::size_t count, unsigned char value) { return Bytes(count, value); };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // Worked numbers: 90 = 0x5A; 300 is a 256-byte run (count 0) plus 44 (0x2C); 257 is runs of
    // 256 and 1, then literal 0x42. Under default colours, 0x81 complements to 0x7E and two 0xFF
    // bytes become a run of two 0x00.
    const RowCase cases[] = {
        {"90 white bytes", {}, fill(90, 0x00), {0xFF, 0x5A}},
        {"90 white bytes inverted", {"-i"}, fill(90, 0x00), {0x00, 0x5A}},
        {"256 equal bytes: length byte 0", {"-i"}, fill(256, 0x00), {0x00, 0x00}},
        {"300 equal bytes", {"-i"}, fill(300, 0x00), {0x00, 0x00, 0x00, 0x2C}},
        {"a lone 0x00 or 0xFF takes two bytes, others one",
         {"-i"},
         {0x7E, 0x00, 0x7E, 0xFF, 0x81},
         {0x7E, 0x00, 0x01, 0x7E, 0xFF, 0x01, 0x81}},
        {"default colours complement every byte",
         {},
         {0x81, 0xFF, 0xFF, 0x01},
         {0x7E, 0x00, 0x02, 0xFE}},
        {"leftmost pixel in bit 7", {"-i"}, {0x80}, {0x80}},
        {"257 black bytes",
         {"-i"},
         join({fill(257, 0xFF), {0x42}}),
         {0xFF, 0x00, 0xFF, 0x01, 0x42}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The width is a whole number of bytes and only row 0 is drawn, so the height stays 4 with
        // no padding rows.
        const Bitmap picture = makebitmap(static_cast<int>(c.row.size()) * 8, 4, [&](int x, int y) {
            return y == 0 && ((c.row[x / 8] >> (7 - x % 8)) & 1);
        });
        std::vector<std::string> argv = {"deskpage"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runprogram(argv, rawpbm(picture));
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_GE(result.out.size(), 132 + c.coded.size());
        // Only the first coded row is compared byte for byte; the full decode below checks the
        // rest.
        EXPECT_EQ(bytesof(result.out.substr(132, c.coded.size())), c.coded);
        const auto page = decodepage(result.out);
        ASSERT_TRUE(page.has_value());
        // Every case here with arguments passes "-i", so having any arguments means inverted.
        expectpage(*page, picture, false, !c.args.empty());
    }
}

TEST(Deskpage, PagesDecodeToTheInput)
{
    struct Case {
        std::vector<std::string> args;
        int width, height;
        bool halve, invert;
    };
    // Widths 2100 and 2053 need more than 256 bytes per row, and 2053 also drops trailing pixels.
    // "-D" and "-I" are accepted as "-d" and "-i". An 8x1 picture halves to a page with no rows.
    const Case cases[] = {
        {{}, 64, 5, false, false},
        {{"-d"}, 64, 10, true, false},  // keeps rows 0, 2, 4, 6, 8
        {{"-d"}, 64, 9, true, false},   // H 4: rows 0, 2, 4, 6
        {{"-D", "-I"}, 2100, 7, true, true},
        {{"-i"}, 2053, 12, false, true},
        {{"-dither"}, 17, 3, true, false},  // only the second character counts
        {{"-d"}, 8, 1, true, false},        // no row left after halving
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const Bitmap picture = makebitmap(c.width, c.height, [](int x, int y) {
            // Three row kinds cover scattered pixels, a black run up to column 900, and
            // alternating groups of three.
            return y % 3 == 0 ? (x * 7 + y) % 5 < 2 : y % 3 == 1 ? x < 900 : (x / 3 + y) % 2 == 0;
        });
        std::vector<std::string> argv = {"deskpage"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runprogram(argv, rawpbm(picture));
        ASSERT_EQ(result.status, 0) << result.err;
        const auto page = decodepage(result.out);
        ASSERT_TRUE(page.has_value());
        expectpage(*page, picture, c.halve, c.invert);
    }
}

TEST(Deskpage, HelpTextEndsWithStatusZero)
{
    for (const char* option : {"-h", "-H", "-help", "--help", "--Hilfe"}) {
        SCOPED_TRACE(option);
        // The input is not read: garbage on standard input does not matter.
        const RunResult result = runprogram({"deskpage", "-d", option, "-i"}, "not a picture");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // The expected usage line embeds programpath("deskpage"), and the check requires the
        // output to end with exactly this text.
        const std::string usage = "\n\nUsage: " + programpath("deskpage") +
                                  " [ -d ] [ -i ] [ -- ] [ infile ]\n\n"
                                  "-d: Halve height (to compensate for the PCW aspect ratio)\n"
                                  "-i: Invert colours\n"
                                  "--: No more options (use if filename begins with a dash)\n";
        ASSERT_GT(result.out.size(), usage.size());
        EXPECT_EQ(result.out.substr(result.out.size() - usage.size()), usage);
        EXPECT_NE(result.out.find("deskpage"), std::string::npos);
        EXPECT_NE(result.out.find("1.00"), std::string::npos);
    }
}

TEST(Deskpage, ArgumentsAndFileNames)
{
    // The runs below use this directory as the working directory, so relative names resolve in it.
    // Files named "-d" and "--help" hold the black picture.
    const std::string dir = tempdir();
    const Bitmap black = makebitmap(8, 1, [](int, int) { return true; });
    const Bitmap white = makebitmap(8, 1, [](int, int) { return false; });
    writefile(dir + "/black.pbm", rawpbm(black));
    writefile(dir + "/-d", rawpbm(black));
    writefile(dir + "/--help", rawpbm(black));
    struct Case {
        std::vector<std::string> args;
        Bytes firstrow;  // the coded first row; standard input is a white picture
    };
    // Expected first rows: the 8x1 black file codes to 00 01 under default colours, while the
    // white standard input and inverted black both code to FF 01.
    const Case cases[] = {
        {{"black.pbm"}, {0x00, 0x01}},
        {{"black.pbm", "other.pbm"}, {0x00, 0x01}},    // a second name is ignored
        {{"-x", "-", "", "black.pbm"}, {0x00, 0x01}},  // unknown options, "-" and "" are ignored
        {{"black.pbm", "-i"}, {0xFF, 0x01}},           // options after the file name
        {{"--", "-d"}, {0x00, 0x01}},                  // a file named "-d"
        {{"--", "--help"}, {0x00, 0x01}},              // after "--" nothing is an option
        {{"black.pbm", "--", "-i"}, {0xFF, 0x01}},     // "--" after the name does nothing
        {{}, {0xFF, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv = {"deskpage"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runprogram(argv, rawpbm(white), dir);
        ASSERT_EQ(result.status, 0) << result.err;
        // 134 bytes is the 132-byte header and sizes plus the first row's two coded bytes.
        ASSERT_GE(result.out.size(), 134u);
        EXPECT_EQ(bytesof(result.out.substr(132, 2)), c.firstrow);
    }
}

TEST(Deskpage, BadInputFails)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    // The cases are: a missing file, empty input, a colour PPM, a P4 raster of 3 bytes where 6 are
    // needed, huge dimensions, and a plain PBM containing a stray character.
    const Case cases[] = {
        {{"/nonexistent/in.pbm"}, ""},   {{}, ""},
        {{}, "P6\n1 1\n255\nabc"},       {{}, "P4\n16 3\n\xFF\xFF\x00"},
        {{}, "P4\n99999999 99999999\n"}, {{}, "P1\n2 2\n1 0 1 x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> argv = {"deskpage"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runprogram(argv, c.input);
        EXPECT_NE(result.status, 0);
        // Statuses of 128 and above mean the run was ended by a signal, following RunResult's
        // convention.
        EXPECT_LT(result.status, 128) << "ended by a signal";
        EXPECT_NE(result.err.find("deskpage"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << "nothing is written before the whole picture is read";
    }
}

TEST(Deskpage, WriteErrorFailsTheRun)
{
    // The shell performs the redirection, and its exit status is that of deskpage as the last
    // command.
    const auto shell = findcommand("sh");
    if (!shell)
        GTEST_SKIP() << "no sh to redirect the output to /dev/full";
    // Writes to /dev/full fail for lack of space, so deskpage's output write must report an error
    // and fail.
    const Bitmap picture = makebitmap(64, 8, [](int x, int) { return x % 2 == 0; });
    const RunResult result =
        runprogram({*shell, "-c", programpath("deskpage") + " >/dev/full"}, rawpbm(picture));
    EXPECT_NE(result.status, 0);
    EXPECT_LT(result.status, 128);
    EXPECT_NE(result.err.find("deskpage"), std::string::npos) << result.err;
}

}  // namespace

// facebits: YBM face file to PBM. Face files are built here byte by byte; the
// PBM output is read back (raw or plain) and compared pixel by pixel.

#include "testsupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pixels of a decoded PBM, one string per row, so a whole picture compares equal to a list of
// drawn rows.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::string> rows;  // '#' black, '.' white
};

// With `partial`, a file cut short gives the rows read so far.
std::optional<Bitmap> readpbm(const std::string& file, bool partial = false)
{
    // Magic, width and height are read as whitespace-separated tokens; a missing or non-numeric
    // size fails the stream, which gives nothing.
    std::istringstream in(file);
    std::string magic;
    Bitmap bitmap;
    in >> magic >> bitmap.width >> bitmap.height;
    if (!in || (magic != "P1" && magic != "P4"))
        return std::nullopt;
    if (magic == "P4") {
        // Skips the one whitespace byte after the height, so the packed rows start at the next
        // byte.
        in.get();
        // Rows are packed eight pixels a byte with the tail padded; a width of 20 takes 3 bytes a
        // row.
        const int bytes = (bitmap.width + 7) / 8;
        for (int y = 0; y < bitmap.height; ++y) {
            std::string packed(bytes, '\0');
            // A short read ends here; with partial, the rows pushed so far come back, and height
            // keeps the header's value.
            if (!in.read(packed.data(), bytes))
                return partial ? std::optional(bitmap) : std::nullopt;
            std::string row;
            // Pixel x sits in byte x / 8, counted from its high bit down, so x = 9 is bit 6 of the
            // second byte.
            for (int x = 0; x < bitmap.width; ++x)
                row += (static_cast<unsigned char>(packed[x / 8]) >> (7 - x % 8)) & 1 ? '#' : '.';
            bitmap.rows.push_back(row);
        }
    } else {
        for (int y = 0; y < bitmap.height; ++y) {
            std::string row;
            for (int x = 0; x < bitmap.width; ++x) {
                char c = 0;
                // The >> skips whitespace between digits; when the read fails without partial, c
                // stays 0 and the check below returns nothing.
                if (!(in >> c) && partial)
                    return bitmap;
                if (c != '0' && c != '1')
                    return std::nullopt;
                row += c == '1' ? '#' : '.';
            }
            bitmap.rows.push_back(row);
        }
    }
    return bitmap;
}

// The header is the two bytes !! then width and height, each as two bytes high first. Only the low
// 16 bits are kept, so -16 becomes the bytes 0xFF 0xF0.
std::string ybmheader(int width, int height)
{
    return std::string("!!") + static_cast<char>((width >> 8) & 0xFF) +
           static_cast<char>(width & 0xFF) + static_cast<char>((height >> 8) & 0xFF) +
           static_cast<char>(height & 0xFF);
}

// A face file from rows of '#' and '.': items of 16 pixels, low byte first,
// pixels from bit 0 upward, padding bits set to `padding`.
std::string ybm(const std::vector<std::string>& rows, bool padding = false)
{
    const int width = static_cast<int>(rows[0].size());
    std::string file = ybmheader(width, static_cast<int>(rows.size()));
    // Items per row round up to 16 pixels: width 50 gives 4 items, 8 bytes, with the last 14 bits
    // as padding.
    const int items = (width + 15) / 16;
    for (const std::string& row : rows) {
        for (int item = 0; item < items; ++item) {
            unsigned value = 0;
            for (int bit = 0; bit < 16; ++bit) {
                const int x = item * 16 + bit;
                // Bits beyond the width take the padding value, so a test can show the converter
                // drops them whatever they hold.
                if (x < width ? row[x] == '#' : padding)
                    value |= 1u << bit;
            }
            // Each 16-bit item goes out low byte first, so pixels 0 to 7 land in the first byte.
            file += static_cast<char>(value & 0xFF);
            file += static_cast<char>(value >> 8);
        }
    }
    return file;
}

// A fixed mix of black and white that differs between neighbouring rows and columns, so a wrong
// shift or row order shows as a mismatch.
std::vector<std::string> pattern(int width, int height)
{
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += (x * 5 + y * 3) % 7 < 3 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

void expectpicture(const RunResult& result, const std::vector<std::string>& rows)
{
    // The status is checked before parsing, so a failure reports the program's stderr rather than
    // a decoding error.
    ASSERT_EQ(result.status, 0) << result.err;
    const auto picture = readpbm(result.out);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, rows.empty() ? 0 : static_cast<int>(rows[0].size()));
    EXPECT_EQ(picture->rows, rows);
}

TEST(Facebits, BitAndByteOrder)
{
    // First byte 0x01: the first pixel black, the next seven white; second
    // byte 0x80: the 16th pixel black.
    const std::string file = ybmheader(16, 1) + std::string("\x01\x80", 2);
    // Bit 0 of the first byte is pixel 0, and bit 7 of the second byte is pixel 15.
    expectpicture(runprogram({"facebits"}, file), {"#..............#"});
    // 0x02 sets bit 1, which is pixel 1; 0x40 in the high byte is bit 14, which is pixel 14.
    expectpicture(runprogram({"facebits"}, ybmheader(16, 1) + std::string("\x02\x40", 2)),
                  {".#............#."});
}

TEST(Facebits, RowsArePaddedToWholeItems)
{
    struct Case {
        int width, height;
        bool padding;
    };
    // Widths 1, 15 and 17 sit either side of one item; 700 gives 44 items a row, the last with 4
    // padding bits.
    const Case cases[] = {
        {48, 3, false},  // three items a row, no padding
        {50, 3, true},   // four items a row, 14 padding bits dropped
        {1, 2, true},   {15, 2, true}, {17, 4, true}, {700, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto rows = pattern(c.width, c.height);
        expectpicture(runprogram({"facebits"}, ybm(rows, c.padding)), rows);
    }
}

TEST(Facebits, EmptyPicturesAndFileArgument)
{
    // A picture without pixels has no PBM form: refused, not a crash.
    for (const auto& [width, height] : {std::pair{0, 0}, {0, 3}, {16, 0}}) {
        // A header only: with no pixels there are no items to read, yet the run must end with
        // status 1 and the program's prefixed message.
        const RunResult empty = runprogram({"facebits"}, ybmheader(width, height));
        EXPECT_EQ(empty.status, 1);
        EXPECT_NE(empty.err.find("facebits: "), std::string::npos);
    }

    const std::string path = tempdir() + "/face.ybm";
    const auto rows = pattern(20, 5);
    // Padding is left false here, and the file is named on the command line instead of piped in.
    writefile(path, ybm(rows));
    expectpicture(runprogram({"facebits", path}), rows);
}

TEST(Facebits, RefusesBrokenFiles)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // Every truncation, wherever it falls in the header or the items, must give this one message.
    const std::string eof = "facebits: EOF / read error\n";
    // Negative sizes go in as their low 16 bits; for those cases only the program prefix of the
    // message is checked.
    const Case cases[] = {
        {"empty", {}, "", eof},
        {"one byte", {}, "!", eof},
        {"magic only", {}, "!!", eof},
        {"half a width", {}, "!!\x00", eof},
        {"no height", {}, std::string("!!\x00\x10", 4), eof},
        {"half a height", {}, std::string("!!\x00\x10\x00", 5), eof},
        {"no items", {}, ybmheader(16, 1), eof},
        {"ends after the first byte of an item", {}, ybmheader(16, 1) + "\x01", eof},
        {"second row missing", {}, ybmheader(16, 2) + "\x01\x01", eof},
        {"bad magic", {}, "P4\n1 1\n\x80", "facebits: bad magic number in YBM file\n"},
        {"swapped magic",
         {},
         "!?\x00\x01\x00\x01\x00\x00",
         "facebits: bad magic number in YBM file\n"},
        {"negative width", {}, ybmheader(-16, 1) + "\x01\x01", "facebits: "},
        {"negative height", {}, ybmheader(16, -1) + "\x01\x01", "facebits: "},
        {"two arguments", {"a", "b"}, "", "usage: facebits [ybmfile]\n"},
        {"missing file", {"/nonexistent/face.ybm"}, "", "/nonexistent/face.ybm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Extra arguments follow the program name, and the input goes to stdin in every case.
        std::vector<std::string> argv = {"facebits"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runprogram(argv, c.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(Facebits, RowsBeforeAMissingItemStayWritten)
{
    // The first row is the item 0x01 0x00; the second row has only one of its two bytes.
    const RunResult result =
        runprogram({"facebits"}, ybmheader(16, 2) + std::string("\x01\x00\xFF", 3));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "facebits: EOF / read error\n");
    // partial is needed because the PBM header announces two rows but only one was written before
    // the failure.
    const auto picture = readpbm(result.out, true);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->height, 2);
    EXPECT_EQ(picture->rows, (std::vector<std::string>{"#..............."}));
}

}  // namespace

// rowpacker: PBM to GEM raster image. The output is checked byte for byte on
// small pictures and, for larger ones, decoded again by a GEM reader written
// here from the format (which first proves itself on a real GEM file).

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A picture as one byte per pixel, 1 black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    // Equality over the whole picture lets a decoded GEM image be compared with the input in one
    // check.
    bool operator==(const Bitmap&) const = default;
};

Bitmap makebitmap(int width, int height, const std::function<bool(int x, int y)>& black)
{
    // Pixels are stored row by row at index y * width + x, with 1 for black.
    Bitmap bitmap{width, height,
                  std::vector<unsigned char>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.pixels[static_cast<std::size_t>(y) * width + x] = black(x, y) ? 1 : 0;
    return bitmap;
}

// Rows of '#' (black) and '.' (white).
Bitmap drawing(const std::vector<std::string>& rows)
{
    // The width comes from the first row, so every row must have the first row's length.
    return makebitmap(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()),
                      [&](int x, int y) { return rows[y][x] == '#'; });
}

std::string rawpbm(const Bitmap& bitmap)
{
    std::string out =
        "P4\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    // Rows are packed as in raw PBM: width 9 takes 2 bytes, pixel x goes in bit 7 - x % 8, and
    // unused low bits stay 0.
    const int bytes = (bitmap.width + 7) / 8;
    for (int y = 0; y < bitmap.height; ++y) {
        std::string row(bytes, '\0');
        for (int x = 0; x < bitmap.width; ++x)
            if (bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x])
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

// A raw PBM as written by other software (the sample): header, then packed rows.
std::optional<Bitmap> readrawpbm(const std::string& file)
{
    int width = 0, height = 0, consumed = 0;
    // %n records how many characters the header took, so the raster offset is known; no maxval
    // field is read.
    if (std::sscanf(file.c_str(), "P4 %d %d%n", &width, &height, &consumed) != 2)
        return std::nullopt;
    // One whitespace byte after the height separates the header from the raster.
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    const int bytes = (width + 7) / 8;
    // A file too short for every row gives nothing rather than a read past its end.
    if (file.size() < start + static_cast<std::size_t>(bytes) * height)
        return std::nullopt;
    return makebitmap(width, height, [&](int x, int y) {
        return (static_cast<unsigned char>(
                    file[start + static_cast<std::size_t>(y) * bytes + x / 8]) >>
                (7 - x % 8)) &
               1;
    });
}

// A one-plane GEM raster decoder. Items must end exactly at the end of a scan
// line; anything malformed gives nothing.
std::optional<Bitmap> decodegem(const std::string& file)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
    // Header words are big-endian: word i is byte 2i (high) and byte 2i+1 (low).
    const auto word = [&](std::size_t index) { return byte(2 * index) << 8 | byte(2 * index + 1); };
    if (file.size() < 16)
        return std::nullopt;
    // Word 1 is the header length in words, word 2 the plane count, word 3 the pattern length, and
    // words 6 and 7 the width and height; items start at byte 2 * headerwords.
    const int headerwords = word(1), planes = word(2), patternlength = word(3);
    const int width = word(6), height = word(7);
    if (headerwords < 8 || planes != 1 || patternlength < 1)
        return std::nullopt;
    // A scan line is the width in whole bytes; width 9 gives 2.
    const std::size_t linebytes = (static_cast<std::size_t>(width) + 7) / 8;

    Bitmap bitmap{width, height, {}};
    std::size_t at = 2 * static_cast<std::size_t>(headerwords);
    int y = 0;
    while (y < height) {
        int repeat = 1;
        // A repeat record 00 00 FF n makes the next decoded line count n times. A pattern run can
        // never start 00 00, since a zero count is refused below, so the prefix is unambiguous.
        if (at + 4 <= file.size() && byte(at) == 0 && byte(at + 1) == 0 && byte(at + 2) == 0xFF) {
            repeat = byte(at + 3);
            at += 4;
        }
        Bytes line;
        while (line.size() < linebytes) {
            if (at >= file.size())
                return std::nullopt;
            const unsigned char item = byte(at++);
            if (item == 0x00) {  // pattern run
                // A zero count is refused, which also keeps pattern runs apart from repeat
                // records.
                if (at >= file.size() || byte(at) == 0)
                    return std::nullopt;
                const int count = byte(at++);
                if (at + patternlength > file.size())
                    return std::nullopt;
                // The pattern of patternlength bytes is written count times; 00 05 55 with length
                // 1 gives five 0x55 bytes.
                for (int i = 0; i < count; ++i)
                    for (int k = 0; k < patternlength; ++k)
                        line.push_back(byte(at + k));
                at += patternlength;
            } else if (item == 0x80) {  // bit string
                if (at >= file.size())
                    return std::nullopt;
                const std::size_t count = byte(at++);
                if (at + count > file.size())
                    return std::nullopt;
                line.insert(line.end(), file.begin() + at, file.begin() + at + count);
                at += count;
            } else {  // solid run
                // Bit 7 chooses black 0xFF or white 0x00, and the low seven bits give the count:
                // 0x88 is eight 0xFF bytes, 0x06 six zeros.
                line.insert(line.end(), item & 0x7F, (item & 0x80) ? 0xFF : 0x00);
            }
        }
        // An item that runs past the end of the line makes it too long, which is refused because
        // items must not span lines.
        if (line.size() != linebytes)
            return std::nullopt;
        // A repeat larger than the rows left stops at height instead of adding extra pixels.
        for (int i = 0; i < repeat && y < height; ++i, ++y)
            for (int x = 0; x < width; ++x)
                bitmap.pixels.push_back((line[x / 8] >> (7 - x % 8)) & 1);
    }
    // Bytes left after the last line make the file malformed.
    if (at != file.size())
        return std::nullopt;
    return bitmap;
}

Bytes bytesof(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes header(int width, int height)
{
    // Big-endian words as rowpacker is expected to write them: header length 8, one plane, pattern
    // length 1, two words the tests take as fixed, then the width and height.
    return {0,
            1,
            0,
            8,
            0,
            1,
            0,
            1,
            0x01,
            0x74,
            0x01,
            0x74,
            static_cast<unsigned char>(width >> 8),
            static_cast<unsigned char>(width & 0xFF),
            static_cast<unsigned char>(height >> 8),
            static_cast<unsigned char>(height & 0xFF)};
}

// A line of 8-bit-wide bytes as a picture row.
Bitmap linesof(const std::vector<Bytes>& lines)
{
    // Each byte stands for eight pixels, so the width is bytes * 8 and the line bytes come back
    // unchanged in the PBM.
    const int width = static_cast<int>(lines[0].size()) * 8;
    return makebitmap(width, static_cast<int>(lines.size()),
                      [&](int x, int y) { return (lines[y][x / 8] >> (7 - x % 8)) & 1; });
}

Bytes repeated(std::size_t count, unsigned char value) { return Bytes(count, value); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(Rowpacker, DecoderReadsTheRealGemSample)
{
    // Checks decodegem against a GEM file and its PBM made by other software, so the round-trip
    // test below does not rest on an unchecked decoder.
    const auto image = samplefile("gem-grafprog.img");
    const auto reference = samplefile("gem-grafprog.pbm");
    if (!image || !reference)
        GTEST_SKIP() << "GEM sample pair not present in the shared samples folder";
    const auto decoded = decodegem(readfile(*image));
    const auto expected = readrawpbm(readfile(*reference));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(decoded->width, 640);
    EXPECT_EQ(decoded->height, 400);
    EXPECT_TRUE(*decoded == *expected);
}

struct ExactCase {
    const char* name;
    Bitmap picture;
    Bytes body;  // everything after the header
};

TEST(Rowpacker, WritesTheseBytes)
{
    const Bytes zeros2 = {0x00, 0x00};
    // Each body is the output after the 16-byte header. In the bit string, run, bit string case,
    // 12 34 go as a 2-byte string, six zeros as solid run 0x06, then 56 and four FF as one 5-byte
    // string, since four equal bytes are too few for a run.
    const ExactCase cases[] = {
        {"white 16x3 folds into one repeated line; two bytes are a bit string",
         drawing({"................", "................", "................"}),
         {0x00, 0x00, 0xFF, 0x03, 0x80, 0x02, 0x00, 0x00}},
        {"eight white bytes are one solid run", linesof({repeated(8, 0x00)}), {0x08}},
        {"eight black bytes are one solid run", linesof({repeated(8, 0xFF)}), {0x88}},
        {"eight 0x55 bytes are a pattern run", linesof({repeated(8, 0x55)}), {0x00, 0x08, 0x55}},
        {"five equal bytes are the shortest run", linesof({repeated(5, 0x55)}), {0x00, 0x05, 0x55}},
        {"four equal bytes go into a bit string",
         linesof({repeated(4, 0x55)}),
         {0x80, 0x04, 0x55, 0x55, 0x55, 0x55}},
        {"bit string, run, bit string",
         linesof({{0x12, 0x34, 0, 0, 0, 0, 0, 0, 0x56, 0xFF, 0xFF, 0xFF, 0xFF}}),
         {0x80, 0x02, 0x12, 0x34, 0x06, 0x80, 0x05, 0x56, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a run at the end leaves no empty bit string",
         linesof({{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
         {0x80, 0x01, 0x01, 0x85}},
        {"one pixel wide: black is 0x80, white 0x00",
         drawing({"#", "."}),
         {0x80, 0x01, 0x80, 0x80, 0x01, 0x00}},
        {"unfilled bits of the last byte are 0", drawing({"###"}), {0x80, 0x01, 0xE0}},
        {"leftmost pixel is bit 7", drawing({"#.......#"}), {0x80, 0x02, 0x80, 0x80}},
        {"a line differing in its last byte only is written in full",
         linesof(
             {repeated(6, 0), concat({repeated(5, 0), {0x01}}), concat({repeated(5, 0), {0x01}})}),
         {0x06, 0x00, 0x00, 0xFF, 0x02, 0x05, 0x80, 0x01, 0x01}},
        {"only neighbouring lines fold",
         linesof({zeros2, {1, 1}, zeros2}),
         {0x80, 0x02, 0, 0, 0x80, 0x02, 1, 1, 0x80, 0x02, 0, 0}},
    };
    // In the last-byte case the all-zero first line is run 0x06, and the equal second and third
    // lines fold into repeat 2, written as five zeros (run 0x05) plus the 01 as a one-byte string.
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = runprogram({"rowpacker"}, rawpbm(c.picture));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(bytesof(result.out), concat({header(c.picture.width, c.picture.height), c.body}));
    }
}

TEST(Rowpacker, RepeatRecordsStopAt255Lines)
{
    // The picture is 8 pixels wide, so each line is one byte: 256 white lines, then 300 black.
    const Bitmap picture = makebitmap(8, 256 + 300, [](int, int y) { return y >= 256; });
    const RunResult result = runprogram({"rowpacker"}, rawpbm(picture));
    ASSERT_EQ(result.status, 0) << result.err;
    // 255 white lines, the 256th alone, then 255 black lines and 45 more.
    const Bytes body = {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x01, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00,
                        0xFF, 0xFF, 0x80, 0x01, 0xFF, 0x00, 0x00, 0xFF, 0x2D, 0x80, 0x01, 0xFF};
    // In bytes: repeat 255 over a 1-byte string of 00, the 256th white line as its own string,
    // repeat 255 of FF, then repeat 0x2D = 45 of FF, since 255 + 45 = 300.
    EXPECT_EQ(bytesof(result.out), concat({header(8, 556), body}));
}

TEST(Rowpacker, LongLinesSplitRunsAndStringsToFitTheirCounts)
{
    Bytes alternating;
    for (int i = 0; i < 300; ++i)
        alternating.push_back(i % 2 ? 0x0F : 0xF0);
    // 1154 bytes: 300 zeros, 254 black, 300 of 0x55 and 300 alternating bytes with no two equal
    // neighbours.
    const Bytes line =
        concat({repeated(300, 0x00), repeated(254, 0xFF), repeated(300, 0x55), alternating});
    const RunResult result = runprogram({"rowpacker"}, rawpbm(linesof({line})));
    ASSERT_EQ(result.status, 0) << result.err;

    // Solid runs hold at most 127 bytes, so 300 zeros are 0x7F 0x7F 0x2E (127+127+46) and 254
    // black bytes are 0xFF 0xFF; pattern runs hold 255, so 00 FF 55 is followed by 00 2D 55 for 45
    // more.
    Bytes body = {0x7F, 0x7F, 0x2E, 0xFF, 0xFF, 0x00, 0xFF, 0x55, 0x00, 0x2D, 0x55, 0x80, 0xFF};
    // Bit strings also hold at most 255 bytes, so the 300 alternating bytes are split into 255 and
    // then 0x2D = 45.
    body.insert(body.end(), alternating.begin(), alternating.begin() + 255);
    body.insert(body.end(), {0x80, 0x2D});
    body.insert(body.end(), alternating.begin() + 255, alternating.end());
    EXPECT_EQ(bytesof(result.out), concat({header(static_cast<int>(line.size()) * 8, 1), body}));
}

TEST(Rowpacker, OutputDecodesToTheInput)
{
    // Stripes, noise and blank bands, at widths around the byte and count limits.
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential step that takes bit 16, so the noise band is the same on
    // every run.
    const auto noise = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 1;
    };
    // Widths 1016 and 1017 are 127 and 128 bytes, either side of the longest solid run; 2047 and
    // 2300 need 256 and 288 bytes, past the 255-byte string and pattern counts.
    for (const int width : {1, 7, 8, 9, 63, 1016, 1017, 2047, 2300}) {
        SCOPED_TRACE(width);
        const Bitmap picture = makebitmap(width, 40, [&](int x, int y) {
            if (y < 5)
                return false;
            if (y < 12)
                return x % 3 == 0;
            if (y < 20)
                return x < width / 2;
            if (y < 30)
                return noise() == 1;
            return (x / 16 + y) % 2 == 0;
        });
        const RunResult result = runprogram({"rowpacker"}, rawpbm(picture));
        ASSERT_EQ(result.status, 0) << result.err;
        // The output must decode exactly to the picture given, with no bytes left over.
        const auto decoded = decodegem(result.out);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == picture);
    }
}

TEST(Rowpacker, FileArgumentAndPlainPbm)
{
    const std::string path = tempdir() + "/in.pbm";
    // A plain PBM of 3 x 2: the row 1 0 1 packs to 0xA0 and the white row to 0x00, each as a
    // one-byte string; the rows differ, so they do not fold.
    writefile(path, "P1\n3 2\n1 0 1\n0 0 0\n");
    const RunResult result = runprogram({"rowpacker", path});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(bytesof(result.out), concat({header(3, 2), {0x80, 0x01, 0xA0, 0x80, 0x01, 0x00}}));
}

TEST(Rowpacker, RefusesBadCommandLinesAndBadInput)
{
    struct Case {
        std::vector<std::string> argv;
        std::string input;
        const char* message;
    };
    // Cases: two files, a file that cannot be opened (its path must appear in the error), empty
    // input, a PGM, a P4 announcing 16 x 3 (6 bytes) with 3 given, a huge size and a negative
    // width.
    const Case cases[] = {
        {{"rowpacker", "a.pbm", "b.pbm"}, "", "usage: rowpacker [pbmfile]"},
        {{"rowpacker", "/nonexistent/in.pbm"}, "", "/nonexistent/in.pbm"},
        {{"rowpacker"}, "", "rowpacker: "},
        {{"rowpacker"}, "P5\n1 1\n255\n\x01", "rowpacker: "},
        {{"rowpacker"}, "P4\n16 3\n\xFF\xFF\x00", "rowpacker: "},
        {{"rowpacker"}, "P4\n99999999 99999999\n", "rowpacker: "},
        {{"rowpacker"}, "P4\n-3 2\n", "rowpacker: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult result = runprogram(c.argv, c.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(Rowpacker, WriteErrorFailsTheRun)
{
    const auto shell = findcommand("sh");
    if (!shell)
        GTEST_SKIP() << "no sh to redirect the output to /dev/full";
    // Opening /dev/full succeeds but each write fails with no space left, so here exit status 1
    // can come only from the output failure.
    const RunResult result = runprogram({*shell, "-c", programpath("rowpacker") + " >/dev/full"},
                                        rawpbm(drawing({"#.#"})));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("rowpacker: "), std::string::npos) << result.err;
}

TEST(Rowpacker, FfmpegDecodesTheOutput)
{
    const auto ffmpeg = findcommand("ffmpeg");
    if (!ffmpeg)
        GTEST_SKIP() << "ffmpeg is not installed; its GEM raster decoder cannot check the output";
    // 1100 pixels make 138-byte lines; the three bands are vertical stripes, a solid left part and
    // a diagonal pattern.
    const Bitmap picture = makebitmap(1100, 30, [](int x, int y) {
        return y < 10 ? x % 5 == 0 : y < 20 ? x < 700 : (x * 7 + y * 13) % 11 < 4;
    });
    const std::string dir = tempdir();
    const RunResult packed = runprogram({"rowpacker"}, rawpbm(picture));
    ASSERT_EQ(packed.status, 0) << packed.err;
    writefile(dir + "/out.img", packed.out);
    const RunResult decoded =
        runprogram({*ffmpeg, "-v", "error", "-i", dir + "/out.img", "-frames:v", "1", "-c:v", "pgm",
                    "-pix_fmt", "gray", dir + "/out.pgm"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;

    const std::string pgm = readfile(dir + "/out.pgm");
    int width = 0, height = 0, maxval = 0, consumed = 0;
    // A binary PGM header holds width, height and maxval, followed by one whitespace byte before
    // the samples.
    ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &maxval, &consumed), 3);
    ASSERT_EQ(width, picture.width);
    ASSERT_EQ(height, picture.height);
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    ASSERT_GE(pgm.size(), start + picture.pixels.size());
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // Dark samples, those below half the maxval, count as black.
        const bool black = static_cast<unsigned char>(pgm[start + i]) < maxval / 2;
        ASSERT_EQ(black, picture.pixels[i] == 1) << "pixel " << i;
    }
}

}  // namespace

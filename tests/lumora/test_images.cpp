// Reading and writing PBM, PGM, PPM and PAM images: round trips in every
// format and sample size, hand-written headers, the PAM view of the PNM
// formats, and the refusal of malformed input.
#include "fastpaths.h"
#include "lumoratest.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Images = LibraryTest;

// A raw PBM row of 75 pixels takes (75 + 7) / 8 = 10 bytes, the last byte holding 3 pixels and 5
// padding bits; the raw size check in the bitmap test relies on that 10.
constexpr int testcols = 75;  // longer than a plain line, not a multiple of 8
constexpr int testrows = 3;

// Deterministic samples covering 0, maxval and values between.
std::vector<sample> pattern(std::size_t count, sample maxval)
{
    std::vector<sample> samples(count);
    // The state is a 32-bit linear congruential generator that wraps on overflow, so each call
    // yields the same sequence and the expected values never depend on the platform.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // Indices 0, 7, 14 and so on always get maxval, so every row holds the top value. The
        // others take bits 8 and up of the state modulo maxval + 1, which keeps them in 0..maxval;
        // with maxval 1 that gives a mix of 0 and 1.
        samples[i] = i % 7 == 0 ? maxval : (state >> 8) % (maxval + 1);
    }
    return samples;
}

// Deleter for Stream, so a temporary file is closed when its owner leaves scope, also while a
// RunEnded exception thrown by the exit hook unwinds the test.
struct StreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Reads every row of `bytes` through the PAM calls.
std::vector<sample> readallthroughpam(const std::string& bytes, pam* record)
{
    Stream stream(readstream(bytes));
    // The size argument tells the reader how large the caller's record is; the record gets width,
    // height, depth, maxval, format and tuple type from the header.
    pnm_readpaminit(stream.get(), record, sizeof(pam));
    std::vector<sample> samples;
    // Owning the row with pm_freerow as its deleter frees it even when a read ends the run by
    // throwing.
    const std::unique_ptr<tuple, void (*)(void*)> row(pnm_allocpamrow(record), pm_freerow);
    // Samples are flattened row by row, then column by column, then plane by plane; for example
    // two RGB columns give r0, g0, b0, r1, g1, b1, the layout that pattern() sources are compared
    // in.
    for (int r = 0; r < record->height; ++r) {
        pnm_readpamrow(record, row.get());
        for (int c = 0; c < record->width; ++c)
            samples.insert(samples.end(), row.get()[c], row.get()[c] + record->depth);
    }
    return samples;
}

// The smallest maxval, the largest that fits one byte a sample, and the largest that fits two
// bytes.
const sample maxvals[] = {1, 255, 65535};

TEST_F(Images, BitmapsRoundTripInBothFormsAndReadAsGrayAndPixels)
{
    // With maxval 1 the pattern is a row of 0s and 1s that is used directly as bit values.
    const std::vector<sample> source = pattern(testcols * testrows, 1);
    for (int plain : {0, 1}) {
        SCOPED_TRACE(plain ? "plain" : "raw");
        Stream out(std::tmpfile());
        pbm_writepbminit(out.get(), testcols, testrows, plain);
        // Converts the 0/1 samples to the bit type that the bitmap writer takes.
        std::vector<bit> bits(source.begin(), source.end());
        for (int r = 0; r < testrows; ++r)
            pbm_writepbmrow(out.get(), bits.data() + r * testcols, testcols, plain);
        const std::string written = contents(out.get());
        EXPECT_EQ(written.substr(0, 2), plain ? "P1" : "P4");
        if (!plain) {
            // The raw form has a fixed size: the 8-byte header "P4\n75 3\n" plus 3 rows of 10
            // packed bytes, 38 bytes in all.
            EXPECT_EQ(written.size(), std::strlen("P4\n75 3\n") + testrows * 10u);
        }

        Stream in(readstream(written));
        int cols = 0, rows = 0, format = 0;
        // The bit reader must report PBM_FORMAT for the plain P1 text and RPBM_FORMAT for the
        // packed P4 form.
        pbm_readpbminit(in.get(), &cols, &rows, &format);
        ASSERT_EQ(cols, testcols);
        ASSERT_EQ(rows, testrows);
        EXPECT_EQ(format, plain ? PBM_FORMAT : RPBM_FORMAT);
        std::vector<bit> row(testcols);
        for (int r = 0; r < testrows; ++r) {
            pbm_readpbmrow(in.get(), row.data(), cols, format);
            EXPECT_TRUE(std::equal(row.begin(), row.end(), bits.begin() + r * testcols));
        }

        // Through the gray and pixel readers black is 0 and white 1.
        Stream asgray(readstream(written));
        gray maxval = 0;
        // Only the first row is read through the gray and pixel readers, so the check below
        // compares it with the first testcols bits only.
        pgm_readpgminit(asgray.get(), &cols, &rows, &maxval, &format);
        EXPECT_EQ(maxval, 1u);
        std::vector<gray> grays(testcols);
        pgm_readpgmrow(asgray.get(), grays.data(), cols, maxval, format);
        Stream aspixels(readstream(written));
        ppm_readppminit(aspixels.get(), &cols, &rows, &maxval, &format);
        std::vector<pixel> pixels(testcols);
        ppm_readppmrow(aspixels.get(), pixels.data(), cols, maxval, format);
        for (int c = 0; c < testcols; ++c) {
            // A black bit reads as gray 0 and any other bit as 1, which is the opposite of the bit
            // value that the bit reader returns for black.
            const gray expected = bits[c] == PBM_BLACK ? 0 : 1;
            EXPECT_EQ(grays[c], expected);
            EXPECT_EQ(pixels[c].r, expected);
            EXPECT_EQ(pixels[c].b, expected);
        }
    }
}

TEST_F(Images, GraymapsRoundTripForEveryMaxvalAndForm)
{
    for (sample maxval : maxvals) {
        for (int plain : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "maxval " << maxval << (plain ? " plain" : " raw"));
            // The same pattern serves the raw and plain forms, so both must give back identical
            // samples.
            const std::vector<gray> source = pattern(testcols * testrows, maxval);
            Stream out(std::tmpfile());
            pgm_writepgminit(out.get(), testcols, testrows, maxval, plain);
            for (int r = 0; r < testrows; ++r)
                pgm_writepgmrow(out.get(), source.data() + r * testcols, testcols, maxval, plain);
            const std::string written = contents(out.get());
            // Only the raw form has an exact size. For maxval 65535 the header "P5\n75 3\n65535\n"
            // is 14 bytes and the 225 samples take 2 bytes each, 464 bytes in all.
            if (!plain) {
                const std::string header = "P5\n75 3\n" + std::to_string(maxval) + "\n";
                EXPECT_EQ(written.substr(0, header.size()), header);
                EXPECT_EQ(written.size(), header.size() + source.size() * (maxval > 255 ? 2 : 1));
            }

            Stream in(readstream(written));
            int cols = 0, rows = 0, format = 0;
            gray readmaxval = 0;
            pgm_readpgminit(in.get(), &cols, &rows, &readmaxval, &format);
            EXPECT_EQ(readmaxval, maxval);
            std::vector<gray> readback(source.size());
            // All rows are read into one buffer at offset r * cols, so the whole image compares
            // with the flat source in one step.
            for (int r = 0; r < rows; ++r)
                pgm_readpgmrow(in.get(), readback.data() + r * cols, cols, readmaxval, format);
            EXPECT_EQ(readback, source);

            // The pixel reader promotes gray to equal red, green and blue.
            Stream aspixels(readstream(written));
            // The pixel reader reopens the same bytes and reads only the first row, so only the
            // first testcols gray samples are compared.
            ppm_readppminit(aspixels.get(), &cols, &rows, &readmaxval, &format);
            std::vector<pixel> pixels(testcols);
            ppm_readppmrow(aspixels.get(), pixels.data(), cols, readmaxval, format);
            for (int c = 0; c < testcols; ++c)
                EXPECT_TRUE(pixels[c].r == source[c] && pixels[c].g == source[c] &&
                            pixels[c].b == source[c]);

            // The record is zeroed; readallthroughpam fills it from the header, so the checks
            // below see what the PAM reader derived from a P2 or P5 file.
            pam record{};
            EXPECT_EQ(readallthroughpam(written, &record), source);
            EXPECT_STREQ(record.tuple_type, "GRAYSCALE");
            EXPECT_EQ(record.depth, 1);
            // The PAM view keeps whether the input was plain text, and it reads two bytes a sample
            // only above maxval 255.
            EXPECT_EQ(record.plainformat != 0, plain != 0);
            EXPECT_EQ(record.bytes_per_sample, maxval > 255 ? 2 : 1);
        }
    }
}

TEST_F(Images, PixmapsRoundTripForEveryMaxvalAndForm)
{
    for (sample maxval : maxvals) {
        for (int plain : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "maxval " << maxval << (plain ? " plain" : " raw"));
            // Three samples a pixel, in r, g, b order, so the source lines up with the flattened
            // readback.
            const std::vector<sample> source = pattern(3 * testcols * testrows, maxval);
            Stream out(std::tmpfile());
            ppm_writeppminit(out.get(), testcols, testrows, maxval, plain);
            std::vector<pixel> row(testcols);
            for (int r = 0; r < testrows; ++r) {
                for (int c = 0; c < testcols; ++c) {
                    // s points at this pixel's three samples in the flat source.
                    const sample* s = &source[3 * (r * testcols + c)];
                    row[c] = {s[0], s[1], s[2]};
                }
                ppm_writeppmrow(out.get(), row.data(), testcols, maxval, plain);
            }
            const std::string written = contents(out.get());
            EXPECT_EQ(written.substr(0, 2), plain ? "P3" : "P6");

            Stream in(readstream(written));
            int cols = 0, rows = 0;
            pixval readmaxval = 0;
            // Reads the whole image into an array of rows that the caller frees with pm_freearray
            // and the row count.
            pixel** image = ppm_readppm(in.get(), &cols, &rows, &readmaxval);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(readmaxval, maxval);
            std::vector<sample> readback;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    readback.insert(readback.end(), {image[r][c].r, image[r][c].g, image[r][c].b});
            pm_freearray(image, rows);
            EXPECT_EQ(readback, source);

            pam record{};
            EXPECT_EQ(readallthroughpam(written, &record), source);
            EXPECT_STREQ(record.tuple_type, "RGB");
            EXPECT_EQ(record.depth, 3);
        }
    }
}

TEST_F(Images, PamRoundTripsWithItsHeader)
{
    for (sample maxval : maxvals) {
        SCOPED_TRACE(testing::Message() << "maxval " << maxval);
        Stream out(std::tmpfile());
        pam record{};
        // The record states its own size in both size and len before any writer call uses it.
        record.size = record.len = sizeof(pam);
        record.file = out.get();
        record.format = PAM_FORMAT;
        record.width = testcols;
        record.height = testrows;
        // Depth 2 matches the two planes of GRAYSCALE_ALPHA; the source holds 2 samples for each
        // pixel.
        record.depth = 2;
        record.maxval = maxval;
        std::strcpy(record.tuple_type, "GRAYSCALE_ALPHA");
        const std::vector<sample> source = pattern(2 * testcols * testrows, maxval);
        pnm_writepaminit(&record);
        // The row comes from pnm_allocpamrow, sized by the record's width and depth, and is
        // released with pm_freerow once every row is written.
        tuple* row = pnm_allocpamrow(&record);
        for (int r = 0; r < testrows; ++r) {
            for (int c = 0; c < testcols; ++c)
                for (int p = 0; p < 2; ++p)
                    row[c][p] = source[2 * (r * testcols + c) + p];
            pnm_writepamrow(&record, row);
        }
        pm_freerow(row);
        const std::string written = contents(out.get());
        // The header must be written in exactly this order, each field on its own line, and end
        // with ENDHDR before the first sample byte.
        const std::string header = "P7\nWIDTH 75\nHEIGHT 3\nDEPTH 2\nMAXVAL " +
                                   std::to_string(maxval) + "\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
        EXPECT_EQ(written.substr(0, header.size()), header);
        // The raw body follows the header directly: 450 samples at 1 or 2 bytes each, so nothing
        // is padded.
        EXPECT_EQ(written.size(), header.size() + source.size() * (maxval > 255 ? 2 : 1));

        pam readrecord{};
        EXPECT_EQ(readallthroughpam(written, &readrecord), source);
        EXPECT_STREQ(readrecord.tuple_type, "GRAYSCALE_ALPHA");
        EXPECT_EQ(readrecord.format, PAM_FORMAT);
        EXPECT_EQ(readrecord.depth, 2);
        EXPECT_EQ(readrecord.maxval, maxval);
    }
}

// Writes a record whose samples are given column by column.
std::string writerecord(int format, int width, int depth, sample maxval, const char* tupletype,
                        const std::vector<sample>& samples)
{
    // Builds a one-row record in a temporary file and returns everything written, header and body.
    // Sample p of column c is samples[c * depth + p].
    Stream out(std::tmpfile());
    pam record{};
    record.size = record.len = sizeof(pam);
    record.file = out.get();
    record.format = format;
    record.width = width;
    record.height = 1;
    record.depth = depth;
    record.maxval = maxval;
    std::strcpy(record.tuple_type, tupletype);
    pnm_writepaminit(&record);
    // The row is freed by its deleter even when the writer ends the run by throwing, as in the
    // refusal tests that call this helper.
    const std::unique_ptr<tuple, void (*)(void*)> row(pnm_allocpamrow(&record), pm_freerow);
    for (int c = 0; c < width; ++c)
        for (int p = 0; p < depth; ++p)
            row.get()[c][p] = samples[c * depth + p];
    pnm_writepamrow(&record, row.get());
    return contents(out.get());
}

// A tuple type with a line end or another control character would forge
// header lines; the writer refuses it before writing a byte.
TEST_F(Images, PamWriterRefusesControlCharactersInTheTupleType)
{
    // Each tuple type holds one control character, the first of them a line end followed by text
    // that would read as a second WIDTH line.
    for (const char* tupletype : {"RGB\nWIDTH 9", "RGB\r", "A\tB", "\x7f", "\x1b[0m"}) {
        Stream out(std::tmpfile());
        pam record{};
        record.size = record.len = sizeof(pam);
        record.file = out.get();
        record.format = PAM_FORMAT;
        record.width = record.height = record.depth = 1;
        record.maxval = 255;
        std::strcpy(record.tuple_type, tupletype);
        // The exit hook installed by SetUp turns the end of the run into a RunEnded exception,
        // which runending catches together with the captured message.
        const Ending ending = runending([&] { pnm_writepaminit(&record); });
        EXPECT_EQ(ending.status, 1) << tupletype;
        EXPECT_NE(ending.message.find("control character"), std::string::npos) << ending.message;
        // Nothing may reach the stream, not even the P7 line, so the check has to come before any
        // header line is written.
        EXPECT_EQ(contents(out.get()), "");
    }
    // Printable text of any kind still passes.
    EXPECT_EQ(
        writerecord(PAM_FORMAT, 1, 1, 1, "RGB_ALPHA with blanks ~", {1}),
        "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE RGB_ALPHA with blanks ~\nENDHDR\n\x01");
}

TEST_F(Images, PamRecordsOfPnmFormatsWriteTheRawFormOfTheirFamily)
{
    struct Case {
        int format;
        int depth;
        sample maxval;
        const char* tupletype;
        std::vector<sample> samples;
        std::string expected;
    };
    // The first case traces as follows: samples {0,1,0,1,1,1,1,1,0} make black bits at pixels 0, 2
    // and 8, packed high bit first into 0xa0 and 0x80. The explicit length 9, "P4\n9 1\n" plus 2
    // bytes, keeps any zero byte in the expected string.
    const Case cases[] = {
        // Samples 0 become black bits.
        {PBM_FORMAT,
         1,
         1,
         "BLACKANDWHITE",
         {0, 1, 0, 1, 1, 1, 1, 1, 0},
         std::string("P4\n9 1\n\xa0\x80", 9)},
        {RPBM_FORMAT, 1, 1, "", {1, 1, 0, 1, 1, 1, 1, 1, 1}, std::string("P4\n9 1\n\x20\x00", 9)},
        {PGM_FORMAT,
         1,
         300,
         "GRAYSCALE",
         {0, 258, 300},
         std::string("P5\n3 1\n300\n\0\0\x01\x02\x01\x2c", 17)},
        {PPM_FORMAT, 3, 255, "RGB", {1, 2, 3, 4, 5, 6}, "P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06"},
        {PAM_FORMAT, 1, 7, "", {7}, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 7\nENDHDR\n\x07"},
    };
    // A record with the plain PBM or PGM format still writes the raw P4 or P5 form. Maxval 300
    // gives big-endian pairs: 258 becomes 01 02 and 300 becomes 01 2c, 17 bytes with the 11-byte
    // header. An empty tuple type writes no TUPLTYPE line.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected.substr(0, 2));
        // The width is the sample count divided by the depth; for the PPM case that is 6 / 3 = 2
        // columns.
        EXPECT_EQ(writerecord(test.format, static_cast<int>(test.samples.size()) / test.depth,
                              test.depth, test.maxval, test.tupletype, test.samples),
                  test.expected);
    }
}

TEST_F(Images, BitmapsReadThroughPamAreBlackAndWhiteWithZeroForBlack)
{
    pam record{};
    // In plain text a 1 is black, and black becomes sample 0 through the PAM reader, so "1 0 0 1"
    // reads as {0, 1, 1, 0}.
    const std::vector<sample> samples =
        readallthroughpam("P1\n# comment\n4 1\n1 0\n0 1\n", &record);
    EXPECT_EQ(samples, (std::vector<sample>{0, 1, 1, 0}));
    EXPECT_EQ(record.depth, 1);
    EXPECT_EQ(record.maxval, 1u);
    EXPECT_STREQ(record.tuple_type, "BLACKANDWHITE");
    EXPECT_EQ(record.format, PBM_FORMAT);
    EXPECT_NE(record.plainformat, 0);
    // The reader stores the input stream in the record.
    EXPECT_EQ(record.file != nullptr, true);

    // The raw header is 8 bytes and each 10-pixel row takes 2 bytes. Row 0, 0x81 0x40, has black
    // at pixels 0, 7 and 9. Row 1, 0x00 0xff, has black at pixels 8 and 9 only, because the low
    // six bits of 0xff are padding. Each black pixel reads as 0.
    EXPECT_EQ(readallthroughpam(std::string("P4 10 2\n\x81\x40\x00\xff", 12), &record),
              (std::vector<sample>{0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // The record is reused; the second read replaces the format and plain flag taken from the P1
    // input.
    EXPECT_EQ(record.format, RPBM_FORMAT);
    EXPECT_EQ(record.plainformat, 0);
}

// Rows whose tuples are not one after another in memory (a row laid out for
// a larger depth, with its columns in reverse, or with two columns swapped
// while the first and last stay in place) read and write the same
// samples as a row from pnm_allocpamrow, and a sample above maxval is caught
// whatever the layout.
TEST_F(Images, TupleRowsOfAnyLayoutCarryTheSameSamples)
{
    constexpr int depth = 3;
    // allocated mimics pnm_allocpamrow, widerdepth leaves a gap of one sample after each tuple,
    // reversed puts the last column first in memory, and swapped exchanges only columns 40 and 70.
    enum Layout { allocated, widerdepth, reversed, swapped };
    // Column 40 lies in the part checked by blocks, column 70 in the rest.
    const auto swap = [](int c) { return c == 40 ? 70 : c == 70 ? 40 : c; };
    // 200 gives one byte a sample and leaves room for a byte above maxval; 65535 gives two bytes a
    // sample.
    for (sample maxval : {sample{200}, sample{65535}}) {
        const std::vector<sample> source = pattern(depth * testcols, maxval);
        // The first layout, allocated, sets the bytes that every other layout must write
        // identically.
        std::string expected;
        for (Layout layout : {allocated, widerdepth, reversed, swapped}) {
            SCOPED_TRACE(testing::Message() << "maxval " << maxval << " layout " << layout);
            // Room for depth + 1 samples a column is what the widerdepth layout needs, 300 samples
            // for 75 columns; the other layouts use only the first 225.
            std::vector<sample> storage((depth + 1) * testcols);
            std::vector<tuple> row(testcols);
            for (int c = 0; c < testcols; ++c)
                row[c] = layout == allocated    ? &storage[depth * c]
                         : layout == widerdepth ? &storage[(depth + 1) * c]
                         : layout == reversed   ? &storage[depth * (testcols - 1 - c)]
                                                : &storage[depth * swap(c)];
            // The source is copied through the tuple pointers, so each layout holds the same
            // samples in a different memory order.
            for (int c = 0; c < testcols; ++c)
                std::copy_n(&source[depth * c], depth, row[c]);

            Stream out(std::tmpfile());
            pam record{};
            record.size = record.len = sizeof(pam);
            record.file = out.get();
            record.format = PAM_FORMAT;
            record.width = testcols;
            record.height = 1;
            record.depth = depth;
            record.maxval = maxval;
            pnm_writepaminit(&record);
            pnm_writepamrow(&record, row.data());
            const std::string written = contents(out.get());
            if (expected.empty())
                expected = written;
            EXPECT_EQ(written, expected);

            // Zeroing the storage makes the read below prove that it fills every tuple through its
            // own pointer, wherever that tuple lies.
            std::fill(storage.begin(), storage.end(), 0);
            Stream in(readstream(written));
            pnm_readpaminit(in.get(), &record, sizeof(pam));
            pnm_readpamrow(&record, row.data());
            for (int c = 0; c < testcols; ++c)
                EXPECT_TRUE(std::equal(row[c], row[c] + depth, &source[depth * c]))
                    << "column " << c;

            // Only the one-byte maxval 200 can hold a value above maxval in a single byte; 65535
            // cannot be exceeded.
            if (maxval < 255) {
                std::string above = written;
                // The byte before last is plane 1 of column 74, the last column; it becomes 201,
                // one above maxval.
                above[above.size() - 2] = static_cast<char>(maxval + 1);
                Stream bad(readstream(above));
                // Rereading the header resets the record to this input before the failing row
                // read.
                pnm_readpaminit(bad.get(), &record, sizeof(pam));
                const Ending ending = runending([&] { pnm_readpamrow(&record, row.data()); });
                EXPECT_EQ(ending.message, "lumoratest: sample value 201 is above the maxval 200\n");
            }
        }
    }
}

// Bit rows take any non-zero byte as black, also bytes with the high bit
// set and bytes whose low bits alone are set.
TEST_F(Images, BitRowsTakeAnyNonZeroByteAsBlack)
{
    // Non-zero bytes sit at pixels 1, 2, 4, 5, 7 and 9, so the first byte is 01101101 = 0x6d and
    // pixels 8 to 10 give 010 followed by padding, 0x40.
    const bit bits[] = {0, 2, 0x80, 0, 0x7f, 0xff, 0, 1, 0, 0x40, 0};
    Stream out(std::tmpfile());
    pbm_writepbminit(out.get(), 11, 1, 0);
    pbm_writepbmrow(out.get(), bits, 11, 0);
    // 10 bytes: the 8-byte header "P4\n11 1\n" and 2 packed bytes.
    EXPECT_EQ(contents(out.get()), std::string("P4\n11 1\n\x6d\x40", 10));
}

// Packing alone gives the bytes of a raw row: eight pixels a byte, first
// pixel high, the last byte padded with zero bits, any non-zero pixel black.
TEST_F(Images, BitRowsPackEightPixelsToAByte)
{
    struct Case {
        std::vector<bit> bits;
        std::vector<unsigned char> packed;
    };
    // 17 set pixels fill two bytes and put one high bit in a third, 0x80; 16 zero pixels fill
    // exactly two bytes, with no extra byte.
    const Case cases[] = {
        {{1}, {0x80}},
        {{0, 0, 0, 0, 0, 0, 0, 1}, {0x01}},
        {{0, 2, 0x80, 0, 0x7f, 0xff, 0, 1, 0, 0x40, 0}, {0x6d, 0x40}},
        {std::vector<bit>(17, 1), {0xff, 0xff, 0x80}},
        {std::vector<bit>(16, 0), {0x00, 0x00}},
    };
    for (const Case& test : cases) {
        // A guard byte after the row shows that nothing is written past it.
        std::vector<unsigned char> packed(test.packed.size() + 1, 0xaa);
        pbm_packrow(test.bits.data(), static_cast<int>(test.bits.size()), packed.data());
        EXPECT_EQ(std::vector<unsigned char>(packed.begin(), packed.end() - 1), test.packed);
        EXPECT_EQ(packed.back(), 0xaa);
    }
}

TEST_F(Images, HeadersAllowCommentsAndAnyWhitespace)
{
    struct Case {
        std::string input;
        std::vector<sample> expected;
    };
    // Comments may come in the middle of a field list, even between data values ("4#mid\n5"), and
    // tabs and CR LF count as whitespace. In the raw 65535 case, 01 02 reads as 258 and ff fe as
    // 65534 (17 bytes, 13 of header).
    const Case cases[] = {
        {"P2#c\n3\t2\r\n#x y\n9 1 2 3\n4#mid\n5\n6", {1, 2, 3, 4, 5, 6}},
        {"P2\n\n 1 1 65535  65535", {65535}},
        {std::string("P5 2 1 65535\n\x01\x02\xff\xfe", 17), {258, 65534}},
        {std::string("P5\n# two\n# comments\n2 1\n255\t\x00\x0a", 30), {0, 10}},
        {"P3 1 1 7 1 2 3", {1, 2, 3}},
        // A comment right after the last field ends the header with its line.
        {std::string("P5 2 1 255#c\n\x23\x0a", 15), {35, 10}},
        {std::string("P4 9 1#c\r\x80\x80", 11), {0, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"P7\n# a comment\n\nWIDTH 2\n HEIGHT 1 \nDEPTH 1\nMAXVAL 3\nTUPLTYPE A\nTUPLTYPE "
         "B\nENDHDR\n\x03\x01",
         {3, 1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input);
        pam record{};
        EXPECT_EQ(readallthroughpam(test.input, &record), test.expected);
    }
    pam record{};
    readallthroughpam(
        "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE A\nTUPLTYPE B C\nENDHDR\n\x01",
        &record);
    // Repeated TUPLTYPE values are joined with one blank, so "A" and "B C" give "A B C".
    EXPECT_STREQ(record.tuple_type, "A B C");
}

TEST_F(Images, MalformedInputEndsTheRunWithAMessage)
{
    struct Case {
        std::string input;
        const char* message;
    };
    // 300 characters, longer than the 255 that a tuple type may hold.
    const std::string longtype(300, 'x');
    // Each message is a fragment looked up in the full text. A bad magic number is shown as its
    // first two bytes in hex, 'P' and '8' giving 0x5038. A width of 2000000000 by 2000000000, or
    // one row of 3000000000 samples, must be refused as too large. A number longer than nine
    // digits is reported by its first nine digits followed by "or more". The two-byte raw pair 01
    // 2d is 301.
    const Case cases[] = {
        {"", "unexpected end of file reading the magic number"},
        {"P", "unexpected end of file reading the magic number"},
        {"P8 1 1 1\n", "bad magic number 0x5038"},
        {"GIF89a", "bad magic number 0x4749"},
        {"P2\n", "end of file in the image header where the width was expected"},
        {"P2 3", "end of file in the image header where the height was expected"},
        {"P2 3 x", "invalid character 'x' in the image header where the height was expected"},
        {"P2 3x 1 1", "invalid character 'x' after the width"},
        {"P2 0 1 255\n", "invalid image width 0"},
        {"P2 1 0 255\n", "invalid image height 0"},
        {"P2 1 1 0\n", "maxval is zero"},
        {"P2 1 1 65536\n", "maxval in the image header is too large"},
        {"P2 99999999999 1 1\n", "width in the image header is too large"},
        {"P5 2000000000 2000000000 255\n", "is too large"},
        {"P6 1000000000 1 255\n", "is too large"},
        {"P2 2 1 10 3 11\n", "sample value 11 is above the maxval 10"},
        {"P2 2 1 10 3 123456789012\n", "sample value 123456789 or more is above the maxval 10"},
        {"P2 2 1 10 3 -1\n", "invalid character '-' in the plain image data"},
        {"P2 2 1 10 3", "unexpected end of file in the image data"},
        {std::string("P5 2 1 10\n\x03\x0b", 12), "sample value 11 is above the maxval 10"},
        {std::string("P5 2 1 300\n\x00\x03\x01\x2d", 15),
         "sample value 301 is above the maxval 300"},
        {"P5 2 1 255\n\x01", "unexpected end of file in the image data"},
        {"P6 2 1 255\n12345", "unexpected end of file in the image data"},
        {"P4 9 1\n\x01", "unexpected end of file in the image data"},
        {"P1 2 1 1 2", "invalid character '2' in the plain PBM data"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n", "no ENDHDR line"},
        {"P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 1\nENDHDR\n", "no DEPTH line"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 1\nENDHDR\n", "invalid image depth 0"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 70000\nENDHDR\n", "MAXVAL value is too large"},
        {"P7\nWIDTH one\n", "the WIDTH line has no number"},
        {"P7\nWIDTH 1 2\n", "junk after the WIDTH value"},
        {"P7\nCOLOUR red\n", "unrecognized header line starting with 'COLOUR'"},
        {"P7\nTUPLTYPE " + longtype + "\n", "tuple type longer than 255 characters"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\n\x01",
         "unexpected end of file in the image data"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input.substr(0, 40));
        pam record{};
        // readallthroughpam owns its stream and row, so both are released while the exception
        // unwinds out of it.
        const Ending ending = runending([&] { readallthroughpam(test.input, &record); });
        EXPECT_TRUE(ending.ended);
        EXPECT_EQ(ending.status, 1);
        // rfind with position 0 matches only at the start, so the message must begin with the
        // program name that SetUp passed to pm_init.
        EXPECT_EQ(ending.message.rfind("lumoratest: ", 0), 0u) << ending.message;
        EXPECT_NE(ending.message.find(test.message), std::string::npos) << ending.message;
    }
}

TEST_F(Images, ReadersRefuseFormatsOutsideTheirFamily)
{
    struct Case {
        const char* input;
        int reader;  // 1 PBM, 2 PGM, 3 PPM
        const char* message;
    };
    // The PGM reader takes PBM but not PPM; the PPM reader refuses a P7 file as soon as it sees
    // its magic number.
    const Case cases[] = {
        {"P2 1 1 1 0", 1, "the input is a PGM image, where a PBM image is expected"},
        {"P6 1 1 1 ", 2, "the input is a PPM image, where a PGM (or PBM) image is expected"},
        {"P7\nWIDTH 1\n", 3, "the input is a PAM image"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input);
        const Ending ending = runending([&] {
            Stream in(readstream(test.input));
            // The outputs stay uninitialized because every case ends the run before they could be
            // read.
            int cols, rows, format;
            gray maxval;
            if (test.reader == 1)
                pbm_readpbminit(in.get(), &cols, &rows, &format);
            else if (test.reader == 2)
                pgm_readpgminit(in.get(), &cols, &rows, &maxval, &format);
            else
                ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
        });
        EXPECT_EQ(ending.status, 1);
        EXPECT_NE(ending.message.find(test.message), std::string::npos) << ending.message;
    }
}

TEST_F(Images, WritersRefuseSamplesAboveMaxvalAndBadMaxvals)
{
    // One stream serves every case; each refused call must end the run whatever the stream already
    // holds.
    Stream out(std::tmpfile());
    const gray grays[] = {3, 4, 9};
    // The second pixel's green, 256, is one above the maxval 255.
    pixel pixels[] = {{1, 1, 1}, {1, 256, 1}};
    struct Case {
        std::function<void()> write;
        const char* message;
    };
    // The gray check holds in both the raw and plain forms. Maxval 0 and 65536 are refused at the
    // header, as is an image with zero columns. A PPM record with depth 1 is refused, and in the
    // PAM case the second sample, 10, exceeds maxval 9.
    const Case cases[] = {
        {[&] { pgm_writepgmrow(out.get(), grays, 3, 8, 0); },
         "sample value 9 is above the maxval 8"},
        {[&] { pgm_writepgmrow(out.get(), grays, 3, 8, 1); },
         "sample value 9 is above the maxval 8"},
        {[&] { ppm_writeppmrow(out.get(), pixels, 2, 255, 0); },
         "sample value 256 is above the maxval 255"},
        {[&] { ppm_writeppminit(out.get(), 1, 1, 0, 0); }, "cannot write maxval 0"},
        {[&] { pgm_writepgminit(out.get(), 1, 1, 65536, 0); }, "cannot write maxval 65536"},
        {[&] { pbm_writepbminit(out.get(), 0, 1, 0); }, "cannot write an image of 0 x 1 pixels"},
        {[&] { writerecord(PPM_FORMAT, 1, 1, 255, "", {0}); }, "a PPM image needs depth 3"},
        {[&] { writerecord(PAM_FORMAT, 1, 1, 0, "", {0}); }, "maxval is zero"},
        {[&] {
             writerecord(PAM_FORMAT, 2, 1, 9, "", {9, 10});
         },
         "sample value 10 is above the maxval 9"},
    };
    for (const Case& test : cases) {
        // runending takes the std::function as it stands and calls it inside its try block.
        const Ending ending = runending(test.write);
        EXPECT_EQ(ending.status, 1);
        EXPECT_NE(ending.message.find(test.message), std::string::npos) << ending.message;
    }
}

// Raw byte rows are converted many samples at a time with a tail one by one;
// one sample above maxval stops the row wherever it lies, whatever its bits.
TEST_F(Images, OneSampleAboveMaxvalStopsALongRowAnywhere)
{
    // Every sample fits the maxval 255 used when writing, and 200 is the largest value, so it also
    // fits the maxval 200 used when reading.
    std::vector<pixel> row(testcols, pixel{7, 200, 0});
    // Positions in the row's 225 consecutive samples: 4 is the green of pixel 1, 131 is the blue
    // of pixel 43, and 224 is the very last sample, in the tail after any full block.
    for (const std::size_t at : {std::size_t{4}, std::size_t{131}, std::size_t{3 * testcols - 1}}) {
        // Just above 255, then values with the top bit clear, with only the top bit set, and with
        // every bit set, so a check that looks only at some bits or compares as signed would miss
        // one of them.
        for (const pixval value : {256u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
            std::vector<pixel> bad = row;
            // Indexes the row as its consecutive pixval samples, three to a pixel.
            reinterpret_cast<pixval*>(bad.data())[at] = value;
            Stream out(std::tmpfile());
            const Ending ending =
                runending([&] { ppm_writeppmrow(out.get(), bad.data(), testcols, 255, 0); });
            EXPECT_EQ(ending.message, "lumoratest: sample value " + std::to_string(value) +
                                          " is above the maxval 255\n");
        }
        // A raw file with maxval 200 and one row of one byte a sample, built by hand so that the
        // read side finds the same position 'at'.
        std::string bytes = "P6\n" + std::to_string(testcols) + " 1\n200\n";
        for (const pixel& p : row)
            bytes += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
        // bytes.size() - 225 is where the samples begin, so this overwrites sample 'at' with 201.
        bytes[bytes.size() - 3 * testcols + at] = static_cast<char>(201);
        Stream in(readstream(bytes));
        int cols = 0, rows = 0, format = 0;
        pixval maxval = 0;
        ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
        std::vector<pixel> read(testcols);
        const Ending ending =
            runending([&] { ppm_readppmrow(in.get(), read.data(), cols, maxval, format); });
        EXPECT_EQ(ending.message, "lumoratest: sample value 201 is above the maxval 200\n");
    }
}

TEST_F(Images, TwoByteSamplesUpToMaxvalPassWhateverTheirBits)
{
    // 256 and 255 are both within maxval 300 though together they set bits
    // above it.
    const pixel written[] = {{256, 255, 300}, {0, 44, 1}};
    Stream out(std::tmpfile());
    ppm_writeppminit(out.get(), 2, 1, 300, 0);
    ppm_writeppmrow(out.get(), written, 2, 300, 0);
    const std::string bytes = contents(out.get());
    // Big-endian pairs: 256 is 01 00, 255 is 00 ff, 300 is 01 2c, then 0, 44 and 1. The 11-byte
    // header and 12 sample bytes make 23.
    EXPECT_EQ(bytes,
              std::string("P6\n2 1\n300\n\x01\x00\x00\xff\x01\x2c\x00\x00\x00\x2c\x00\x01", 23));

    Stream in(readstream(bytes));
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    ppm_readppminit(in.get(), &cols, &rows, &maxval, &format);
    pixel row[2];
    ppm_readppmrow(in.get(), row, cols, maxval, format);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(row[c].r == written[c].r && row[c].g == written[c].g &&
                    row[c].b == written[c].b);

    // The second sample, 01 2d, is 301, one above maxval 300; the 17 bytes are 11 of header and 6
    // of samples.
    Stream above(readstream(std::string("P6 1 1 300\n\x00\x00\x01\x2d\x00\x00", 17)));
    ppm_readppminit(above.get(), &cols, &rows, &maxval, &format);
    const Ending ending =
        runending([&] { ppm_readppmrow(above.get(), row, cols, maxval, format); });
    EXPECT_EQ(ending.message, "lumoratest: sample value 301 is above the maxval 300\n");
}

TEST_F(Images, WholeImagesAreReadIntoArraysOfRows)
{
    // "P4\n3 2\n" is 7 bytes; 0xa0 sets pixels 0 and 2 of row 0 and 0x40 sets pixel 1 of row 1,
    // read back as the bit values 1 0 1 and 0 1 0.
    Stream in(readstream(std::string("P4\n3 2\n\xa0\x40", 9)));
    int cols = 0, rows = 0;
    bit** image = pbm_readpbm(in.get(), &cols, &rows);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(cols, 3);
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(std::vector<bit>(image[0], image[0] + 3), (std::vector<bit>{1, 0, 1}));
    EXPECT_EQ(std::vector<bit>(image[1], image[1] + 3), (std::vector<bit>{0, 1, 0}));
    pm_freearray(image, rows);

    // A file that ends early ends the run; the rows read so far are freed.
    Stream truncated(readstream("P1 2 40 1 0 1 1 0 0 1"));
    Ending ending = runending([&] { pbm_readpbm(truncated.get(), &cols, &rows); });
    EXPECT_EQ(ending.status, 1);
    EXPECT_NE(ending.message.find("unexpected end of file in the image data"), std::string::npos);
    // A 1 by 9 plain pixmap needs 27 samples and gets 10, so the fourth row is cut short.
    Stream truncatedpixels(readstream("P3 1 9 255 1 2 3 4 5 6 7 8 9 10"));
    pixval maxval = 0;
    ending = runending([&] { ppm_readppm(truncatedpixels.get(), &cols, &rows, &maxval); });
    EXPECT_EQ(ending.status, 1);
}

// ----------------------------------------------------------- fast paths

// The big-endian bytes of raw samples.
std::string rawbytes(const gray* samples, std::size_t count, sample maxval)
{
    // High byte first, and only when maxval needs two bytes, the same layout as the raw writers.
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        if (maxval > 255)
            bytes += static_cast<char>(samples[i] >> 8);
        bytes += static_cast<char>(samples[i]);
    }
    return bytes;
}

// Where the bytes written first differ from those expected; npos if nowhere.
std::size_t firstdifference(const std::string& written, const std::string& expected)
{
    // mismatch stops at the first differing position or at the end of the shorter string, so a
    // written string that is a prefix of the expected one reports its own length.
    const auto [at, _] =
        std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    return written == expected ? std::string::npos : static_cast<std::size_t>(at - written.begin());
}

// The exact text a refused sample produces, prefixed with the program name set in SetUp.
std::string aboveitsmaxval(sample value, sample maxval)
{
    return "lumoratest: sample value " + std::to_string(value) + " is above the maxval " +
           std::to_string(maxval) + "\n";
}

// Every form of the row kernels (AVX2 and SSE2 steps as far as the level has
// them, then plain blocks) writes random rows of every width as their raw
// bytes and reads them back, in one and two bytes a sample, with the samples
// aligned and at an odd offset; the rows follow each other in one stream, so
// that the stream's buffer is met at every alignment too. One sample above
// maxval, anywhere, near maxval or far above it, stops a row. Below a maxval
// of all one bits the other samples never set the bits of one above it, so
// that only a bound over every lane finds it.
TEST_F(Images, EveryRowKernelCarriesRandomRowsAndStopsAtASampleAboveMaxval)
{
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 random(255);
    // 100 is not all one bits; 127, 255, 1023 and 65535 are. With those, random samples up to
    // maxval never set a bit above it, so only a compare of each lane finds the one sample above.
    const sample maxvals[] = {100, 127, 255, 1023, 65535};
    for (const FastPaths& paths : fastpathlevels()) {
        // level lives until the end of this iteration, so every row call below runs while it
        // exists.
        const FastPathLevel level(paths.level);
        for (const sample maxval : maxvals)
            for (const std::size_t offset : rowoffsets) {
                SCOPED_TRACE(testing::Message()
                             << paths.name << ", maxval " << maxval << ", offset " << offset);
                // The largest value a raw sample of this byte width can hold: 255 for one byte,
                // 65535 for two. Only a maxval below it can meet a sample above maxval in a file.
                const sample rawlimit = maxval > 255 ? 65535 : 255;
                Stream out(std::tmpfile());
                // written gathers only the good rows, the exact bytes the writer must produce.
                // file also puts a bad row after each good row where the byte width allows one,
                // for the read phase.
                std::string written, file;
                std::vector<std::vector<gray>> rows;
                for (int width = 1; width <= widestrow; ++width) {
                    std::vector<gray> row(offset + width);
                    // The offset prefix is filled too but never passed to the writer, so it only
                    // shifts the row's alignment.
                    for (gray& value : row)
                        value = random() % (maxval + 1);
                    pgm_writepgmrow(out.get(), row.data() + offset, width, maxval, 0);
                    const std::string bytes = rawbytes(row.data() + offset, width, maxval);
                    written += bytes;
                    file += bytes;

                    std::vector<gray> bad = row;
                    // The bad sample lies inside the written part, past the offset.
                    const std::size_t at = offset + random() % width;
                    // Half the time it is at most 16 above maxval, otherwise anywhere up to
                    // 0xFFFFFFFF, since maxval + 1 plus at most 0xFFFFFFFE - maxval reaches
                    // exactly that value.
                    bad[at] = random() % 2 ? maxval + 1 + random() % 16
                                           : maxval + 1 + random() % (0xFFFFFFFFu - maxval);
                    // The refused row must add nothing to the stream, because the stream is later
                    // compared with written, which holds only the good rows.
                    const Ending ending = runending(
                        [&] { pgm_writepgmrow(out.get(), bad.data() + offset, width, maxval, 0); });
                    ASSERT_EQ(ending.message, aboveitsmaxval(bad[at], maxval)) << "width " << width;
                    if (maxval < rawlimit) {
                        // For maxval 100 this gives a byte in 101..255; with maxval 255 or 65535
                        // no value fits, so no bad row is added.
                        bad[at] = maxval + 1 + random() % (rawlimit - maxval);
                        file += rawbytes(bad.data() + offset, width, maxval);
                    }
                    // The row keeps its offset prefix so the read phase can recover both offset
                    // and width from its size.
                    rows.push_back(std::move(row));
                }
                ASSERT_EQ(firstdifference(contents(out.get()), written), std::string::npos);

                Stream in(readstream(file));
                for (const std::vector<gray>& row : rows) {
                    const int width = static_cast<int>(row.size() - offset);
                    // Each read buffer starts with 7s and is compared only from the offset on.
                    std::vector<gray> read(row.size(), 7);
                    pgm_readpgmrow(in.get(), read.data() + offset, width, maxval, RPGM_FORMAT);
                    ASSERT_TRUE(std::equal(row.begin() + offset, row.end(), read.begin() + offset))
                        << "width " << width;
                    // The bad row follows in the file. After the run ends on it, the next good row
                    // must still read correctly, so the reader has to take all of the bad row's
                    // bytes before refusing it.
                    if (maxval < rawlimit) {
                        const Ending ending = runending([&] {
                            pgm_readpgmrow(in.get(), read.data() + offset, width, maxval,
                                           RPGM_FORMAT);
                        });
                        ASSERT_EQ(ending.status, 1) << "width " << width;
                        ASSERT_NE(ending.message.find("is above the maxval"), std::string::npos);
                    }
                }
            }
    }
}

// Every form of the bit packing (eight pixels at once, or one at a time)
// packs random bit rows of every width, aligned and not, as the pixels one by
// one, any non-zero byte black, and stores nothing past the row's bytes.
TEST_F(Images, EveryBitPackingKernelPacksRandomRows)
{
    std::mt19937 random(8);
    for (const FastPaths& paths : fastpathlevels()) {
        const FastPathLevel level(paths.level);
        for (int width = 1; width <= widestrow; ++width)
            for (const std::size_t offset : rowoffsets) {
                SCOPED_TRACE(testing::Message()
                             << paths.name << ", width " << width << ", offset " << offset);
                std::vector<bit> bits(offset + width);
                // Half the pixels are zero; the others get a random byte, which may be zero as
                // well, so any non-zero value must count as black.
                for (bit& pixel : bits)
                    pixel = random() % 2 ? 0 : static_cast<bit>(random());
                // (width + 7) / 8 bytes; for example width 11 gives 2.
                const std::size_t size = (width + 7) / 8;
                // The expected bytes start at zero with the same 0xaa guard after them as the
                // packed buffer, so a stray store past the row shows as a mismatch.
                std::vector<unsigned char> expected(size + 1, 0xaa);
                std::fill_n(expected.begin(), size, 0);
                for (int x = 0; x < width; ++x)
                    if (bits[offset + x] != 0)
                        expected[x / 8] |= 0x80 >> (x % 8);
                std::vector<unsigned char> packed(size + 1, 0xaa);
                pbm_packrow(bits.data() + offset, width, packed.data());
                ASSERT_EQ(packed, expected);
            }
    }
}

// Every form of the check whether a tuple row lies in one run of samples
// finds one tuple out of place anywhere in random rows of every width, with
// the tuple pointers and the samples aligned and at an odd offset: the
// samples it writes and reads are those of the tuple itself, not those of
// the place it would have in the run.
TEST_F(Images, EveryInPlaceCheckFindsATupleOutOfPlace)
{
    std::mt19937 random(7);
    for (const FastPaths& paths : fastpathlevels()) {
        const FastPathLevel level(paths.level);
        // Depth 1 and 3 give tuples of one and three samples, so a tuple out of place is found at
        // either stride.
        for (const int depth : {1, 3})
            for (const std::size_t offset : rowoffsets) {
                SCOPED_TRACE(testing::Message()
                             << paths.name << ", depth " << depth << ", offset " << offset);
                Stream out(std::tmpfile());
                pam record{};
                record.size = record.len = sizeof(pam);
                record.file = out.get();
                record.format = PAM_FORMAT;
                // pnm_writepaminit is never called, so the stream holds only the rows' sample
                // bytes and expected is built without a header.
                record.height = 1;
                record.depth = depth;
                // One byte a sample, so each expected byte is a sample as it stands.
                record.maxval = 255;
                std::string expected;
                struct Placed {
                    // run is where every tuple would lie if all were in place; apart is a separate
                    // tuple that one column may point to instead.
                    std::vector<sample> run;  // the samples of the tuples in place
                    std::vector<sample> apart;
                    std::vector<tuple> row;
                };
                std::vector<Placed> rows;
                for (int width = 1; width <= widestrow; ++width) {
                    // Each width is written twice: once with every tuple in place and once with
                    // one column pointing at apart.
                    for (const bool oneapart : {false, true}) {
                        Placed placed;
                        placed.run.resize(offset + depth * width);
                        placed.apart.resize(depth);
                        placed.row.resize(offset + width);
                        for (int c = 0; c < width; ++c)
                            placed.row[offset + c] = &placed.run[offset + depth * c];
                        if (oneapart)
                            placed.row[offset + random() % width] = placed.apart.data();
                        std::vector<sample> samples;
                        for (int c = 0; c < width; ++c)
                            for (int p = 0; p < depth; ++p) {
                                // Samples are set through the pointers, so apart receives the
                                // moved column's values and samples records the row's true order.
                                placed.row[offset + c][p] = random() % 256;
                                samples.push_back(placed.row[offset + c][p]);
                            }
                        // The place of the tuple apart holds other samples.
                        for (int i = 0; i < depth * width; ++i)
                            if (placed.row[offset + i / depth] == placed.apart.data())
                                placed.run[offset + i] =
                                    (placed.apart[i % depth] + 1 + random() % 255) % 256;
                        record.width = width;
                        // One record serves every row; only its width changes between rows.
                        pnm_writepamrow(&record, placed.row.data() + offset);
                        expected += rawbytes(samples.data(), samples.size(), 255);
                        rows.push_back(std::move(placed));
                    }
                }
                ASSERT_EQ(firstdifference(contents(out.get()), expected), std::string::npos);

                Stream in(readstream(expected));
                // The same record now reads from the expected bytes, with no header, just as they
                // were written.
                record.file = in.get();
                std::size_t start = 0;
                for (Placed& placed : rows) {
                    const int width = static_cast<int>(placed.row.size() - offset);
                    // 0x1000 is above any byte value, so a sample the reader failed to store
                    // through its tuple pointer would show.
                    constexpr sample unread = 0x1000;
                    std::fill(placed.run.begin(), placed.run.end(), unread);
                    std::fill(placed.apart.begin(), placed.apart.end(), unread);
                    record.width = width;
                    pnm_readpamrow(&record, placed.row.data() + offset);
                    for (int c = 0; c < width; ++c)
                        for (int p = 0; p < depth; ++p)
                            ASSERT_EQ(placed.row[offset + c][p],
                                      static_cast<unsigned char>(expected[start + c * depth + p]))
                                << "width " << width << ", column " << c;
                    // Moves past this row's depth * width bytes to where the next row starts.
                    start += static_cast<std::size_t>(depth) * width;
                }
            }
    }
}

}  // namespace

// Access copies: the size they take, 8-bit sRGB samples from every kind of
// master, averaging in linear light over fractional pixels, and the JPEG
// read back by libjpeg with its markers.
#include "access.h"
#include "digest.h"
#include "iccprofile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

using namespace filmarchive;

namespace {

// The sRGB transfer, written out once more.
int srgb8(double linear)
{
    const double encoded =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(255 * encoded));
}

RgbImage uniform(int width, int height, int depth, std::uint16_t value)
{
    RgbImage image{width, height, depth, {}};
    image.samples.assign(std::size_t(width) * std::size_t(height) * 3, value);
    return image;
}

struct SizeCase {
    int width, height, longedge, outwidth, outheight;
};

TEST(Access, SizeWithTheLongEdgeLimited)
{
    const SizeCase cases[] = {
        {600, 400, 0, 600, 400},       {600, 400, 256, 256, 171}, {400, 600, 256, 171, 256},
        {100, 50, 256, 100, 50},  // never enlarged
        {3072, 2048, 1024, 1024, 683}, {600, 600, 256, 256, 256}, {5000, 1, 100, 100, 1},
    };
    for (const SizeCase& c : cases) {
        int width = 0, height = 0;
        accesssize(c.width, c.height, c.longedge, width, height);
        EXPECT_EQ(width, c.outwidth) << c.width << "x" << c.height << " to " << c.longedge;
        EXPECT_EQ(height, c.outheight) << c.width << "x" << c.height << " to " << c.longedge;
    }
}

struct SampleCase {
    int depth;
    Encoding encoding;
    std::uint16_t sample;
    int expected;
};

TEST(Access, EverySampleToEightBitSrgb)
{
    const SampleCase cases[] = {
        {16, Encoding::Srgb, 0, 0},
        {16, Encoding::Srgb, 65535, 255},
        {16, Encoding::Srgb, 128 * 257, 128},
        {16, Encoding::Srgb, 32767, 127},  // 127.498
        {8, Encoding::Srgb, 77, 77},
        {16, Encoding::Linear, 11796, 118},  // 18 per cent grey
        {16, Encoding::Linear, 65535, 255},
        {16, Encoding::Linear, 100, srgb8(100 / 65535.0)},
        {8, Encoding::Linear, 1, srgb8(1 / 255.0)},
        {8, Encoding::Linear, 200, srgb8(200 / 255.0)},
        {8, Encoding::Srgb, 300, 255},  // out of range for 8 bits: white
    };
    for (const SampleCase& c : cases) {
        const RgbImage copy = srgbcopy(uniform(3, 2, c.depth, c.sample), c.encoding, 0);
        ASSERT_EQ(copy.samples.size(), 18u);
        EXPECT_EQ(copy.depth, 8);
        EXPECT_EQ(copy.samples[0], c.expected)
            << c.depth << " bits " << encodingname(c.encoding) << " " << c.sample;
        EXPECT_EQ(copy.samples[17], c.expected);
    }
}

// Black and white pixels (sRGB, 16 bits) in a given order along a row.
RgbImage blackandwhite(const std::vector<int>& row, int height)
{
    RgbImage image = uniform(static_cast<int>(row.size()), height, 16, 0);
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < row.size(); ++x)
            for (int c = 0; c < 3; ++c)
                image.samples[(std::size_t(y) * row.size() + x) * 3 + c] =
                    row[(x + y) % row.size()] ? 65535 : 0;
    return image;
}

// Linear light of an 8-bit sRGB sample, and of a 16-bit one.
double srgblight(double encoded)
{
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// How much of source pixel j the output pixel i of m covers, of n source pixels.
double overlap(int i, int m, int j, int n)
{
    const double from = double(i) * n / m, to = double(i + 1) * n / m;
    return std::max(0.0, std::min(to, j + 1.0) - std::max(from, double(j)));
}

TEST(Access, EveryPixelOfASmallerCopyIsTheAverageOfItsArea)
{
    // Ratios that are not whole numbers either way, so that source rows and
    // columns lie across the border of two output ones, and samples from a
    // fixed sequence.
    struct Case {
        int width, height, longedge;
    };
    const Case cases[] = {{7, 5, 3}, {5, 9, 4}, {11, 7, 5}, {64, 3, 10}, {3, 50, 7}, {101, 67, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.longedge));
        RgbImage image = uniform(c.width, c.height, 16, 0);
        std::uint32_t state = 12345;
        for (std::uint16_t& sample : image.samples) {
            state = state * 1103515245u + 12345u;
            sample = static_cast<std::uint16_t>(state >> 16);
        }
        const RgbImage copy = srgbcopy(image, Encoding::Srgb, c.longedge);
        int worst = 0;
        for (int y = 0; y < copy.height; ++y)
            for (int x = 0; x < copy.width; ++x)
                for (int k = 0; k < 3; ++k) {
                    double light = 0, area = 0;
                    for (int j = 0; j < c.height; ++j)
                        for (int i = 0; i < c.width; ++i) {
                            const double weight = overlap(x, copy.width, i, c.width) *
                                                  overlap(y, copy.height, j, c.height);
                            const std::size_t at = (std::size_t(j) * std::size_t(c.width) + i) * 3;
                            light += weight * srgblight(image.samples[at + k] / 65535.0);
                            area += weight;
                        }
                    const std::size_t at = (std::size_t(y) * std::size_t(copy.width) + x) * 3;
                    worst = std::max(worst, std::abs(copy.samples[at + k] - srgb8(light / area)));
                }
        EXPECT_LE(worst, 1);
    }
}

TEST(Access, SmallerCopiesAverageLinearLight)
{
    // Checks of black and white average to half the light: 188, not 128.
    const RgbImage checks = srgbcopy(blackandwhite({0, 1, 0, 1}, 4), Encoding::Srgb, 2);
    ASSERT_EQ(checks.width, 2);
    ASSERT_EQ(checks.height, 2);
    for (const std::uint16_t v : checks.samples)
        EXPECT_EQ(v, 188);

    // Three pixels into two: each output covers one and a half of them, so
    // black, white, black gives a third of the light in both.
    const RgbImage thirds = srgbcopy(blackandwhite({0, 1, 0}, 1), Encoding::Srgb, 2);
    ASSERT_EQ(thirds.width, 2);
    ASSERT_EQ(thirds.height, 1);
    EXPECT_EQ(thirds.samples[0], srgb8(1 / 3.0));
    EXPECT_EQ(thirds.samples[3], srgb8(1 / 3.0));

    // A linear master: the same light, the same copy.
    const RgbImage fromlinear = srgbcopy(blackandwhite({0, 1, 0, 1}, 4), Encoding::Linear, 2);
    EXPECT_EQ(fromlinear.samples, checks.samples);

    // At any ratio a plain picture stays plain: the weights add up to one.
    const RgbImage plain = srgbcopy(uniform(1000, 701, 16, 40000), Encoding::Srgb, 257);
    ASSERT_EQ(plain.width, 257);
    ASSERT_EQ(plain.height, 180);
    for (const std::uint16_t v : plain.samples)
        ASSERT_EQ(v, 156);  // 40000 * 255 / 65535 = 155.6
}

// A JPEG file read back by libjpeg: the pixels and the two markers.
struct JpegRead {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::string xmp;
    std::vector<std::uint8_t> icc;
};

JpegRead readjpeg(const std::vector<std::uint8_t>& bytes)
{
    JpegRead read;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        const std::string data(reinterpret_cast<const char*>(m->data), m->data_length);
        const std::string signature("http://ns.adobe.com/xap/1.0/\0", 29);
        if (m->marker == JPEG_APP0 + 1 && data.compare(0, signature.size(), signature) == 0)
            read.xmp = data.substr(signature.size());
    }
    JOCTET* icc = nullptr;
    unsigned icclength = 0;
    if (jpeg_read_icc_profile(&info, &icc, &icclength)) {
        read.icc.assign(icc, icc + icclength);
        std::free(icc);
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    read.width = static_cast<int>(info.output_width);
    read.height = static_cast<int>(info.output_height);
    read.pixels.resize(std::size_t(read.width) * std::size_t(read.height) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = read.pixels.data() + std::size_t(info.output_scanline) * read.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return read;
}

// A smooth 16-bit picture: red across, green down, blue even.
RgbImage smooth(int width, int height)
{
    RgbImage master = uniform(width, height, 16, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint16_t* p = &master.samples[(std::size_t(y) * std::size_t(width) + x) * 3];
            p[0] = static_cast<std::uint16_t>(x * 65535 / (width - 1));
            p[1] = static_cast<std::uint16_t>(y * 65535 / (height - 1));
            p[2] = 20000;
        }
    return master;
}

TEST(Access, JpegCarriesTheProfileTheXmpAndThePicture)
{
    // A copy made smaller, whose Huffman tables are made for it, and one at
    // the picture's size of more than a megapixel, written with the
    // standard tables a few rows at a time.
    struct Case {
        int width, height, longedge, outwidth, outheight;
    };
    const Case cases[] = {{640, 480, 320, 320, 240}, {1200, 900, 0, 1200, 900}};
    EmbeddedText text;
    text.title = "IMG0001";
    text.datetime = "2001-06-27T05:29:36Z";
    text.make = "KODAK     /4220";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " to " + std::to_string(c.longedge));
        const RgbImage master = smooth(c.width, c.height);
        const std::string path = tempdir() + "/IMG0001.jpg";
        std::string digest, message;
        ASSERT_TRUE(writeaccess(path, master, Encoding::Linear, AccessOptions{95, c.longedge}, text,
                                digest, message))
            << message;
        EXPECT_EQ(digest, sha256file(path));

        const std::string file = readfile(path);
        const JpegRead read = readjpeg(std::vector<std::uint8_t>(file.begin(), file.end()));
        EXPECT_EQ(read.xmp, xmppacket(text, "image/jpeg"));
        EXPECT_EQ(read.icc, iccprofile(Encoding::Srgb));
        ASSERT_EQ(read.width, c.outwidth);
        ASSERT_EQ(read.height, c.outheight);
        const RgbImage expected = srgbcopy(master, Encoding::Linear, c.longedge);
        int worst = 0;
        double total = 0;
        for (std::size_t i = 0; i < read.pixels.size(); ++i) {
            const int difference = std::abs(int(read.pixels[i]) - int(expected.samples[i]));
            worst = std::max(worst, difference);
            total += difference;
        }
        // What quality 95 and 4:2:0 chroma leave of a smooth picture.
        EXPECT_LE(worst, 12);
        EXPECT_LE(total / double(read.pixels.size()), 1.0);
    }
}

TEST(Access, AWriterGivenTooFewRowsMakesNoFile)
{
    const RgbImage master = smooth(40, 30);
    const std::string path = tempdir() + "/short.jpg";
    AccessWriter writer;
    std::string message, digest;
    ASSERT_TRUE(writer.begin(path, {40, 30, 16}, Encoding::Srgb, AccessOptions{90, 20},
                             EmbeddedText{}, message))
        << message;
    for (int y = 0; y < 29; ++y)
        ASSERT_TRUE(writer.row(master.samples.data() + std::size_t(y) * 40 * 3, message))
            << message;
    EXPECT_FALSE(writer.finish(digest, message));
    EXPECT_EQ(message, "the picture's rows ran out before its access copy was made");
    EXPECT_TRUE(digest.empty());
}

struct RefusalCase {
    const char* what;
    RgbImage image;
    AccessOptions options;
    std::size_t descriptionlength;
};

TEST(Access, RefusesWhatItCannotWrite)
{
    RgbImage truncated = uniform(4, 4, 16, 0);
    truncated.samples.pop_back();
    const RefusalCase cases[] = {
        {"quality 0", uniform(4, 4, 16, 0), AccessOptions{0, 0}, 0},
        {"quality 101", uniform(4, 4, 16, 0), AccessOptions{101, 0}, 0},
        {"negative edge", uniform(4, 4, 16, 0), AccessOptions{90, -1}, 0},
        {"12 bits", uniform(4, 4, 12, 0), AccessOptions{}, 0},
        {"samples missing", truncated, AccessOptions{}, 0},
        {"no pixels", uniform(0, 4, 8, 0), AccessOptions{}, 0},
        {"too wide", uniform(70000, 1, 8, 0), AccessOptions{}, 0},
        {"XMP too long", uniform(4, 4, 8, 0), AccessOptions{}, 70000},
    };
    const std::string dir = tempdir();
    for (const RefusalCase& c : cases) {
        EmbeddedText text;
        text.description.assign(c.descriptionlength, 'x');
        std::string digest, message;
        EXPECT_FALSE(writeaccess(dir + "/refused.jpg", c.image, Encoding::Srgb, c.options, text,
                                 digest, message))
            << c.what;
        EXPECT_FALSE(message.empty()) << c.what;
        EXPECT_TRUE(digest.empty()) << c.what;
    }
    // The too wide one fits once its long edge is limited.
    std::string digest, message;
    EXPECT_TRUE(writeaccess(dir + "/limited.jpg", uniform(70000, 1, 8, 0), Encoding::Srgb,
                            AccessOptions{90, 1000}, EmbeddedText{}, digest, message))
        << message;
}

}  // namespace

// The archive's PNG and TIFF files read back in-process (libspng, libtiff):
// the pixels unchanged, the colour encoding declared, the XMP packet, the
// EXIF directory, the resolution and the strips.
#include "digest.h"
#include "iccprofile.h"
#include "imagefile.h"
#include "imageread.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace filmarchive;

namespace {

// A make with padding, a film, a photofinisher and a pitch of 11.48 µm, but no date taken, so no
// DateTimeOriginal is written.
EmbeddedText scannertext()
{
    EmbeddedText text;
    text.title = "IMG0001";
    text.software = "filmarchive (decoder: filmscan)";
    text.datetime = "2001-06-27T05:29:36Z";
    text.make = "KODAK     /4220";
    text.model = "FilmScanner 2000";
    text.description = "Photo CD IMG0001 (Base), film Kodak Gold 100 Gen 2";
    text.film = "Kodak Gold 100 Gen 2";
    text.photofinisher = "Prolab, Inc. 206-547-5447";
    text.pixelpitch = 11.48;
    return text;
}

// Samples that differ in both bytes from pixel to pixel, in the range of the depth.
RgbImage testpicture(int width, int height, int depth)
{
    RgbImage image;
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.samples.resize(std::size_t(width) * std::size_t(height) * 3);
    const unsigned largest = depth == 8 ? 255 : 65535;
    // i is a size_t, so on a 64-bit size_t the product does not wrap before the shift. The modulus
    // keeps every value in 0..largest, so 8-bit samples stay below 256.
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint16_t>((i * 2654435761u >> 7) % (largest + 1));
    return image;
}

struct TiffCase {
    int depth;
    Encoding encoding;
    Compression compression;
    double pitch;
    std::uint16_t scheme;       // TIFF Compression
    std::uint16_t unit;         // ResolutionUnit
    float resolution;           // X and Y
    std::uint16_t colourspace;  // EXIF ColorSpace
};

TEST(ImageFile, TiffReadsBackWithMetadataExifAndResolution)
{
    // A pitch of 11.48 gives 25400 / 11.48 = 2212.54 pixels per inch; a pitch of 0 gives no unit
    // and a resolution of 1. ColorSpace is 1 for sRGB and 0xFFFF, uncalibrated, for linear light.
    const TiffCase cases[] = {
        {16, Encoding::Srgb, defaultcompression(Format::Tiff), 11.48, COMPRESSION_NONE,
         RESUNIT_INCH, 2212.54f, 1},
        {8, Encoding::Linear, Compression::Fast, 0, COMPRESSION_ADOBE_DEFLATE, RESUNIT_NONE, 1.0f,
         0xFFFF},
    };
    const std::string dir = tempdir();
    for (const TiffCase& c : cases) {
        SCOPED_TRACE(c.depth);
        EmbeddedText text = scannertext();
        text.pixelpitch = c.pitch;
        const RgbImage image = testpicture(700, 90, c.depth);
        const std::string path = dir + "/picture.tif";
        std::string digest, message;
        ASSERT_TRUE(
            writeimage(path, Format::Tiff, c.compression, image, c.encoding, text, digest, message))
            << message;

        const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
        ASSERT_TRUE(tiff);
        TIFF* t = tiff.get();
        std::uint16_t scheme = 0, unit = 0;
        float x = 0, y = 0;
        std::uint32_t rowsperstrip = 0, xmplength = 0;
        void* xmp = nullptr;
        char* datetime = nullptr;
        std::uint64_t exifoffset = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &scheme);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &x);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &y);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(unit, c.unit);
        EXPECT_NEAR(x, c.resolution, 0.01);
        EXPECT_NEAR(y, c.resolution, 0.01);
        // 64 to 256 KiB of samples a strip, unless the picture is smaller.
        const std::size_t stripbytes = std::size_t(rowsperstrip) * 700 * 3 * (c.depth / 8);
        // At 16 bits a row is 4200 bytes and 90 rows are 378000, over 256 KiB, so the picture must
        // be cut into strips. At 8 bits the 189000 bytes fit one strip of all 90 rows.
        EXPECT_TRUE(rowsperstrip == 90 || (stripbytes >= 64 * 1024 && stripbytes <= 256 * 1024))
            << rowsperstrip;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_XMLPACKET, &xmplength, &xmp));
        // The XMP must match byte for byte what xmppacket gives for the same text and MIME type.
        EXPECT_EQ(std::string(static_cast<const char*>(xmp), xmplength),
                  xmppacket(text, "image/tiff"));
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_DATETIME, &datetime));
        // The ISO scan time in UTC, written in EXIF form without its zone.
        EXPECT_STREQ(datetime, "2001:06:27 05:29:36");

        // The pixels, row by row.
        const std::size_t rowsamples = 700 * 3;
        std::vector<std::uint8_t> row(TIFFScanlineSize(t));
        bool same = true;
        // The loop stops at the first differing sample; a failed scanline read ends the case.
        for (std::uint32_t r = 0; r < 90 && same; ++r) {
            ASSERT_EQ(TIFFReadScanline(t, row.data(), r), 1);
            for (std::size_t i = 0; i < rowsamples && same; ++i) {
                std::uint16_t v = row[i];
                // libtiff returns 16-bit samples in the machine's byte order, so two bytes copy
                // straight into a uint16.
                if (c.depth == 16)
                    std::memcpy(&v, row.data() + 2 * i, 2);
                same = v == image.samples[r * rowsamples + i];
            }
        }
        EXPECT_TRUE(same);

        // The EXIF directory: the scan time with its offset, no original date.
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exifoffset));
        // TIFFReadEXIFDirectory makes the EXIF directory the current one. The main-directory
        // fields must therefore be read before it, and the calls after it read EXIF tags.
        ASSERT_TRUE(TIFFReadEXIFDirectory(t, exifoffset));
        char* digitized = nullptr;
        char* offset = nullptr;
        char* original = nullptr;
        std::uint16_t colourspace = 0;
        ASSERT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEDIGITIZED, &digitized));
        EXPECT_STREQ(digitized, "2001:06:27 05:29:36");
        ASSERT_TRUE(TIFFGetField(t, EXIFTAG_OFFSETTIMEDIGITIZED, &offset));
        // The "Z" of the scan time is written as "+00:00".
        EXPECT_STREQ(offset, "+00:00");
        EXPECT_FALSE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &original));
        ASSERT_TRUE(TIFFGetField(t, EXIFTAG_COLORSPACE, &colourspace));
        EXPECT_EQ(colourspace, c.colourspace);
    }
}

// What libspng finds in a PNG file.
struct PngRead {
    bool srgb = false, gamma = false, chromaticities = false, icc = false, physical = false;
    std::uint32_t gammavalue = 0, permetre = 0;
    std::string profile, xmp, source;
    spng_ihdr header{};
    std::vector<std::uint8_t> pixels;  // 16-bit in the machine's byte order
};

PngRead readpng(const std::string& path)
{
    PngRead read;
    const std::string bytes = readfile(path);
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
    spng_ctx* c = context.get();
    spng_set_png_buffer(c, bytes.data(), bytes.size());
    EXPECT_EQ(spng_get_ihdr(c, &read.header), 0);
    std::uint8_t intent = 0;
    read.srgb = spng_get_srgb(c, &intent) == 0;
    read.gamma = spng_get_gama_int(c, &read.gammavalue) == 0;
    spng_chrm_int chrm{};
    // The cHRM values must be the sRGB primaries and D65 white point, scaled by 100000, whichever
    // encoding is written.
    read.chromaticities = spng_get_chrm_int(c, &chrm) == 0 && chrm.white_point_x == 31270 &&
                          chrm.white_point_y == 32900 && chrm.red_x == 64000 &&
                          chrm.red_y == 33000 && chrm.green_x == 30000 && chrm.green_y == 60000 &&
                          chrm.blue_x == 15000 && chrm.blue_y == 6000;
    spng_iccp iccp{};
    read.icc = spng_get_iccp(c, &iccp) == 0;
    if (read.icc)
        read.profile.assign(iccp.profile, iccp.profile_len);
    spng_phys phys{};
    // Counted only with the metre unit (1) and square pixels.
    read.physical =
        spng_get_phys(c, &phys) == 0 && phys.unit_specifier == 1 && phys.ppu_x == phys.ppu_y;
    // Read even when pHYs is absent; it then stays 0 because phys is zero-initialised.
    read.permetre = phys.ppu_x;
    std::uint32_t count = 0;
    // The first call, with null, only fills in the count; the second fills the texts.
    spng_get_text(c, nullptr, &count);
    std::vector<spng_text> texts(count);
    spng_get_text(c, texts.data(), &count);
    for (const spng_text& t : texts) {
        if (std::strcmp(t.keyword, "XML:com.adobe.xmp") == 0)
            read.xmp.assign(t.text, t.length);
        if (std::strcmp(t.keyword, "Source") == 0)
            read.source.assign(t.text, t.length);
    }
    // SPNG_FMT_PNG decodes to the file's own depth and channels: one byte a sample at 8 bits, two
    // at 16.
    const int format = SPNG_FMT_PNG;
    std::size_t size = 0;
    spng_decoded_image_size(c, format, &size);
    read.pixels.resize(size);
    EXPECT_EQ(spng_decode_image(c, read.pixels.data(), size, format, 0), 0);
    return read;
}

struct PngCase {
    int depth;
    Encoding encoding;
    Compression compression;
    double pitch;
};

TEST(ImageFile, PngDeclaresItsEncodingAndCarriesXmp)
{
    const PngCase cases[] = {
        {16, Encoding::Srgb, defaultcompression(Format::Png), 11.48},
        {16, Encoding::Linear, Compression::Fast, 0},
        {8, Encoding::Srgb, Compression::Small, 0},
    };
    const std::string dir = tempdir();
    for (const PngCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << encodingname(c.encoding));
        EmbeddedText text = scannertext();
        text.pixelpitch = c.pitch;
        text.make = "Caf\xE9 Scanners";  // ISO 8859-1, not UTF-8
        const RgbImage image = testpicture(61, 37, c.depth);
        const std::string path = dir + "/picture.png";
        std::string digest, message;
        ASSERT_TRUE(
            writeimage(path, Format::Png, c.compression, image, c.encoding, text, digest, message))
            << message;
        // The digest writeimage reports must be the SHA-256 of the file as written.
        EXPECT_EQ(digest, sha256file(path));

        const PngRead read = readpng(path);
        const bool linear = c.encoding == Encoding::Linear;
        EXPECT_EQ(read.srgb, !linear);
        EXPECT_TRUE(read.gamma);
        // gAMA is scaled by 100000: 100000 for linear light, 45455 for a gamma of 1/2.2.
        EXPECT_EQ(read.gammavalue, linear ? 100000u : 45455u);
        EXPECT_TRUE(read.chromaticities);
        // An ICC profile only for linear light; sRGB is declared by the sRGB chunk instead.
        EXPECT_EQ(read.icc, linear);
        if (linear) {
            const std::vector<std::uint8_t>& profile = iccprofile(Encoding::Linear);
            EXPECT_EQ(read.profile, std::string(profile.begin(), profile.end()));
        }
        EXPECT_EQ(read.physical, c.pitch > 0);
        if (c.pitch > 0) {
            // 1 / 11.48 µm = 87108.0 pixels a metre.
            EXPECT_EQ(read.permetre, 87108u);  // 1 / 11.48 um
        }
        EXPECT_EQ(read.xmp, xmppacket(text, "image/png"));
        // The make is turned from ISO 8859-1 into UTF-8 (0xE9 becomes C3 A9) and joined to the
        // model with a space.
        EXPECT_EQ(read.source, "Caf\xC3\xA9 Scanners FilmScanner 2000");

        std::vector<std::uint16_t> got(image.samples.size());
        ASSERT_EQ(read.pixels.size(), got.size() * (c.depth / 8));
        for (std::size_t i = 0; i < got.size(); ++i) {
            // At 8 bits one byte is one sample; at 16 bits the value is replaced from two bytes.
            got[i] = read.pixels[i];
            if (c.depth == 16)
                std::memcpy(&got[i], read.pixels.data() + 2 * i, 2);
        }
        EXPECT_EQ(got, image.samples);
    }
}

TEST(ImageFile, PicturesReadBackAsWritten)
{
    const std::string folder = tempdir();
    struct Case {
        Format format;
        Compression compression;
        int depth, width, height;
    };
    // TIFF strips of 128 KiB: 700 x 3 x 2 bytes a row leaves a short last strip.
    const Case cases[] = {
        {Format::Png, Compression::None, 16, 700, 101},
        {Format::Png, Compression::Fast, 8, 33, 7},
        {Format::Tiff, Compression::None, 16, 700, 101},
        {Format::Tiff, Compression::Small, 8, 33, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(formatextension(c.format)) + " " + std::to_string(c.depth));
        const RgbImage written = testpicture(c.width, c.height, c.depth);
        const std::string path = folder + "/picture." + formatextension(c.format);
        std::string digest, message;
        ASSERT_TRUE(writeimage(path, c.format, c.compression, written, Encoding::Srgb,
                               scannertext(), digest, message))
            << message;
        RgbImage read;
        ASSERT_TRUE(readimage(path, read, message)) << message;
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        EXPECT_EQ(read.depth, c.depth);
        EXPECT_TRUE(read.samples == written.samples);
    }
    // A PNG signature followed by text and no chunks.
    const std::string junk = folder + "/junk.png";
    writefile(junk, "\x89PNG\r\n\x1a\n but nothing more");
    const std::string grey = folder + "/grey.tif";
    {
        // The scope closes the TIFF, so it is written out before readimage opens it. It holds one
        // grey sample a pixel.
        const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(grey.c_str(), "w"), TIFFClose);
        TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        unsigned char row[4] = {1, 2, 3, 4};
        TIFFWriteScanline(tiff.get(), row, 0, 0);
    }
    // Each refusal must come with a message.
    for (const std::string& refused : {junk, grey, folder + "/missing.png"}) {
        RgbImage read;
        std::string message;
        EXPECT_FALSE(readimage(refused, read, message)) << refused;
        EXPECT_FALSE(message.empty());
    }
}

}  // namespace

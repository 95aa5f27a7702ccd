// What the pictures say of themselves besides XMP: the EXIF block of PNG and
// JPEG files read back by libexif's reader, the date taken as the user
// gives it, and the resolution that states the same frame at every size.
#include "access.h"
#include "exif.h"
#include "header.h"
#include "imagefile.h"
#include "sidecar.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <spng.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

using namespace filmarchive;

namespace {

EmbeddedText peopletext()
{
    EmbeddedText text;
    text.title = "IMG0001";
    text.software = "filmarchive (decoder: filmscan)";
    text.datetime = "2001-06-27T05:29:36-05:00";
    text.make = "KODAK /4220";
    text.model = "FilmScanner 2000";
    text.pixelpitch = 11.48;
    text.scanedge = 3072;
    text.creators = {"Ada Lovelace", "\xC3\x89mile Zola"};
    text.rights = "\xC2\xA9 1987 The Family Archive";
    text.datetaken = "1987-06";
    return text;
}

// Every entry of a block as text, by tag, read with libexif (rationals as
// "numerator/denominator").
std::map<ExifTag, std::string> readblock(const unsigned char* bytes, std::size_t size)
{
    // Each tag keeps one string. A tag found in more than one directory keeps the value of the
    // last directory read. A tag not in the block is absent, so a caller's at() throws.
    std::map<ExifTag, std::string> entries;
    // Read as it is: libexif otherwise adds the fields EXIF asks for.
    const std::unique_ptr<ExifData, void (*)(ExifData*)> data(exif_data_new(), exif_data_unref);
    // exif_data_new gives null when it cannot allocate; the empty map then fails every lookup.
    if (!data)
        return entries;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), bytes, static_cast<unsigned>(size));
    // data->ifd holds every directory of the block, so tags of the EXIF sub-directory land in the
    // same map as Make or Artist.
    for (ExifContent* content : data->ifd) {
        for (unsigned i = 0; i < content->count; ++i) {
            const ExifEntry* entry = content->entries[i];
            std::string value;
            if (entry->format == EXIF_FORMAT_ASCII) {
                value.assign(reinterpret_cast<const char*>(entry->data), entry->size);
                // Assigning c_str() back cuts the string at its first zero byte, dropping the
                // terminator and anything after it.
                value = value.c_str();  // to its zero
            } else if (entry->format == EXIF_FORMAT_RATIONAL) {
                // Only the first rational of an entry is read, in the block's byte order, and it
                // is not reduced: XResolution 553125/1000 stays as written, so tests see the three
                // decimals.
                const ExifRational r =
                    exif_get_rational(entry->data, exif_data_get_byte_order(data.get()));
                value = std::to_string(r.numerator) + "/" + std::to_string(r.denominator);
            } else if (entry->format == EXIF_FORMAT_SHORT) {
                // Only the first SHORT of an entry is read, so ResolutionUnit reads as "2".
                value = std::to_string(
                    exif_get_short(entry->data, exif_data_get_byte_order(data.get())));
            } else {
                // Other formats are kept as raw bytes, so the UNDEFINED ExifVersion reads as the
                // four characters "0232".
                value.assign(reinterpret_cast<const char*>(entry->data), entry->size);
            }
            entries[entry->tag] = value;
        }
    }
    return entries;
}

std::string readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file as bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

// The contents of a JPEG's first APP1 segment.
std::string firstapp1(const std::string& jpeg)
{
    // Starts after the two SOI bytes. Each segment is a two-byte marker and a big-endian length
    // that counts its own two bytes but not the marker, so the next one is 2 + length further on:
    // an APP0 of length 16 at byte 2 puts the next marker at byte 20.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) |
                                   static_cast<unsigned char>(jpeg[at + 3]);
        // The payload after the length field, length - 2 bytes, begins with the "Exif" header that
        // readblock hands to libexif.
        if (marker == 0xE1)
            return jpeg.substr(at + 4, length - 2);
        at += 2 + length;
    }
    // No APP1 found: an empty string, which readblock turns into an empty map.
    return {};
}

TEST(Exif, DatesTakenAsTheUserGivesThem)
{
    struct Case {
        const char* text;
        const char* exif;    // nullptr: refused
        const char* offset;  // OffsetTimeOriginal, empty: none
    };
    // Unknown parts become spaces that keep the 19-character EXIF layout. A time without seconds
    // gets ":00". An offset is written only when one is given, and Z becomes "+00:00". Refused: a
    // two-digit year, a one-digit month, month 13, 29 February 1900 (not a leap year, unlike
    // 2000), hour 24, an hour without minutes, a space for T, a zone without a time, an offset
    // without its colon, a trailing space, and words.
    const Case cases[] = {
        {"1987", "1987:  :     :  :  ", ""},
        {"1987-06", "1987:06:     :  :  ", ""},
        {"1987-06-14", "1987:06:14   :  :  ", ""},
        {"1987-06-14T15:20", "1987:06:14 15:20:00", ""},
        {"1987-06-14T15:20:05", "1987:06:14 15:20:05", ""},
        {"1987-06-14T15:20:05Z", "1987:06:14 15:20:05", "+00:00"},
        {"1987-06-14T15:20-03:30", "1987:06:14 15:20:00", "-03:30"},
        {"2000-02-29", "2000:02:29   :  :  ", ""},
        {"", nullptr, ""},
        {"87", nullptr, ""},
        {"1987-6", nullptr, ""},
        {"1987-13", nullptr, ""},
        {"1900-02-29", nullptr, ""},
        {"1987-06-14T24:00", nullptr, ""},
        {"1987-06-14T15", nullptr, ""},
        {"1987-06-14 15:20", nullptr, ""},
        {"1987Z", nullptr, ""},
        {"1987-06-14Z", nullptr, ""},
        {"1987-06-14T15:20+0200", nullptr, ""},
        {"1987-06-14T15:20:05+02:00 ", nullptr, ""},
        {"June 1987", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<DateTaken> date = parsedatetaken(c.text);
        // ASSERT, so a wrong acceptance ends the run before *date is read on an empty optional.
        ASSERT_EQ(date.has_value(), c.exif != nullptr);
        if (!date)
            continue;
        EXPECT_EQ(exifdatetaken(*date), c.exif);
        EXPECT_EQ(exifoffset(*date), c.offset);
    }
}

TEST(Exif, BlockHoldsThePeopleTheDatesAndTheResolution)
{
    EmbeddedText text = peopletext();
    text.datetaken = "1987-06-14T15:20:05+02:00";
    // The resolution is given directly as 553.125 pixels per inch. The block is a bare TIFF
    // structure, little-endian as its "II" and 42 show.
    const std::vector<std::uint8_t> block = exifblock(text, Encoding::Linear, 553.125);
    ASSERT_GT(block.size(), 8u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), std::string("II*\0", 4));
    // libexif reads a block after its "Exif" header.
    std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), block.begin(), block.end());
    const std::map<ExifTag, std::string> entries = readblock(segment.data(), segment.size());
    // DateTime and DateTimeDigitized both come from text.datetime, with its -05:00 split off into
    // OffsetTimeDigitized. DateTimeOriginal and its offset come from the date taken. The creators
    // are joined with "; ". The resolution keeps three decimals over 1000, and unit 2 is inches.
    const std::map<ExifTag, std::string> expected = {
        {EXIF_TAG_MAKE, "KODAK /4220"},
        {EXIF_TAG_MODEL, "FilmScanner 2000"},
        {EXIF_TAG_ARTIST, "Ada Lovelace; \xC3\x89mile Zola"},
        {EXIF_TAG_COPYRIGHT, "\xC2\xA9 1987 The Family Archive"},
        {EXIF_TAG_DATE_TIME, "2001:06:27 05:29:36"},
        {EXIF_TAG_DATE_TIME_DIGITIZED, "2001:06:27 05:29:36"},
        {EXIF_TAG_OFFSET_TIME_DIGITIZED, "-05:00"},
        {EXIF_TAG_DATE_TIME_ORIGINAL, "1987:06:14 15:20:05"},
        {EXIF_TAG_OFFSET_TIME_ORIGINAL, "+02:00"},
        {EXIF_TAG_X_RESOLUTION, "553125/1000"},
        {EXIF_TAG_Y_RESOLUTION, "553125/1000"},
        {EXIF_TAG_RESOLUTION_UNIT, "2"},
        {EXIF_TAG_COLOR_SPACE, "65535"},  // uncalibrated: linear light
        {EXIF_TAG_EXIF_VERSION, "0232"},
    };
    // Only the listed tags are checked; further entries in the block do not fail the test.
    for (const auto& [tag, value] : expected) {
        ASSERT_TRUE(entries.contains(tag)) << exif_tag_get_name(tag);
        EXPECT_EQ(entries.at(tag), value) << exif_tag_get_name(tag);
    }

    // Without a pitch, people or a date taken, none of their fields.
    const std::map<ExifTag, std::string> bare = [&] {
        // exifsegment's bytes go to readblock as they are, with no header added, unlike
        // exifblock's: an empty text, no resolution, 8 by 8 pixels.
        std::vector<std::uint8_t> s =
            exifsegment(EmbeddedText{}, Encoding::Srgb, std::nullopt, 8, 8);
        return readblock(s.data(), s.size());
    }();
    for (const ExifTag tag :
         {EXIF_TAG_X_RESOLUTION, EXIF_TAG_ARTIST, EXIF_TAG_COPYRIGHT, EXIF_TAG_DATE_TIME_ORIGINAL,
          EXIF_TAG_OFFSET_TIME_ORIGINAL, EXIF_TAG_DATE_TIME_DIGITIZED, EXIF_TAG_MAKE})
        EXPECT_FALSE(bare.contains(tag)) << exif_tag_get_name(tag);
    // The pixel dimensions are still written when the text is empty.
    EXPECT_EQ(bare.at(EXIF_TAG_PIXEL_X_DIMENSION), "8");
}

// The frame a picture states: its long edge over its pixels per inch.
double framemillimetres(int width, int height, double pixelsperinch)
{
    // For example, 3072 pixels at 2212.54 ppi: 3072 / 2212.54 × 25.4 = 35.27 mm.
    return std::max(width, height) / pixelsperinch * 25.4;
}

TEST(Exif, EveryResolutionStatesTheScannedFrame)
{
    // A 64Base scan at 5.74 micrometres: 6144 x 5.74 um = 35.27 mm at every size.
    EmbeddedText text = peopletext();
    text.pixelpitch = 5.74;
    text.scanedge = 6144;
    for (const Resolution resolution : {Resolution::Base, Resolution::FourBase,
                                        Resolution::SixteenBase, Resolution::SixtyFourBase}) {
        SCOPED_TRACE(resolutionname(resolution));
        const int width = resolutionwidth(resolution), height = width * 2 / 3;
        // Passing the height as the width checks that the long edge counts however the picture is
        // turned. With ppi = 25400 / 5.74 × width / 6144, width / ppi × 25.4 = 6144 × 5.74 / 1000
        // = 35.267 mm for any width.
        const std::optional<double> inch = pixelsperinch(text, height, width);  // turned too
        ASSERT_TRUE(inch.has_value());
        EXPECT_NEAR(framemillimetres(width, height, *inch), 35.267, 0.001);
    }
    // A zero pitch gives no resolution, not an infinite one.
    text.pixelpitch = 0;
    EXPECT_FALSE(pixelsperinch(text, 768, 512).has_value());
}

TEST(Exif, SidecarGivesTheScanOfThePackWhateverIsWritten)
{
    struct Case {
        const char* scanned;  // null: a sidecar of an earlier version
        const char* written;
        int edge;
    };
    // The edge follows the larger of the scanned and written resolutions: 64Base over Base gives
    // 6144, and 16Base written over Base scanned gives 3072. Without resolution_scanned the
    // written one decides, 4Base giving 1536.
    const Case cases[] = {
        {"64Base", "Base", 6144},
        {"16Base", "16Base", 3072},
        {"Base", "16Base", 3072},  // the pack held more than its header said
        {nullptr, "4Base", 1536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Vendor and product carry padding and doubled spaces. The expected make and model show
        // runs collapsed to one space and the ends trimmed: " KODAK     /4220  " becomes "KODAK
        // /4220".
        nlohmann::json sidecar = {
            {"picture", "IMG0001"},
            {"resolution", c.written},
            {"header",
             {{"scanner_vendor", " KODAK     /4220  "},
              {"scanner_product", "Film  Scanner 2000"},
              {"scanner_pixel_size_micrometres", "11.48"}}},
            {"settings",
             {{"creators", {"Ada", "Bob"}}, {"rights", "CC BY 4.0"}, {"date_taken", "1987"}}},
        };
        if (c.scanned)
            sidecar["resolution_scanned"] = c.scanned;
        const EmbeddedText text = embeddedtext(sidecar, "filmarchive");
        EXPECT_EQ(text.scanedge, c.edge);
        EXPECT_EQ(text.make, "KODAK /4220");
        EXPECT_EQ(text.model, "Film Scanner 2000");
        EXPECT_EQ(text.creators, (std::vector<std::string>{"Ada", "Bob"}));
        EXPECT_EQ(text.rights, "CC BY 4.0");
        EXPECT_EQ(text.datetaken, "1987");
    }
}

// The files of one picture all carry the resolution of their own size and
// the EXIF block.
TEST(Exif, PngTiffAndJpegCarryTheirOwnResolution)
{
    const EmbeddedText text = peopletext();  // 16Base scan at 11.48 um
    RgbImage image;
    image.width = 96;
    image.height = 64;
    image.depth = 8;
    image.samples.assign(std::size_t(96) * 64 * 3, 128);
    const std::string dir = tempdir();
    // 25400 / 11.48 = 2212.54 ppi over the full 3072-pixel edge, and 96 pixels are 1/32 of it:
    // 69.142 ppi.
    const double expected = 25400.0 / 11.48 * 96 / 3072;  // 69.142
    // Three decimals over 1000, as the EXIF block holds them: 69.142 gives "69142/1000".
    const auto rational = [](double value) {
        return std::to_string(std::lround(value * 1000)) + "/1000";
    };
    std::string digest, message;

    ASSERT_TRUE(writeimage(dir + "/p.png", Format::Png, Compression::None, image, Encoding::Srgb,
                           text, digest, message))
        << message;
    {
        const std::string png = readfile(dir + "/p.png");
        const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> c(spng_ctx_new(0), spng_ctx_free);
        spng_set_png_buffer(c.get(), png.data(), png.size());
        spng_phys phys{};
        spng_exif exif{};
        ASSERT_EQ(spng_get_phys(c.get(), &phys), 0);
        // pHYs counts per metre: 69.142 / 0.0254 = 2722.1, stored as 2722.
        EXPECT_EQ(phys.ppu_x, static_cast<std::uint32_t>(std::lround(expected / 0.0254)));
        ASSERT_EQ(spng_get_exif(c.get(), &exif), 0);
        // The eXIf chunk holds the block without the "Exif\0\0" header that readblock's libexif
        // load needs, so it is put back.
        std::string segment = std::string("Exif\0\0", 6) + std::string(exif.data, exif.length);
        const auto entries =
            readblock(reinterpret_cast<const unsigned char*>(segment.data()), segment.size());
        EXPECT_EQ(entries.at(EXIF_TAG_X_RESOLUTION), rational(expected));
        // The date taken "1987-06" from peopletext, with blanks for the unknown day and time.
        EXPECT_EQ(entries.at(EXIF_TAG_DATE_TIME_ORIGINAL), "1987:06:     :  :  ");
    }

    ASSERT_TRUE(writeimage(dir + "/p.tif", Format::Tiff, Compression::None, image, Encoding::Srgb,
                           text, digest, message))
        << message;
    {
        // The TIFF is closed when the pointer leaves this block.
        const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen((dir + "/p.tif").c_str(), "r"),
                                                          TIFFClose);
        ASSERT_TRUE(tiff);
        float x = 0;
        char* artist = nullptr;
        char* copyright = nullptr;
        // libtiff hands XResolution back as a float, so it is compared within 0.001 and not as a
        // rational.
        TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x);
        EXPECT_NEAR(x, expected, 0.001);
        ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_ARTIST, &artist));
        EXPECT_STREQ(artist, "Ada Lovelace; \xC3\x89mile Zola");
        ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_COPYRIGHT, &copyright));
        EXPECT_STREQ(copyright, "\xC2\xA9 1987 The Family Archive");
    }

    // An access copy half the size states half the pixels per inch.
    ASSERT_TRUE(writeaccess(dir + "/p.jpg", image, Encoding::Srgb, AccessOptions{90, 48}, text,
                            digest, message))
        << message;
    const std::string jpeg = readfile(dir + "/p.jpg");
    // In the JFIF APP0, "JFIF\0" is followed by two version bytes, the units byte at +7 and the
    // big-endian X density at +8 and +9.
    const std::size_t jfif = jpeg.find(std::string("JFIF\0", 5));
    ASSERT_NE(jfif, std::string::npos);
    EXPECT_EQ(jpeg[jfif + 7], 1);  // dots per inch
    // Only the low density byte is checked, which is enough while the value stays below 256:
    // 69.142 / 2 = 34.571 rounds to 35.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[jfif + 9]), std::lround(expected / 2));  // 35
    const std::string app1 = firstapp1(jpeg);
    const auto entries =
        readblock(reinterpret_cast<const unsigned char*>(app1.data()), app1.size());
    // Half of 69.142 ppi as three decimals: "34571/1000".
    EXPECT_EQ(entries.at(EXIF_TAG_X_RESOLUTION), rational(expected / 2));
    EXPECT_EQ(entries.at(EXIF_TAG_PIXEL_X_DIMENSION), "48");
    EXPECT_EQ(entries.at(EXIF_TAG_COPYRIGHT), "\xC2\xA9 1987 The Family Archive");
}

}  // namespace

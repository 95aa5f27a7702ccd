// EXIF blocks built with libexif: every entry made by hand (libexif's own
// defaults are a camera's, not a scanner's), added in the order of its tag,
// and saved as one little-endian block.
#include "exif.h"

#include "text.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace filmarchive {

namespace {

// EXIF's ColorSpace values.
constexpr std::uint16_t exifsrgb = 1;
// The ColorSpace given to pictures in any encoding but sRGB, which get exifsrgb.
constexpr std::uint16_t exifuncalibrated = 0xFFFF;
constexpr std::uint16_t resolutionininches = 2;
// Written only for a JPEG, whose chroma this describes.
constexpr std::uint16_t ycbcrcentred = 1;
// libexif's saved data begins with these six bytes: buildsegment checks them, and exifblock cuts
// them off for PNG.
constexpr char exifheader[] = "Exif\0";  // with the string's own zero: six bytes
constexpr std::size_t exifheaderbytes = 6;

// Owns libexif's allocator and the data built with it. `failed` latches on the first allocation
// that fails; after that every add gives nothing, so buildsegment need check only once, after the
// last entry.
struct ExifBuilder {
    ExifMem* memory;
    ExifData* data;
    bool failed = false;

    ExifBuilder() : memory(exif_mem_new_default()), data(exif_data_new_mem(memory))
    {
        if (!data)
            return;
        // Unsetting FOLLOW_SPECIFICATION keeps libexif from adding or changing entries of its own,
        // so the block holds only the entries added here. INTEL makes the block little-endian.
        exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
        exif_data_unset_option(data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
        exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    }
    ~ExifBuilder()
    {
        // The data is released before the allocator it was made with.
        if (data)
            exif_data_unref(data);
        exif_mem_unref(memory);
    }
    ExifBuilder(const ExifBuilder&) = delete;
    ExifBuilder& operator=(const ExifBuilder&) = delete;

    // An entry of `count` values of `format`, `size` bytes, zeroed.
    unsigned char* add(ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long count,
                       unsigned int size)
    {
        if (failed || !data)
            return nullptr;
        // The entry and its bytes come from the builder's allocator, so libexif frees them with
        // the data.
        ExifEntry* entry = exif_entry_new_mem(memory);
        auto* bytes = static_cast<unsigned char*>(exif_mem_alloc(memory, size));
        if (!entry || !bytes) {
            if (entry)
                exif_entry_unref(entry);
            failed = true;
            return nullptr;
        }
        std::memset(bytes, 0, size);
        entry->tag = tag;
        entry->format = format;
        entry->components = count;
        entry->size = size;
        entry->data = bytes;
        exif_content_add_entry(data->ifd[ifd], entry);
        // Dropping this reference leaves the directory's as the only one. The bytes returned stay
        // valid while the data lives.
        exif_entry_unref(entry);  // the directory holds it now
        return bytes;
    }

    // Text with its closing zero; nothing when empty.
    void text(ExifIfd ifd, ExifTag tag, const std::string& value)
    {
        if (value.empty())
            return;
        const std::string valid = utf8text(value);
        // The count and the size both include the closing zero. "Nikon" gives 6 of each.
        const auto size = static_cast<unsigned int>(valid.size() + 1);
        if (unsigned char* bytes = add(ifd, tag, EXIF_FORMAT_ASCII, size, size))
            std::memcpy(bytes, valid.c_str(), size);
    }

    // Four bytes of EXIF's UNDEFINED type ("0232").
    void version(ExifIfd ifd, ExifTag tag, const char* value)
    {
        if (unsigned char* bytes = add(ifd, tag, EXIF_FORMAT_UNDEFINED, 4, 4))
            std::memcpy(bytes, value, 4);
    }

    void number(ExifIfd ifd, ExifTag tag, std::uint16_t value)
    {
        // Bytes are stored little-endian, to match the byte order set in the constructor.
        if (unsigned char* bytes = add(ifd, tag, EXIF_FORMAT_SHORT, 1, 2))
            exif_set_short(bytes, EXIF_BYTE_ORDER_INTEL, value);
    }

    void rational(ExifIfd ifd, ExifTag tag, double value)
    {
        // The value is rounded to thousandths. 2540.5 pixels per inch is stored as 2540500/1000.
        if (unsigned char* bytes = add(ifd, tag, EXIF_FORMAT_RATIONAL, 1, 8))
            exif_set_rational(bytes, EXIF_BYTE_ORDER_INTEL,
                              {static_cast<ExifLong>(std::lround(value * resolutiondenominator)),
                               resolutiondenominator});
    }
};

}  // namespace

// {"A", "B"} gives "A; B". An empty list gives "", for which text() writes no Artist entry.
std::string exifartist(const std::vector<std::string>& creators)
{
    std::string artist;
    for (const std::string& creator : creators)
        artist += (artist.empty() ? "" : "; ") + creator;
    return artist;
}

namespace {

// The JPEG's size, for the fields EXIF asks of a compressed picture; none
// for PNG.
struct JpegSize {
    int width, height;
};

// Gives an empty vector if libexif fails at any step. A JpegSize adds the fields that only a
// compressed picture carries.
std::vector<std::uint8_t> buildsegment(const EmbeddedText& text, Encoding encoding,
                                       std::optional<double> pixelsperinch,
                                       std::optional<JpegSize> jpeg)
{
    ExifBuilder exif;
    if (!exif.data)
        return {};
    // The picture's own directory, then the EXIF one, each in the order of
    // its tags; libexif adds the pointer from one to the other.
    exif.text(EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION, text.description);
    exif.text(EXIF_IFD_0, EXIF_TAG_MAKE, text.make);
    exif.text(EXIF_IFD_0, EXIF_TAG_MODEL, text.model);
    if (pixelsperinch) {
        exif.rational(EXIF_IFD_0, EXIF_TAG_X_RESOLUTION, *pixelsperinch);
        exif.rational(EXIF_IFD_0, EXIF_TAG_Y_RESOLUTION, *pixelsperinch);
        exif.number(EXIF_IFD_0, EXIF_TAG_RESOLUTION_UNIT, resolutionininches);
    }
    exif.text(EXIF_IFD_0, EXIF_TAG_SOFTWARE, text.software);
    // A scan time that does not parse leaves out DateTime, DateTimeDigitized and both offsets that
    // go with it.
    const std::optional<DateTime> scanned = parsedatetime(text.datetime);
    if (scanned)
        exif.text(EXIF_IFD_0, EXIF_TAG_DATE_TIME, exifdatetime(*scanned));
    exif.text(EXIF_IFD_0, EXIF_TAG_ARTIST, exifartist(text.creators));
    if (jpeg)
        exif.number(EXIF_IFD_0, EXIF_TAG_YCBCR_POSITIONING, ycbcrcentred);
    exif.text(EXIF_IFD_0, EXIF_TAG_COPYRIGHT, text.rights);

    exif.version(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, "0232");
    const std::optional<DateTaken> taken = parsedatetaken(text.datetaken);
    // The date taken is parsed separately, so either date may appear without the other.
    if (taken)
        exif.text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, exifdatetaken(*taken));
    if (scanned) {
        exif.text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, exifdatetime(*scanned));
        exif.text(EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME, exifoffset(*scanned));  // of DateTime
    }
    if (taken)
        exif.text(EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL, exifoffset(*taken));
    if (scanned)
        exif.text(EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_DIGITIZED, exifoffset(*scanned));
    if (jpeg)
        exif.version(EXIF_IFD_EXIF, EXIF_TAG_COMPONENTS_CONFIGURATION, "\1\2\3\0");  // Y Cb Cr
    exif.version(EXIF_IFD_EXIF, EXIF_TAG_FLASH_PIX_VERSION, "0100");
    // Tells readers whether the samples are sRGB; a linear picture is marked uncalibrated.
    exif.number(EXIF_IFD_EXIF, EXIF_TAG_COLOR_SPACE,
                encoding == Encoding::Srgb ? exifsrgb : exifuncalibrated);
    if (jpeg) {
        // JPEG sides are at most largestjpegedge, 65500, so a SHORT holds them without loss.
        exif.number(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION,
                    static_cast<std::uint16_t>(jpeg->width));
        exif.number(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION,
                    static_cast<std::uint16_t>(jpeg->height));
    }
    // Checked only here, because each failed add returns early and writes nothing.
    if (exif.failed)
        return {};

    unsigned char* saved = nullptr;
    unsigned int size = 0;
    // libexif allocates the saved bytes from the builder's allocator. `owned` hands them back to
    // it on every return below.
    exif_data_save_data(exif.data, &saved, &size);
    const std::unique_ptr<unsigned char, std::function<void(unsigned char*)>> owned(
        saved, [&](unsigned char* bytes) { exif_mem_free(exif.memory, bytes); });
    // The check rejects a block too short to hold anything past the header, or one that does not
    // start with it.
    if (!saved || size <= exifheaderbytes || std::memcmp(saved, exifheader, exifheaderbytes) != 0)
        return {};
    // The bytes are copied out before `owned` frees them.
    return std::vector<std::uint8_t>(saved, saved + size);
}

}  // namespace

std::vector<std::uint8_t> exifsegment(const EmbeddedText& text, Encoding encoding,
                                      std::optional<double> pixelsperinch, int width, int height)
{
    // The six-byte header is kept, since a JPEG APP1 segment starts with it.
    return buildsegment(text, encoding, pixelsperinch, JpegSize{width, height});
}

std::vector<std::uint8_t> exifblock(const EmbeddedText& text, Encoding encoding,
                                    std::optional<double> pixelsperinch)
{
    std::vector<std::uint8_t> segment = buildsegment(text, encoding, pixelsperinch, std::nullopt);
    if (segment.empty())
        return {};
    // Removing the six header bytes leaves the block starting at its byte order mark, as PNG's
    // eXIf chunk needs.
    segment.erase(segment.begin(), segment.begin() + exifheaderbytes);
    return segment;
}

}  // namespace filmarchive

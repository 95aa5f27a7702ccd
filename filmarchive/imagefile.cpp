// PNG and TIFF writers.
#include "imagefile.h"

#include <lcms2.h>
#include <spng.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace filmarchive {

namespace {

// Deflate at its fastest level for both formats: the low bytes of 16-bit
// samples hardly compress, and higher levels cost several times the time of
// the decoding for a few per cent of size.
constexpr int compressionlevel = 1;
// PNG: one filter for every row rather than each row trying all five, and
// Deflate looking only for runs (flat areas, borders) instead of searching
// for repeated strings, which film grain leaves few of: about a third less
// time for under a tenth more size.
constexpr int pngfilters = SPNG_FILTER_CHOICE_UP;
// Passed to SPNG_IMG_COMPRESSION_STRATEGY in writepng; TIFF gets only the level.
constexpr int pngstrategy = 3;  // zlib's Z_RLE

// An ICC profile with sRGB primaries and D65 white: the sRGB transfer, or
// linear. The creation date in the profile header is fixed so that the same
// picture always gives the same bytes.
std::vector<std::uint8_t> makeprofile(Encoding encoding)
{
    cmsHPROFILE profile = nullptr;
    // sRGB takes the library's built-in profile; any other encoding is built from the white point,
    // primaries and curves below.
    if (encoding == Encoding::Srgb) {
        profile = cmsCreate_sRGBProfile();
    } else {
        // The D65 white point and the sRGB (BT.709) primaries in red, green, blue order, each with
        // a luminance Y of 1.0; writepng's cHRM chunk repeats the same eight numbers.
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        // One gamma-1.0 curve serves all three channels, which is what makes this profile linear.
        cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve* curves[3] = {linear, linear, linear};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(linear);
        // Replaces the profile's description so that readers show this profile's own name for the
        // linear encoding.
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", "Linear sRGB (BT.709 primaries, D65, gamma 1.0)");
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size; the second fills a vector of that
    // size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // Header bytes 24..35: year, month, day, hours, minutes, seconds.
    const std::uint8_t fixeddate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    // The check keeps a profile shorter than the 36 bytes the date needs from being written past
    // its end.
    if (bytes.size() >= 36)
        std::memcpy(bytes.data() + 24, fixeddate, sizeof fixeddate);
    return bytes;
}

const std::vector<std::uint8_t>& profile(Encoding encoding)
{
    // call_once builds both profiles on the first call, also when several threads write files at
    // once; later calls only index the static vectors, which live until the program ends, so the
    // returned reference stays valid.
    static std::once_flag once;
    static std::vector<std::uint8_t> profiles[2];
    std::call_once(once, [] {
        profiles[0] = makeprofile(Encoding::Srgb);
        profiles[1] = makeprofile(Encoding::Linear);
    });
    // Index 0 holds sRGB, 1 every other encoding.
    return profiles[encoding == Encoding::Srgb ? 0 : 1];
}

bool writepng(const std::string& path, const RgbImage& image, Encoding encoding, const EmbeddedText& text,
              std::string& message)
{
    // The deleters free the encoder and close the file on every return below, failures included.
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!context || !file) {
        message = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // Zero-initialised, so the compression, filter and interlace methods are all 0: a plain
    // non-interlaced PNG.
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(image.width);
    header.height = static_cast<std::uint32_t>(image.height);
    header.bit_depth = static_cast<std::uint8_t>(image.depth);
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;

    // 16-bit samples go to the encoder in the machine's byte order.
    std::vector<std::uint8_t> narrow;
    // For 16-bit the samples vector is passed as it is, two bytes per sample: a 768 x 512 picture
    // has 1,179,648 samples, so 2,359,296 bytes.
    const void* pixels = image.samples.data();
    std::size_t pixelbytes = image.samples.size() * sizeof(std::uint16_t);
    // For 8-bit each sample is narrowed to its low byte, so samples must already lie within
    // 0..255.
    if (image.depth == 8) {
        narrow.assign(image.samples.begin(), image.samples.end());
        pixels = narrow.data();
        pixelbytes = narrow.size();
    }

    // Keywords paired with pointers to their fields; nothing is copied until a field turns out to
    // be non-empty.
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &text.title},         {"Software", &text.software},
        {"Creation Time", &text.datetime}, {"Source", &text.make},
        {"Description", &text.description}, {"PhotoCD Metadata", &text.metadata},
    };
    std::vector<spng_text> chunks;
    // Reserving room for all six fields keeps push_back from reallocating, which would move the
    // strings and leave the earlier chunk.text pointers dangling.
    std::vector<std::string> copies;
    copies.reserve(std::size(fields));
    for (const auto& [keyword, value] : fields) {
        if (value->empty())
            continue;
        std::string shown = *value;
        // Source is written only when make is non-empty, with the model appended after a space; a
        // model without a make is left out of the PNG.
        if (std::strcmp(keyword, "Source") == 0 && !text.model.empty())
            shown += " " + text.model;
        copies.push_back(shown);
        spng_text chunk{};
        // snprintf cuts a keyword to the buffer and always ends it with a NUL.
        std::snprintf(chunk.keyword, sizeof chunk.keyword, "%s", keyword);
        // iTXt carries UTF-8 text, here with an empty language tag and translated keyword; the
        // library's fields are non-const, hence the casts.
        chunk.type = SPNG_ITXT;
        chunk.length = copies.back().size();
        chunk.text = copies.back().data();
        chunk.language_tag = const_cast<char*>("");
        chunk.translated_keyword = const_cast<char*>("");
        chunks.push_back(chunk);
    }

    spng_ctx* c = context.get();
    // Each step runs only while every earlier one returned 0, so the first error code is the one
    // reported.
    int status = spng_set_png_file(c, file.get());
    if (!status) status = spng_set_ihdr(c, &header);
    if (!status) {
        // sRGB is declared with an sRGB chunk at rendering intent 0 (perceptual); linear with
        // gAMA, whose integer is the gamma times 100000 (100000: 1.0), and cHRM with the same
        // white and primaries as makeprofile.
        if (encoding == Encoding::Srgb) {
            status = spng_set_srgb(c, 0);  // perceptual
        } else {
            spng_chrm chromaticities{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
            status = spng_set_gama_int(c, 100000);
            if (!status) status = spng_set_chrm(c, &chromaticities);
        }
    }
    if (!status && !chunks.empty()) status = spng_set_text(c, chunks.data(), static_cast<std::uint32_t>(chunks.size()));
    if (!status) status = spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, compressionlevel);
    if (!status) status = spng_set_option(c, SPNG_FILTER_CHOICE, pngfilters);
    if (!status) status = spng_set_option(c, SPNG_IMG_COMPRESSION_STRATEGY, pngstrategy);
    // SPNG_ENCODE_FINALIZE writes the closing chunk, so the file is complete once this returns 0.
    if (!status) status = spng_encode_image(c, pixels, pixelbytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (status) {
        message = std::string("PNG encoder: ") + spng_strerror(status);
        return false;
    }
    // Released so that the unique_ptr does not close the stream a second time; ferror catches
    // earlier write errors and fclose those that appear only when the buffer is flushed.
    std::FILE* stream = file.release();
    const bool written = !std::ferror(stream);
    if (std::fclose(stream) != 0 || !written) {
        message = "cannot write " + path;
        return false;
    }
    return true;
}

bool writetiff(const std::string& path, const RgbImage& image, Encoding encoding, const EmbeddedText& text,
               std::string& message)
{
    // A static initialiser runs once per process: the comma expression installs a null warning
    // handler, silencing libtiff warnings for every later TIFF.
    static const bool warningsoff = (TIFFSetWarningHandler(nullptr), true);
    (void)warningsoff;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) {
        message = "cannot create " + path;
        return false;
    }
    // The profile is held in static storage, so the pointer given to TIFFSetField stays valid
    // until TIFFClose.
    const std::vector<std::uint8_t>& icc = profile(encoding);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.depth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Deflate with horizontal prediction: each sample is stored as its difference from the one to
    // its left before compression at compressionlevel.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, compressionlevel);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Asked with 0, libtiff picks the rows per strip itself.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    if (!text.datetime.empty()) {
        // "YYYY:MM:DD HH:MM:SS"
        std::string datetime = text.datetime.substr(0, 19);
        datetime[4] = datetime[7] = ':';
        datetime[10] = ' ';
        TIFFSetField(tiff, TIFFTAG_DATETIME, datetime.c_str());
    }
    const std::pair<int, const std::string*> fields[] = {
        {TIFFTAG_MAKE, &text.make}, {TIFFTAG_MODEL, &text.model}, {TIFFTAG_SOFTWARE, &text.software},
        {TIFFTAG_IMAGEDESCRIPTION, &text.description}, {TIFFTAG_DOCUMENTNAME, &text.title},
    };
    // Only fields with text become tags; here the model has a tag of its own, unlike in the PNG.
    for (const auto& [tag, value] : fields)
        if (!value->empty())
            TIFFSetField(tiff, static_cast<std::uint32_t>(tag), value->c_str());

    bool written = true;
    // Three samples per pixel: a 768-pixel row holds 2304.
    const std::size_t rowsamples = static_cast<std::size_t>(image.width) * 3;
    // The 8-bit row buffer is allocated only for 8-bit pictures and reused for every row.
    std::vector<std::uint8_t> row8(image.depth == 8 ? rowsamples : 0);
    for (int y = 0; y < image.height && written; ++y) {
        const std::uint16_t* row = image.samples.data() + rowsamples * static_cast<std::size_t>(y);
        // TIFFWriteScanline takes a non-const pointer; 16-bit rows are handed over in place.
        void* data = const_cast<std::uint16_t*>(row);
        if (image.depth == 8) {
            for (std::size_t i = 0; i < rowsamples; ++i)
                row8[i] = static_cast<std::uint8_t>(row[i]);
            data = row8.data();
        }
        // The loop stops at the first row libtiff refuses.
        written = TIFFWriteScanline(tiff, data, static_cast<std::uint32_t>(y), 0) == 1;
    }
    // TIFFClose writes the directory; a failure there shows as a flush error.
    written = written && TIFFFlush(tiff) == 1;
    // Closed after a failure too, which leaves the partly written file on disk.
    TIFFClose(tiff);
    if (!written)
        message = "cannot write " + path;
    return written;
}

}  // namespace

const char* formatextension(Format format)
{
    // Any format other than PNG gives "tif".
    return format == Format::Png ? "png" : "tif";
}

bool writeimage(const std::string& path, Format format, const RgbImage& image, Encoding encoding,
                const EmbeddedText& text, std::string& message)
{
    // Each writer opens and finishes its own file and fills message on failure.
    return format == Format::Png ? writepng(path, image, encoding, text, message)
                                 : writetiff(path, image, encoding, text, message);
}

}  // namespace filmarchive

// PNG and TIFF writers.
#include "imagefile.h"

#include "digest.h"
#include "exif.h"
#include "iccprofile.h"
#include "text.h"

#include <spng.h>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace filmarchive {

namespace {

// PNG: zlib's Deflate costs many times the decoding on 16-bit film pictures
// (whose low bytes are grain and hardly compress) for 15 to 20 per cent of
// size, so stored blocks are the default. `fast` is zlib's fastest level with
// one filter for every row and Deflate looking only for runs; `small` a
// middle level with the same filter. TIFF's Deflate goes through libdeflate
// when libtiff has it, several times faster than zlib, after horizontal
// differencing.
int zliblevel(Compression compression)
{
    return compression == Compression::None ? 0 : compression == Compression::Fast ? 1 : 6;
}
constexpr int pngfilters = SPNG_FILTER_CHOICE_UP;
constexpr int pngrunsonly = 3;  // zlib's Z_RLE

// The PNG encoder's output stream: written to the file and hashed on the way,
// so that the file need not be read back.
struct HashedFile {
    std::FILE* file;
    RunningDigest* hash;
};

int writehashed(spng_ctx*, void* user, void* data, std::size_t length)
{
    auto* out = static_cast<HashedFile*>(user);
    if (std::fwrite(data, 1, length, out->file) != length)
        return SPNG_IO_ERROR;
    out->hash->add(data, length);
    return 0;
}

// sRGB's primaries and D65 white, for PNG's cHRM chunk in its own units of
// 1/100000 (given as integers: converted from doubles they would lose one).
const spng_chrm_int srgbchromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
constexpr std::uint32_t srgbgamma = 45455;     // gAMA's 1 / 2.2, as the sRGB chunk asks
constexpr std::uint32_t lineargamma = 100000;  // gAMA of linear light

// EXIF's ColorSpace values.
constexpr std::uint16_t exifsrgb = 1;
constexpr std::uint16_t exifuncalibrated = 0xFFFF;

bool writepng(const std::string& path, Compression compression, const PictureShape& image,
              const RowSource& rows, Encoding encoding, const EmbeddedText& text,
              std::string& digest, std::string& message)
{
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER),
                                                                 spng_ctx_free);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbe"),
                                                         std::fclose);
    if (!context || !file) {
        message = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(image.width);
    header.height = static_cast<std::uint32_t>(image.height);
    header.bit_depth = static_cast<std::uint8_t>(image.depth);
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;

    const std::string xmp = xmppacket(text, "image/png");
    const std::pair<const char*, const std::string*> fields[] = {
        {"Title", &text.title},
        {"Software", &text.software},
        {"Creation Time", &text.datetime},
        {"Source", &text.make},
        {"Description", &text.description},
        {"PhotoCD Metadata", &text.metadata},
        {"XML:com.adobe.xmp", &xmp},
    };
    std::vector<spng_text> chunks;
    std::vector<std::string> copies;
    copies.reserve(std::size(fields));
    for (const auto& [keyword, value] : fields) {
        if (value->empty())
            continue;
        std::string shown = *value;
        if (std::strcmp(keyword, "Source") == 0 && !text.model.empty())
            shown += " " + text.model;
        copies.push_back(utf8text(shown));
        spng_text chunk{};
        std::snprintf(chunk.keyword, sizeof chunk.keyword, "%s", keyword);
        chunk.type = SPNG_ITXT;
        chunk.length = copies.back().size();
        chunk.text = copies.back().data();
        chunk.language_tag = const_cast<char*>("");
        chunk.translated_keyword = const_cast<char*>("");
        chunks.push_back(chunk);
    }

    spng_ctx* c = context.get();
    RunningDigest hash;
    HashedFile out{file.get(), &hash};
    int status = hash.good() ? 0 : SPNG_EMEM;
    if (!status)
        status = spng_set_png_stream(c, writehashed, &out);
    if (!status)
        status = spng_set_ihdr(c, &header);
    // sRGB pictures say so with the sRGB chunk and, for decoders that do not
    // know it, gAMA and cHRM; linear ones with gAMA, cHRM and the profile.
    spng_chrm_int chromaticities = srgbchromaticities;
    if (!status && encoding == Encoding::Srgb)
        status = spng_set_srgb(c, 0);  // perceptual
    if (!status)
        status = spng_set_gama_int(c, encoding == Encoding::Srgb ? srgbgamma : lineargamma);
    if (!status)
        status = spng_set_chrm_int(c, &chromaticities);
    spng_iccp iccp{};
    if (!status && encoding == Encoding::Linear) {
        const std::vector<std::uint8_t>& icc = iccprofile(encoding);
        std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "Linear sRGB");
        iccp.profile_len = icc.size();
        iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(icc.data()));
        status = spng_set_iccp(c, &iccp);
    }
    // pHYs counts pixels per metre.
    const std::optional<double> inch = pixelsperinch(text, image.width, image.height);
    if (!status && inch) {
        const auto permetre = static_cast<std::uint32_t>(*inch / 0.0254 + 0.5);
        spng_phys phys{permetre, permetre, 1};
        status = spng_set_phys(c, &phys);
    }
    // The EXIF block for the readers that look for no XMP.
    std::vector<std::uint8_t> exif = exifblock(text, encoding, inch);
    if (!status && exif.empty())
        status = SPNG_EMEM;
    spng_exif exifchunk{exif.size(), reinterpret_cast<char*>(exif.data())};
    if (!status)
        status = spng_set_exif(c, &exifchunk);
    if (!status && !chunks.empty())
        status = spng_set_text(c, chunks.data(), static_cast<std::uint32_t>(chunks.size()));
    if (!status)
        status = spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, zliblevel(compression));
    if (!status)
        status = spng_set_option(c, SPNG_FILTER_CHOICE,
                                 compression == Compression::None ? SPNG_FILTER_CHOICE_NONE
                                                                  : pngfilters);
    if (!status && compression == Compression::Fast)
        status = spng_set_option(c, SPNG_IMG_COMPRESSION_STRATEGY, pngrunsonly);
    if (!status)
        status = spng_encode_image(c, nullptr, 0, SPNG_FMT_PNG,
                                   SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    // Row by row; 16-bit samples go to the encoder in the machine's byte
    // order. The encoder answers the last row with SPNG_EOI.
    const std::size_t rowsamples = static_cast<std::size_t>(image.width) * 3;
    std::vector<std::uint16_t> row(rowsamples);
    std::vector<std::uint8_t> narrow(image.depth == 8 ? rowsamples : 0);
    for (int y = 0; y < image.height && !status; ++y) {
        if (!rows(row.data(), message))
            return false;
        const void* data = row.data();
        std::size_t bytes = rowsamples * sizeof(std::uint16_t);
        if (image.depth == 8) {
            std::copy(row.begin(), row.end(), narrow.begin());
            data = narrow.data();
            bytes = rowsamples;
        }
        status = spng_encode_row(c, data, bytes);
        if (status == SPNG_EOI && y == image.height - 1)
            status = 0;
    }
    if (status) {
        message = std::string("PNG encoder: ") + spng_strerror(status);
        return false;
    }
    std::FILE* stream = file.release();
    const bool written = !std::ferror(stream);
    digest = hash.finish();
    if (std::fclose(stream) != 0 || !written || digest.empty()) {
        digest.clear();
        message = "cannot write " + path;
        return false;
    }
    return true;
}

// The EXIF directory: written before the picture's own directory, which
// points to it, so that every directory is written once. TIFF has no field
// for the time's offset from UTC; EXIF has.
bool writeexif(TIFF* tiff, Encoding encoding, const std::optional<DateTime>& time,
               const std::optional<DateTaken>& taken, std::uint64_t& offset)
{
    if (TIFFCreateEXIFDirectory(tiff) != 0)
        return false;
    TIFFSetField(tiff, EXIFTAG_EXIFVERSION, "0232");
    TIFFSetField(tiff, EXIFTAG_COLORSPACE,
                 encoding == Encoding::Srgb ? exifsrgb : exifuncalibrated);
    TIFFSetField(tiff, EXIFTAG_FLASHPIXVERSION, "0100");
    if (time) {
        const std::string when = exifdatetime(*time), offsettext = exifoffset(*time);
        TIFFSetField(tiff, EXIFTAG_DATETIMEDIGITIZED, when.c_str());
        TIFFSetField(tiff, EXIFTAG_OFFSETTIMEDIGITIZED, offsettext.c_str());
        TIFFSetField(tiff, EXIFTAG_OFFSETTIME, offsettext.c_str());  // of IFD0's DateTime
    }
    if (taken) {
        TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, exifdatetaken(*taken).c_str());
        if (taken->hasoffset)
            TIFFSetField(tiff, EXIFTAG_OFFSETTIMEORIGINAL, exifoffset(*taken).c_str());
    }
    const bool written = TIFFWriteCustomDirectory(tiff, &offset) == 1;
    // The EXIF fields are freed here; the picture's directory starts afresh.
    TIFFFreeDirectory(tiff);
    return TIFFCreateDirectory(tiff) == 0 && written;
}

bool writetiff(const std::string& path, Compression compression, const PictureShape& image,
               const RowSource& rows, Encoding encoding, const EmbeddedText& text,
               std::string& message)
{
    static const bool warningsoff = (TIFFSetWarningHandler(nullptr), true);
    (void)warningsoff;
    // Opened here so that the descriptor is closed in the decoders started
    // meanwhile; TIFFClose closes it.
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    const std::unique_ptr<TIFF, void (*)(TIFF*)> file(
        descriptor < 0 ? nullptr : TIFFFdOpen(descriptor, path.c_str(), "w"), TIFFClose);
    TIFF* tiff = file.get();
    if (!tiff) {
        if (descriptor >= 0)
            ::close(descriptor);
        message = "cannot create " + path;
        return false;
    }
    const std::optional<DateTime> time = parsedatetime(text.datetime);
    std::uint64_t exifdirectory = 0;
    if (!writeexif(tiff, encoding, time, parsedatetaken(text.datetaken), exifdirectory)) {
        message = "cannot write the EXIF directory of " + path;
        return false;
    }
    const std::vector<std::uint8_t>& icc = iccprofile(encoding);
    const std::string xmp = xmppacket(text, "image/tiff");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.depth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (compression == Compression::None) {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    } else {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, zliblevel(compression));
#ifdef TIFFTAG_DEFLATE_SUBCODEC
        TIFFSetField(tiff, TIFFTAG_DEFLATE_SUBCODEC,
                     DEFLATE_SUBCODEC_LIBDEFLATE);  // ignored without it
#endif
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    // Baseline TIFF asks for a resolution: the scanner's when known, else
    // square pixels of no stated size.
    const std::optional<double> inch = pixelsperinch(text, image.width, image.height);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, inch ? RESUNIT_INCH : RESUNIT_NONE);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, inch.value_or(1.0));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, inch.value_or(1.0));
    const std::size_t rowbytes = static_cast<std::size_t>(image.width) * 3 * (image.depth / 8);
    const auto rowsperstrip = static_cast<std::uint32_t>(std::clamp<std::size_t>(
        tiffstripbytes / rowbytes, 1, static_cast<std::size_t>(image.height)));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(xmp.size()), xmp.data());
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, exifdirectory);
    if (time)
        TIFFSetField(tiff, TIFFTAG_DATETIME, exifdatetime(*time).c_str());
    const std::pair<int, const std::string*> fields[] = {
        {TIFFTAG_MAKE, &text.make},          {TIFFTAG_MODEL, &text.model},
        {TIFFTAG_SOFTWARE, &text.software},  {TIFFTAG_IMAGEDESCRIPTION, &text.description},
        {TIFFTAG_DOCUMENTNAME, &text.title}, {TIFFTAG_COPYRIGHT, &text.rights},
    };
    const std::string artist = exifartist(text.creators);
    if (!artist.empty())
        TIFFSetField(tiff, TIFFTAG_ARTIST, utf8text(artist).c_str());
    for (const auto& [tag, value] : fields)
        if (!value->empty())
            TIFFSetField(tiff, static_cast<std::uint32_t>(tag), utf8text(*value).c_str());

    // Whole strips at once: libdeflate compresses a strip in one call only.
    bool written = true;
    bool rowsgiven = true;
    const std::size_t rowsamples = static_cast<std::size_t>(image.width) * 3;
    std::vector<std::uint16_t> strip(rowsamples * rowsperstrip);
    std::vector<std::uint8_t> strip8(image.depth == 8 ? strip.size() : 0);
    for (int y = 0, s = 0; y < image.height && written; y += static_cast<int>(rowsperstrip), ++s) {
        const int count = std::min(static_cast<int>(rowsperstrip), image.height - y);
        const std::size_t samples = rowsamples * static_cast<std::size_t>(count);
        for (int r = 0; r < count && rowsgiven; ++r)
            rowsgiven = rows(strip.data() + rowsamples * static_cast<std::size_t>(r), message);
        if (!rowsgiven)
            break;
        void* data = strip.data();
        tmsize_t bytes = static_cast<tmsize_t>(samples * sizeof(std::uint16_t));
        if (image.depth == 8) {
            std::copy(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(samples),
                      strip8.begin());
            data = strip8.data();
            bytes = static_cast<tmsize_t>(samples);
        }
        written = TIFFWriteEncodedStrip(tiff, static_cast<std::uint32_t>(s), data, bytes) == bytes;
    }
    // TIFFClose writes the directory; a failure there shows as a flush error.
    written = written && rowsgiven && TIFFFlush(tiff) == 1;
    if (!written && rowsgiven)
        message = "cannot write " + path;
    return written;
}

}  // namespace

const char* formatextension(Format format) { return format == Format::Png ? "png" : "tif"; }

const char* compressionname(Compression compression)
{
    return compression == Compression::None   ? "none"
           : compression == Compression::Fast ? "fast"
                                              : "small";
}

// TIFF with Deflate is not baseline TIFF, and the 16-bit film pictures'
// grain leaves LZW nothing to gain: both formats are written uncompressed
// unless asked.
Compression defaultcompression(Format) { return Compression::None; }

bool writeimage(const std::string& path, Format format, Compression compression,
                const PictureShape& shape, const RowSource& rows, Encoding encoding,
                const EmbeddedText& text, std::string& digest, std::string& message)
{
    digest.clear();
    return format == Format::Png
               ? writepng(path, compression, shape, rows, encoding, text, digest, message)
               : writetiff(path, compression, shape, rows, encoding, text, message);
}

bool writeimage(const std::string& path, Format format, Compression compression,
                const RgbImage& image, Encoding encoding, const EmbeddedText& text,
                std::string& digest, std::string& message)
{
    const std::size_t rowsamples = static_cast<std::size_t>(image.width) * 3;
    if (image.width <= 0 || image.height <= 0 ||
        image.samples.size() != rowsamples * static_cast<std::size_t>(image.height)) {
        message = "the picture's samples do not fill its size";
        return false;
    }
    std::size_t next = 0;
    const RowSource rows = [&](std::uint16_t* samples, std::string&) {
        std::copy_n(image.samples.data() + next, rowsamples, samples);
        next += rowsamples;
        return true;
    };
    return writeimage(path, format, compression, {image.width, image.height, image.depth}, rows,
                      encoding, text, digest, message);
}

}  // namespace filmarchive
